// Bytes after the last track that the header declares: they follow the
// result's last track as they are, are never read as chunks, and one
// warning line in front of <End of File> counts them. In memory through
// both event paths under the harness's promises, then through the built
// binary on a real disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/scratch.h"
#include "support/smf_builder.h"

namespace hum::testing {
namespace {

const std::string divider = std::string(79, '-') + "\n";

std::string keptLine(std::size_t count) {
  return "#Warning:" + std::to_string(count) + " byte(s) after the last track kept as they are.\n";
}

// The console of one file up to the divider behind "<End of File>": what
// does not depend on the files' sizes and times.
std::string upToEndOfFile(const std::string& console) {
  const std::size_t end = console.find("<End of File>\n");
  if (end == std::string::npos) return console;
  return console.substr(0, end + 14 + divider.size());
}

// The console of a file without bytes after its tracks, with the warning
// for count of them put where it belongs.
std::string withKeptLine(std::string console, std::size_t count) {
  const std::size_t end = console.find("<End of File>\n");
  if (end != std::string::npos) console.insert(end, keptLine(count));
  return console;
}

Bytes patterned(std::size_t count) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

const Bytes noteTrack =
    hex("00 90 3C 40  60 80 3C 40  00 90 3E 40  60 3E 00  00 B0 07 64") + endOfTrack();
const Bytes song = smfFile(1, 96, {noteTrack, noteTrack});

// A file of exactly one input block: the bytes after it begin with a read
// of their own.
Bytes oneBlockFile() {
  return smfFile(0, 96, {meta(0, 1, Bytes(16353, 'a')) + endOfTrack()});
}

struct Row {
  const char* name;
  // The file up to the end of its last declared track, and what follows.
  Bytes declared;
  Bytes after;
  std::vector<std::string> options;
};

std::vector<Row> rows() {
  return {
      {"ZeroTracksDeclaredTwoPresent", header(1, 0, 96), track(noteTrack) + track(noteTrack), {}},
      {"ASecondCopyOfItself", smfFile(0, 96, {noteTrack}), smfFile(0, 96, {noteTrack}), {}},
      {"BehindALeadingBlock", Bytes(128, 0x20) + song, hex("00 11 22 33 FF"), {}},
      // Read as a track, this would stop the run: a length beyond the end
      // and running status with no status before it.
      {"LookLikeABrokenTrack", song, text("MTrk") + be32(0x7FFFFFFF) + hex("00 3C 40"), {}},
      {"UnderExcludedTracks", song, track(noteTrack) + hex("00"), {"-T1,2,3"}},
      {"OneByteBehindAHeaderOfLength8",
       text("MThd") + be32(8) + hex("0001 0001 0060 AA BB") + track(noteTrack),
       hex("FF"),
       {}},
      {"LongerThanABlock", song, patterned(40000), {}},
      {"BehindTheLastByteOfABlock", oneBlockFile(), text("MT"), {}},
  };
}

TEST(BytesAfterTheLastTrack, FollowTheResultAsTheyAreInMemory) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> options = row.options;
    options.insert(options.begin(), "-S5");
    humcheck::MemoryRun plain;
    humcheck::runInMemory(row.declared, options, plain);
    ASSERT_EQ(plain.status, 0) << plain.console;
    const Bytes input = row.declared + row.after;
    humcheck::MemoryRun run;
    humcheck::runInMemory(input, options, run);
    ASSERT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(humcheck::checkRun(input, run), "");
    // Up to the bytes after the tracks, everything is as without them.
    EXPECT_EQ(run.files.bytes("in.mid"), plain.files.bytes("in.mid") + row.after);
    EXPECT_EQ(upToEndOfFile(run.console),
              withKeptLine(upToEndOfFile(plain.console), row.after.size()));
    EXPECT_EQ(plain.console.find("after the last track"), std::string::npos);
    // The harness's own promises, a second run of the result included.
    EXPECT_EQ(humcheck::checkInput(input, humcheck::Options{}), "");
  }
}

// A header that declares no track: whatever follows it, even real tracks,
// comes out as it was, and the result is the input.
TEST(BytesAfterTheLastTrack, ZeroDeclaredTracksKeepTheWholeFile) {
  ScratchDir dir;
  const Bytes input = header(1, 0, 480) + track(noteTrack) + track(noteTrack);
  dir.write("SONG.MID", input);
  const RunOutput run = dir.run({"SONG.MID"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(dir.read("SONG.MID"), input);
  EXPECT_EQ(dir.read("SONG.OLD"), input);
  EXPECT_EQ(upToEndOfFile(run.out), std::string(bannerText) + divider +
                                        "<Header>\n Format Type = 1\n Number of Track = 0\n"
                                        " Division = 480\n" +
                                        divider + keptLine(input.size() - 14) + "<End of File>\n" +
                                        divider);
  EXPECT_FALSE(dir.exists("HUM.TMP"));
}

TEST(BytesAfterTheLastTrack, FollowTheResultAsTheyAreThroughTheBinary) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> arguments = row.options;
    arguments.insert(arguments.begin(), "-S9");
    arguments.push_back("SONG.MID");
    ScratchDir plainDir;
    plainDir.write("SONG.MID", row.declared);
    const RunOutput plain = plainDir.run(arguments);
    ASSERT_EQ(plain.status, 0) << plain.out;

    ScratchDir dir;
    const Bytes input = row.declared + row.after;
    dir.write("SONG.MID", input);
    const RunOutput run = dir.run(arguments);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(dir.read("SONG.MID"), plainDir.read("SONG.MID") + row.after);
    EXPECT_EQ(dir.read("SONG.OLD"), input);
    EXPECT_EQ(upToEndOfFile(run.out), withKeptLine(upToEndOfFile(plain.out), row.after.size()));
    EXPECT_EQ(dir.names(), plainDir.names());
  }
}

#ifndef HUM_SANITIZED
// 64 MiB after the last track pass through in blocks: the run's peak
// memory stays that of any small file.
TEST(BytesAfterTheLastTrack, AnyLengthPassesInFixedMemory) {
  ScratchDir dir;
  constexpr std::size_t blocks = 64;
  const Bytes block = patterned(1 << 20);
  {
    std::ofstream out(dir.file("big.mid"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(song.data()),
              static_cast<std::streamsize>(song.size()));
    for (std::size_t i = 0; i < blocks; ++i)
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size()));
  }
  // Measured from a small process of its own, as the other peak tests are.
  const RunOutput run = dir.run({"-S1", "big.mid"}, {HUM_PEAK_MEMORY});
  ASSERT_EQ(run.status, 0) << run.out;
  const long peakKiB = peakKiBOf(run);
  EXPECT_LE(peakKiB, 4 * 1024) << "KiB";
  RecordProperty("peakKiB", static_cast<int>(peakKiB));
  EXPECT_NE(run.out.find(keptLine(blocks * block.size()) + "<End of File>\n"), std::string::npos);
  // The result: the converted tracks, then every kept byte in order.
  const auto resultSize = std::filesystem::file_size(dir.file("big.mid"));
  ASSERT_EQ(resultSize, song.size() + 30 + blocks * block.size());
  std::ifstream result(dir.file("big.mid"), std::ios::binary);
  result.seekg(static_cast<std::streamoff>(resultSize - blocks * block.size()));
  Bytes piece(block.size());
  for (std::size_t i = 0; i < blocks; ++i) {
    result.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    ASSERT_TRUE(piece == block) << "block " << i;
  }
}
#endif

}  // namespace
}  // namespace hum::testing
