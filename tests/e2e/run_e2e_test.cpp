// Whole runs of the built binary in a scratch directory: the files a run
// leaves behind, the information block, several files, refused renames and
// seeded runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "support/smf_builder.h"

namespace hum::testing {
namespace {

using Names = std::vector<std::string>;

// A format 1 file: a title, a copyright and a few notes in track 1, one
// note in track 2; TimeBase 480.
Bytes song() {
  return smfFile(1, 480,
                 {meta(0, 0x01, text("Tune")) + meta(0, 0x02, text("(C) Us")) +
                      hex("00 90 3C 40  60 3C 00  00 40 50  60 80 40 40") + endOfTrack(),
                  hex("00 91 30 60  83 60 30 00") + endOfTrack()});
}

// Many notes in one track, so two unseeded runs cannot come out alike.
Bytes manyNotes() {
  Bytes events;
  for (int i = 0; i < 200; ++i)
    events = events + hex("00 90") + Bytes{static_cast<std::uint8_t>(40 + i % 40), 0x50} +
             hex("60 80") + Bytes{static_cast<std::uint8_t>(40 + i % 40), 0x40};
  return smfFile(0, 480, {events + endOfTrack()});
}

std::uint32_t be32At(const Bytes& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// Walks the chunks of a result: the header (behind leadingBytes), then
// exactly as many MTrk chunks as it announces, each ending in an End of
// Track event, and nothing behind the last one.
::testing::AssertionResult chunksAreWhole(const Bytes& file, std::size_t leadingBytes = 0) {
  std::size_t at = leadingBytes;
  if (file.size() < at + 14 || Bytes(file.begin() + at, file.begin() + at + 4) != text("MThd") ||
      be32At(file, at + 4) != 6)
    return ::testing::AssertionFailure() << "no header of length 6";
  const unsigned tracks = unsigned{file[at + 10]} << 8 | file[at + 11];
  at += 14;
  for (unsigned track = 1; track <= tracks; ++track) {
    if (file.size() < at + 8 || Bytes(file.begin() + at, file.begin() + at + 4) != text("MTrk"))
      return ::testing::AssertionFailure() << "no MTrk for track " << track << " at " << at;
    const std::size_t length = be32At(file, at + 4);
    at += 8 + length;
    if (at > file.size())
      return ::testing::AssertionFailure() << "track " << track << " runs past the end";
    if (length < 3 || Bytes(file.begin() + at - 3, file.begin() + at) != hex("FF 2F 00"))
      return ::testing::AssertionFailure() << "track " << track << " does not end in FF 2F 00";
  }
  if (at != file.size())
    return ::testing::AssertionFailure() << (file.size() - at) << " bytes behind the last track";
  return ::testing::AssertionSuccess();
}

std::string stamp(const std::string& name, std::size_t size) {
  return name + R"( \d{4}/\d\d/\d\d \d\d:\d\d:\d\d  )" + std::to_string(size) + R"(\(bytes\))";
}

TEST(Run, ReplacesTheInputAndReports) {
  ScratchDir dir;
  const Bytes input = song();
  dir.write("song.mid", input);
  const RunOutput run = dir.run({"song.mid"});
  ASSERT_EQ(run.status, 0) << run.out;

  EXPECT_EQ(dir.names(), (Names{"song.OLD", "song.mid"}));
  EXPECT_EQ(dir.read("song.OLD"), input);
  const Bytes result = dir.read("song.mid");
  EXPECT_TRUE(chunksAreWhole(result));

  const std::regex block(
      "<Dequantize Information>\n"
      "   Original file name   :" +
      stamp("song\\.OLD", input.size()) +
      "\n"
      "   Dequantized file name:" +
      stamp("song\\.mid", result.size()) +
      "\n"
      "   Title:Tune\n"
      "   Copyright:\\(C\\) Us\n"
      "\n"
      "   Delta Time Max  60 \\( 50%\\)\n"
      "   Velocity   Max  10 \\( 70%\\)\n"
      "   Note       Max   2 \\(  1%\\)\n"
      "   Non Dequantize Track : None\n"
      "-{79}\n$");
  EXPECT_TRUE(std::regex_search(run.out, block)) << run.out;
  EXPECT_EQ(run.out.rfind(std::string(bannerText), 0), 0u);
}

// A conversion in place needs six open files at most (the standard
// streams, the folder, the input, the result): a limit of six converts,
// with room added for what the test's own runner leaves open to it.
TEST(Run, SixOpenFilesAreEnough) {
#ifdef HUM_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime takes open files of its own";
#endif
  int inherited = 0;
  for (int fd = 3; fd < 64; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ++inherited;
  }
  ScratchDir dir;
  dir.write("song.mid", song());
  const RunOutput run = dir.run({"-S1", "--quiet", "song.mid"},
                                {"prlimit", "--nofile=" + std::to_string(6 + inherited)});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(dir.read("song.OLD"), song());
}

TEST(Run, SecondRunStopsAtTheOldFileAndChangesNothing) {
  ScratchDir dir;
  dir.write("song.mid", song());
  ASSERT_EQ(dir.run({"song.mid"}).status, 0);
  const Bytes oldBytes = dir.read("song.OLD");
  const Bytes resultBytes = dir.read("song.mid");

  const RunOutput second = dir.run({"song.mid"});
  EXPECT_EQ(second.status, 21);
  EXPECT_EQ(second.out, std::string(bannerText) + "#Error21:Old file already exist.\n");
  EXPECT_EQ(dir.names(), (Names{"song.OLD", "song.mid"}));
  EXPECT_EQ(dir.read("song.OLD"), oldBytes);
  EXPECT_EQ(dir.read("song.mid"), resultBytes);
}

TEST(Run, NameWithoutExtensionFindsDotMid) {
  ScratchDir dir;
  const Bytes input = song();
  dir.write("song.MID", input);
  const RunOutput run = dir.run({"song"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(dir.names(), (Names{"song.MID", "song.OLD"}));
  EXPECT_EQ(dir.read("song.OLD"), input);
  EXPECT_NE(run.out.find("   Dequantized file name:song.MID "), std::string::npos) << run.out;
}

TEST(Run, KeepsALeadingBlock) {
  ScratchDir dir;
  Bytes leadingBlock(128);
  for (std::size_t i = 0; i < leadingBlock.size(); ++i)
    leadingBlock[i] = static_cast<std::uint8_t>(i * 7);
  dir.write("song.mid", leadingBlock + song());
  const RunOutput run = dir.run({"song.mid"});
  ASSERT_EQ(run.status, 0) << run.out;
  const Bytes result = dir.read("song.mid");
  ASSERT_GT(result.size(), 128u);
  EXPECT_EQ(Bytes(result.begin(), result.begin() + 128), leadingBlock);
  EXPECT_TRUE(chunksAreWhole(result, 128));
}

TEST(Run, ConvertsSeveralFilesInTurn) {
  ScratchDir dir;
  dir.write("a.mid", song());
  dir.write("b.MID", manyNotes());
  dir.write("c.MID", song());
  const RunOutput run = dir.run({"a.mid", "b", "c.MID"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(dir.names(), (Names{"a.OLD", "a.mid", "b.MID", "b.OLD", "c.MID", "c.OLD"}));
  EXPECT_EQ(dir.read("b.OLD"), manyNotes());
  for (const char* name : {"a.mid", "b.MID", "c.MID"}) EXPECT_TRUE(chunksAreWhole(dir.read(name)));

  // One banner; a block of its own for each file, with its own texts.
  EXPECT_EQ(run.out.find("\x1b[43m HUM"), 0u);
  EXPECT_EQ(run.out.find("\x1b[43m HUM", 1), std::string::npos);
  std::vector<std::string> renamed;
  const std::regex nameLine("Dequantized file name:(\\S+) ");
  for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), nameLine);
       it != std::sregex_iterator(); ++it)
    renamed.push_back((*it)[1]);
  EXPECT_EQ(renamed, (Names{"a.mid", "b.MID", "c.MID"}));
  const std::size_t bBlock = run.out.find("Dequantized file name:b.MID");
  const std::size_t cBlock = run.out.find("Dequantized file name:c.MID");
  const std::string bPart = run.out.substr(bBlock, cBlock - bBlock);
  EXPECT_EQ(bPart.find("Title:"), std::string::npos) << bPart;
  EXPECT_NE(run.out.find("Title:Tune", cBlock), std::string::npos);
}

TEST(Run, MissingSecondFileStopsThereAndLeavesTheThirdAlone) {
  ScratchDir dir;
  dir.write("a.mid", song());
  dir.write("c.mid", manyNotes());
  const RunOutput run = dir.run({"a.mid", "b.mid", "c.mid"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("Dequantized file name:a.mid "), std::string::npos) << run.out;
  const std::string tail = "-\n#Error02:File not found.\n";
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail) << run.out;
  // No name of b or c is touched, and no temporary file was ever made.
  EXPECT_EQ(dir.names(), (Names{"a.OLD", "a.mid", "c.mid"}));
  EXPECT_EQ(dir.read("a.OLD"), song());
  EXPECT_EQ(dir.read("c.mid"), manyNotes());
}

// In a sticky, world-writable directory a song.HUM that belongs to another
// user is not the run's to empty: it is refused before anything is written,
// and both files stay as they were.
TEST(Run, AnotherUsersResultFileIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up the files of two owners";
  ScratchDir dir;
  const Bytes input = song();
  dir.write("song.mid", input);
  dir.write("song.HUM", hex("00"));
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  ASSERT_EQ(::chmod(dir.file("song.HUM").c_str(), 0666), 0);
  ASSERT_EQ(::chown(dir.file("song.mid").c_str(), 65534, 65534), 0);

  const RunOutput run =
      dir.run({"song.mid"}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  if (run.status == 127) GTEST_SKIP() << "setpriv is not available";
  EXPECT_EQ(run.status, 5) << run.out;
  EXPECT_TRUE(run.out.ends_with("#Error05:Access denied.\n")) << run.out;
  EXPECT_EQ(dir.read("song.mid"), input);
  EXPECT_EQ(dir.read("song.HUM"), hex("00"));
  EXPECT_FALSE(dir.exists("song.OLD"));
}

TEST(Run, SameSeedSameBytesNoSeedDifferentBytes) {
  auto convert = [](const std::vector<std::string>& options) {
    ScratchDir dir;
    dir.write("song.mid", manyNotes());
    std::vector<std::string> arguments = options;
    arguments.push_back("song.mid");
    const RunOutput run = dir.run(arguments);
    EXPECT_EQ(run.status, 0) << run.out;
    return dir.read("song.mid");
  };
  const Bytes seeded = convert({"-S12345"});
  EXPECT_NE(seeded, manyNotes());
  EXPECT_EQ(convert({"-s12345"}), seeded);
  EXPECT_NE(convert({"-S12346"}), seeded);
  EXPECT_NE(convert({}), convert({}));
}

TEST(Run, SeedOptionMustBeADecimal32BitNumber) {
  for (const char* option : {"-S", "-S-1", "-S4294967296", "-S12x", "-S 1"}) {
    ScratchDir dir;
    dir.write("song.mid", song());
    const RunOutput run = dir.run({option, "song.mid"});
    EXPECT_EQ(run.out, std::string(bannerText) + "#Error20:Parameter is wrong.\n") << option;
    EXPECT_EQ(dir.names(), (Names{"song.mid"})) << option;
  }
  ScratchDir dir;
  dir.write("song.mid", song());
  EXPECT_EQ(dir.run({"-S4294967295", "song.mid"}).status, 0);
}

}  // namespace
}  // namespace hum::testing
