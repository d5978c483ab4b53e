// The conversion pass run in memory: its console lines and progress marks,
// where the signature goes, the texts kept from track 1, the default
// delta-time spread, the track count, and its failures.
#include "dequantizer/pass.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "files/files.h"
#include "platform/console.h"
#include "report/report.h"
#include "shell/run.h"
#include "smf/conversion.h"
#include "smf/events.h"
#include "support/memory_platform.h"
#include "support/scratch.h"
#include "support/smf_builder.h"
#include "vocabulary/stop.h"

namespace hum::testing {
namespace {

const std::string divider = std::string(79, '-') + "\n";
const std::vector<std::string> unchanged = {"-D0:0", "-V0:0", "-N0:0"};

struct MemoryRun {
  MemoryFileSystem fs;
  StringConsole console;
  FixedClock clock;

  int run(std::vector<std::string> arguments, const Bytes& file) {
    fs.put("SONG.MID", file);
    arguments.push_back("SONG.MID");
    return runHum(arguments, RunServices{fs, console, clock});
  }
  // From the divider in front of "<Header>" to the divider after "<End of
  // File>", or to the end of the output when the pass stopped.
  std::string passText() const {
    const std::string& out = console.text;
    const std::size_t start = out.find(divider + "<Header>");
    if (start == std::string::npos) return "(no header block in: " + out + ")";
    const std::string end = "<End of File>\n" + divider;
    const std::size_t stop = out.find(end, start);
    return stop == std::string::npos ? out.substr(start)
                                     : out.substr(start, stop + end.size() - start);
  }
};

std::string headerBlock(int format, int tracks, int division) {
  return divider + "<Header>\n Format Type = " + std::to_string(format) +
         "\n Number of Track = " + std::to_string(tracks) +
         "\n Division = " + std::to_string(division) + "\n" + divider;
}

const std::string endBlock = "<End of File>\n" + divider;

// A Text meta event at delta 0 of 4 + size bytes (size below 128).
Bytes textEvent(std::size_t size) {
  return meta(0, 1, Bytes(size, 'a'));
}

// The bodies of the track chunks behind the 14-byte header chunk.
std::vector<Bytes> trackBodies(const Bytes& file) {
  std::vector<Bytes> bodies;
  std::size_t at = 14;
  while (at + 8 <= file.size()) {
    const std::size_t length = (std::size_t{file[at + 4]} << 24u) |
                               (std::size_t{file[at + 5]} << 16u) |
                               (std::size_t{file[at + 6]} << 8u) | file[at + 7];
    bodies.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                        file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    at += 8 + length;
  }
  return bodies;
}

const Bytes signature = text(signatureEvent());

// Bytes as "4D 54 ..." so that a failure shows where they differ.
std::string spaced(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4u];
    out += digits[b & 15u];
  }
  return out;
}

TEST(ConversionPass, PrintsHeaderAndOneMarkedLinePerTrack) {
  // Marks: one after ">", then one before each event met with a multiple
  // of 80 bytes left in the chunk.
  const Bytes track1 = hex("00 90 3C 40") + hex("83 60 80 3C 40") + textEvent(67) + endOfTrack();
  const Bytes track2 = textEvent(72) + hex("00 90 3C 40") + textEvent(72) + endOfTrack();
  const Bytes track3 =
      textEvent(16) + hex("00 90 3C 40") + hex("83 60 80 3C 40") + textEvent(63) + endOfTrack();
  ASSERT_EQ(track1.size(), 84u);   // 80 left before the second event
  ASSERT_EQ(track2.size(), 160u);  // 160 and 80 left
  ASSERT_EQ(track3.size(), 100u);  // 80 left before the second event
  MemoryRun run;
  ASSERT_EQ(run.run({"-S5", "-T2"}, smfFile(1, 480, {track1, track2, track3})), 0)
      << run.console.text;
  EXPECT_EQ(run.passText(), headerBlock(1, 3, 480) +
                                "<Track 1>oo\n"
                                "<Track 2>xxx\n"
                                "<Track 3>oo\n" +
                                endBlock);
  EXPECT_EQ(run.console.text.substr(0, bannerText.size()), bannerText);

  const std::vector<Bytes> bodies = trackBodies(run.fs.bytes("SONG.MID"));
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[1], track2);
  EXPECT_EQ(run.fs.bytes("SONG.OLD"), smfFile(1, 480, {track1, track2, track3}));
}

TEST(ConversionPass, TrackNumbersFillTwoColumnsAndMatchWholeEntries) {
  std::vector<Bytes> tracks(11, endOfTrack());
  Bytes file = header(1, 11, 96);
  for (const Bytes& events : tracks) file = file + track(events);
  struct Row {
    std::string option;
    std::string lines;
  };
  const Row rows[] = {
      {"-T1,10,11",
       "<Track 1>x\n<Track 2>o\n<Track 3>o\n<Track 4>o\n<Track 5>o\n<Track 6>o\n"
       "<Track 7>o\n<Track 8>o\n<Track 9>o\n<Track10>x\n<Track11>x\n"},
      {"-T01,1",
       "<Track 1>x\n<Track 2>o\n<Track 3>o\n<Track 4>o\n<Track 5>o\n<Track 6>o\n"
       "<Track 7>o\n<Track 8>o\n<Track 9>o\n<Track10>o\n<Track11>o\n"},
      // Entries are numbers: zeros and blanks around them do not count.
      {"-T002, 10 ,\t011",
       "<Track 1>o\n<Track 2>x\n<Track 3>o\n<Track 4>o\n<Track 5>o\n<Track 6>o\n"
       "<Track 7>o\n<Track 8>o\n<Track 9>o\n<Track10>x\n<Track11>x\n"},
      // A number beyond the file's track count names no track of it.
      {"-T12,65535,,",
       "<Track 1>o\n<Track 2>o\n<Track 3>o\n<Track 4>o\n<Track 5>o\n<Track 6>o\n"
       "<Track 7>o\n<Track 8>o\n<Track 9>o\n<Track10>o\n<Track11>o\n"},
  };
  for (const Row& row : rows) {
    MemoryRun run;
    ASSERT_EQ(run.run({"-S1", row.option}, file), 0) << run.console.text;
    EXPECT_EQ(run.passText(), headerBlock(1, 11, 96) + row.lines + endBlock) << row.option;
  }
}

TEST(ConversionPass, SignatureGoesInFrontOfTheFirstLaterEventOfTrackOne) {
  const Bytes tempo = hex("00 FF 51 03 07 A1 20");
  const Bytes timeSignature = hex("00 FF 58 04 04 02 18 08");
  const Bytes song = meta(0, 1, text("Song"));
  struct Row {
    const char* what;
    std::vector<std::string> options;
    Bytes track1;
    Bytes expected;
  };
  const Row rows[] = {
      {"after the events at time 0", unchanged,
       tempo + timeSignature + song + hex("83 60 90 3C 40 83 60 80 3C 40") + endOfTrack(),
       tempo + timeSignature + song + signature + hex("83 60 90 3C 40 83 60 80 3C 40") +
           endOfTrack()},
      {"first event at delta 96", unchanged, hex("60 90 3C 40 60 80 3C 40") + endOfTrack(),
       signature + hex("60 90 3C 40 60 80 3C 40") + endOfTrack()},
      {"running status restated after it", unchanged, hex("00 90 3C 40 60 3C 00") + endOfTrack(),
       hex("00 90 3C 40") + signature + hex("60 90 3C 00") + endOfTrack()},
      {"found at time 0 in a file converted before", unchanged,
       tempo + signature + hex("83 60 90 3C 40 83 60 80 3C 40") + endOfTrack(),
       tempo + signature + hex("83 60 90 3C 40 83 60 80 3C 40") + endOfTrack()},
      {"a moved first note puts the old one after time 0", unchanged,
       hex("05 90 3C 40") + signature + hex("83 60 80 3C 40") + endOfTrack(),
       signature + hex("05 90 3C 40") + signature + hex("83 60 80 3C 40") + endOfTrack()},
      {"every delta 0: none", unchanged, song + hex("00 90 3C 40 00 80 3C 40") + endOfTrack(),
       song + hex("00 90 3C 40 00 80 3C 40") + endOfTrack()},
      {"track 1 excluded",
       {"-T1,2", "-S3"},
       tempo + hex("60 90 3C 40 60 80 3C 40") + endOfTrack(),
       tempo + signature + hex("60 90 3C 40 60 80 3C 40") + endOfTrack()},
  };
  // Track 2 has later events but never gets the signature.
  const Bytes track2 = hex("60 91 40 40 60 81 40 40") + endOfTrack();
  for (const Row& row : rows) {
    MemoryRun run;
    ASSERT_EQ(run.run(row.options, smfFile(1, 480, {row.track1, track2})), 0) << run.console.text;
    EXPECT_EQ(spaced(run.fs.bytes("SONG.MID")), spaced(smfFile(1, 480, {row.expected, track2})))
        << row.what;
  }
}

TEST(ConversionPass, KeepsFirstNonEmptyTitleAndCopyrightOfTrackOne) {
  struct Row {
    const char* what;
    Bytes track1;
    Bytes track2;
    std::string lines;  // the report lines between the file names and the blank line
  };
  const Bytes notes = hex("60 90 3C 40 60 80 3C 40") + endOfTrack();
  const Row rows[] = {
      {"empty text skipped",
       meta(0, 1, {}) + meta(0, 1, text("First")) + meta(0, 2, text("(C) Me")) +
           meta(0, 1, text("Second")) + meta(0, 2, text("Later")) + notes,
       meta(0, 1, text("Other")) + notes, "   Title:First\n   Copyright:(C) Me\n"},
      {"after the signature too",
       meta(0, 2, {}) + hex("60 90 3C 40") + meta(0, 2, text("End")) + hex("60 80 3C 40") +
           endOfTrack(),
       meta(0, 1, text("Other")) + notes, "   Copyright:End\n"},
      {"other tracks never", notes, meta(0, 1, text("Other")) + meta(0, 2, text("(C)")) + notes,
       ""},
      {"the signature of an earlier run", signature + meta(0, 1, text("Late")) + notes, notes,
       "   Title:Dequantized by HUM ver0.75\n"},
  };
  for (const Row& row : rows) {
    MemoryRun run;
    ASSERT_EQ(run.run({"-S9"}, smfFile(1, 480, {row.track1, row.track2})), 0) << run.console.text;
    const std::string& out = run.console.text;
    const std::size_t from = out.find('\n', out.find("   Dequantized file name:")) + 1;
    const std::size_t to = out.find("\n   Delta Time Max", from);
    ASSERT_NE(to, std::string::npos) << out;
    EXPECT_EQ(out.substr(from, to - from), row.lines + "") << row.what;
  }
}

TEST(ConversionPass, DefaultDeltaMaxFollowsTheDivision) {
  struct Row {
    std::uint16_t division;
    std::vector<std::string> options;
    std::string divisionLine;
    std::string deltaLine;
  };
  const Row rows[] = {
      {480, {}, " Division = 480\n", "   Delta Time Max  60 ( 50%)\n"},
      {7, {}, " Division = 7\n", "   Delta Time Max   0 ( 50%)\n"},
      {0x7FFF, {}, " Division = 32767\n", "   Delta Time Max 4095 ( 50%)\n"},
      // Frames: a sixteenth of the ticks a second (frames times ticks a
      // frame), the division still printed as read.
      {0xE728, {}, " Division = 59176\n", "   Delta Time Max  62 ( 50%)\n"},
      {0xE850, {}, " Division = 59472\n", "   Delta Time Max 120 ( 50%)\n"},
      {0xE350, {}, " Division = 58192\n", "   Delta Time Max 145 ( 50%)\n"},
      {0xE20A, {}, " Division = 57866\n", "   Delta Time Max  18 ( 50%)\n"},
      {0x80FF, {}, " Division = 33023\n", "   Delta Time Max 2040 ( 50%)\n"},
      {0xFF01, {}, " Division = 65281\n", "   Delta Time Max   0 ( 50%)\n"},
      {480, {"-D5:20"}, " Division = 480\n", "   Delta Time Max   5 ( 20%)\n"},
      {0xE728, {"-D500:20"}, " Division = 59176\n", "   Delta Time Max 500 ( 20%)\n"},
      // Any -D replaces the default, as for a division in ticks.
      {0xE728, {"-D:20"}, " Division = 59176\n", "   Delta Time Max   1 ( 20%)\n"},
  };
  for (const Row& row : rows) {
    MemoryRun run;
    std::vector<std::string> options = row.options;
    options.push_back("-S2");
    ASSERT_EQ(
        run.run(options, smfFile(0, row.division, {hex("60 90 3C 40 60 80 3C 40") + endOfTrack()})),
        0)
        << run.console.text;
    EXPECT_NE(run.console.text.find(row.divisionLine), std::string::npos) << run.console.text;
    EXPECT_NE(run.console.text.find(row.deltaLine), std::string::npos) << run.console.text;
  }
}

TEST(ConversionPass, DivisionSevenMovesEveryChangedDeltaByOneTick) {
  Bytes events;
  for (int i = 0; i < 200; ++i) events = events + hex("07 90 3C 40 07 80 3C 40");
  MemoryRun run;
  ASSERT_EQ(run.run({"-S4", "-D:100", "-V0:0", "-N0:0"}, smfFile(0, 7, {events + endOfTrack()})),
            0);
  const Bytes body = trackBodies(run.fs.bytes("SONG.MID")).at(0);
  // After the signature the deltas alternate 8, 6, 8, 6, ...: one tick
  // later at drift 0, one earlier at drift 1.
  Bytes expected = signature;
  for (int i = 0; i < 200; ++i) expected = expected + hex("08 90 3C 40 06 80 3C 40");
  EXPECT_EQ(body, expected + endOfTrack());
}

TEST(ConversionPass, TrackCountZeroConvertsNothing) {
  MemoryRun run;
  // Creating the temporary file would stop the run with error 14.
  run.fs.failOpenLocked = EACCES;
  run.fs.failOpenLockedOf = "HUM.TMP";
  // The track behind the header is not read: it is kept as it is.
  const Bytes file = header(1, 0, 480) + track(hex("60 90 3C 40") + endOfTrack());
  ASSERT_EQ(run.run({"-S1"}, file), 0) << run.console.text;
  EXPECT_EQ(run.passText(), headerBlock(1, 0, 480) +
                                "#Warning:16 byte(s) after the last track kept as they are.\n" +
                                endBlock);
  EXPECT_EQ(run.fs.bytes("SONG.MID"), file);
  EXPECT_FALSE(run.fs.has("HUM.TMP"));
}

TEST(ConversionPass, TrackCountsFrom32768AreCountedUnsigned) {
  // One track present: the second one is missing, whatever the count.
  for (std::uint16_t count : {std::uint16_t{32768}, std::uint16_t{40000}, std::uint16_t{65535}}) {
    MemoryRun run;
    const Bytes file = header(1, count, 480) + track(hex("60 90 3C 40") + endOfTrack());
    EXPECT_EQ(run.run({"-S1"}, file), 15) << count;
    EXPECT_EQ(run.passText(), headerBlock(1, count, 480) + "<Track 1>o\n<Track 2>o" +
                                  "#Error15:Unexpected end of file.\n")
        << count;
    EXPECT_EQ(run.fs.bytes("SONG.MID"), file) << count;
    EXPECT_FALSE(run.fs.has("SONG.OLD")) << count;
  }
}

// A run in place writes its long tracks into the result itself: a
// temporary file that could not be made does not stop it.
TEST(ConversionPass, InPlaceNeedsNoTemporaryFileForAnyTrack) {
  MemoryRun run;
  run.fs.failOpenLocked = EACCES;
  run.fs.failOpenLockedOf = "HUM.TMP";
  const Bytes file =
      smfFile(1, 480, {hex("60 90 3C 40") + endOfTrack(), textEvent(200000) + endOfTrack()});
  ASSERT_EQ(run.run({"-S1"}, file), 0) << run.console.text;
  EXPECT_EQ(trackBodies(run.fs.bytes("SONG.MID")).at(1), textEvent(200000) + endOfTrack());
  EXPECT_EQ(run.fs.bytes("SONG.OLD"), file);
  EXPECT_FALSE(run.fs.has("HUM.TMP"));
}

TEST(ConversionPass, TrackOverrunReadsOnIntoWhatFollows) {
  const auto repeated = [](const Bytes& bytes, int count) {
    Bytes all;
    for (int n = 0; n < count; ++n) all = all + bytes;
    return all;
  };
  struct Row {
    const char* what;
    Bytes file;
    int status;
    std::string trackLine;
  };
  const Row rows[] = {
      // 3 bytes announced, 4 read: the count goes negative, passes -80
      // (a mark), and the next "MTrk" is read as a delta and a data byte.
      {"into the next chunk",
       header(1, 2, 480) + text("MTrk") + be32(3) + hex("00 90 3C 40") + textEvent(75) +
           endOfTrack() + track(endOfTrack()),
       11, "<Track 1>oo#Error11:Illegal running status.\n"},
      // 2^31 + 10 announced: the signed count starts near -2^31 and wraps
      // around to 2^31 - 1 after the first running-status event, so the
      // marks fall at 58 and 298 bytes read, not where a plain count
      // would put them.
      {"a count that wraps around",
       header(1, 1, 480) + text("MTrk") + be32(0x8000000Au) + hex("01 90 3C 40") +
           repeated(hex("00 3C 40"), 100),
       15, "<Track 1>ooo#Error15:Unexpected end of file.\n"},
      // Length 0 is a multiple of 80: two marks before the first event.
      {"a chunk of length 0", header(1, 1, 480) + text("MTrk") + be32(0) + endOfTrack(), 15,
       "<Track 1>oo#Error15:Unexpected end of file.\n"},
  };
  for (const Row& row : rows) {
    MemoryRun run;
    EXPECT_EQ(run.run({"-S1"}, row.file), row.status) << row.what;
    EXPECT_EQ(run.passText(), headerBlock(1, row.file[11], 480) + row.trackLine) << row.what;
    EXPECT_FALSE(run.fs.has("SONG.OLD"));
  }
}

// The pass on its own, over the files a run opens, with the store of a
// result that cannot be rewritten and the temporary file refused.
struct DirectPass {
  MemoryFileSystem fs;
  StringConsole sink;
  platform::Console console{sink};
  report::ConsoleReport report{console};
  std::unique_ptr<smf::ConversionState> state = std::make_unique<smf::ConversionState>();
  DequantizeSettings settings;
  dequantizer::RandomSource random{1};
  dequantizer::ConversionResult result;

  // Returns the exit status the pass stopped with, or -1 when it returned.
  int run(const Bytes& file) {
    fs.put("SONG.MID", file);
    fs.failOpenLocked = EACCES;
    fs.failOpenLockedOf = "HUM.TMP";
    try {
      files::Directories directories(fs);
      const files::OpenFile input = files::openInput(fs, directories, "SONG.MID", {});
      const files::OpenFile work = files::createResult(fs, directories, "SONG.HUM");
      files::FileSource source(input);
      files::FileSink sink(work);
      const auto tracks =
          files::makeTrackStore(false, fs, directories, "HUM.TMP", input, work, sink);
      smf::resetConversion(*state, source, *tracks, sink);
      dequantizer::runConversionPass(*state, report, settings, random, result);
    } catch (const Failure& failure) {
      report.failure(failure);
      return failure.exitStatus();
    }
    console.flush();
    return -1;
  }
};

TEST(ConversionPass, OnItsOwnOpensTheTemporaryFileOnlyForALongTrack) {
  // No track, or tracks held in memory whole: the pass returns without
  // the temporary file.
  DirectPass none;
  EXPECT_EQ(none.run(header(1, 0, 480)), -1);
  DirectPass small;
  EXPECT_EQ(small.run(smfFile(1, 480, {endOfTrack(), textEvent(100000) + endOfTrack()})), -1);

  // A long track: the temporary file that cannot be made stops it, with
  // the banner once more in front of the error line.
  DirectPass longer;
  EXPECT_EQ(longer.run(smfFile(1, 480, {endOfTrack(), textEvent(140000) + endOfTrack()})), 14);
  EXPECT_TRUE(longer.sink.text.ends_with(std::string(bannerText) +
                                         "#Error14:Temporary file write error.\n"))
      << longer.sink.text;
  EXPECT_NE(longer.sink.text.find("<Track 2>"), std::string::npos) << longer.sink.text;
}

}  // namespace
}  // namespace hum::testing

namespace hum::testing {
namespace {

// Quantities in a longer form than they need (80 05 for 5) come out in
// their shortest form from every kind of track and event, also from the
// long runs of common events that the pass copies as they stand.
TEST(ConversionPass, WritesLongFormDeltasInTheirShortestForm) {
  Bytes longForm = hex("00 FF 01 02 4C 46");  // a text at time 0, so track 1 is signed
  Bytes shortForm = longForm;
  for (int i = 0; i < 200; ++i) {
    longForm = longForm + hex("80 05 B0 07 64") + hex("80 05 C1 05") + hex("80 00 E0 00 40") +
               hex("80 05 90 3C 40") + hex("80 7F 3C 00");
    shortForm = shortForm + hex("05 B0 07 64") + hex("05 C1 05") + hex("00 E0 00 40") +
                hex("05 90 3C 40") + hex("7F 3C 00");
  }
  longForm = longForm + endOfTrack();
  shortForm = shortForm + endOfTrack();
  const std::string signature = signatureEvent();
  const Bytes signedShort = Bytes(shortForm.begin(), shortForm.begin() + 6) +
                            Bytes(signature.begin(), signature.end()) +
                            Bytes(shortForm.begin() + 6, shortForm.end());
  for (const std::vector<std::string>& options :
       {unchanged, std::vector<std::string>{"-T1,2", "-S4"}}) {
    MemoryRun memory;
    ASSERT_EQ(memory.run(options, smfFile(1, 96, {longForm, longForm})), 0) << memory.console.text;
    EXPECT_EQ(memory.fs.bytes("SONG.MID"), smfFile(1, 96, {signedShort, shortForm}))
        << options.front();
  }
}

// A source whose draw number k (from 1) is x: its generator set k steps
// before x << 32 (the multiplier is odd, so each step can be undone), and
// the seed that puts it there.
dequantizer::RandomSource sourceWithDraw(std::uint32_t x, unsigned k) {
  constexpr std::uint64_t multiplier = 6364136223846793005ull;
  constexpr std::uint64_t increment = 1442695040888963407ull;
  std::uint64_t inverse = multiplier;
  for (int i = 0; i < 6; ++i) inverse *= 2 - multiplier * inverse;
  std::uint64_t state = std::uint64_t{x} << 32u;
  for (unsigned i = 0; i < k; ++i) state = (state - increment) * inverse;
  // reseed(seed) leaves multiplier * (increment + seed) + increment.
  return dequantizer::RandomSource((state - increment) * inverse - increment);
}

// The draws that random(n) rejects or looks at twice: the smallest x with
// x * n at least q * 2^32, whose low half of x * n is below n.
std::vector<std::uint32_t> drawsNearTheEdge(std::uint32_t n) {
  std::vector<std::uint32_t> draws;
  for (std::uint64_t q = 1; q < n; q += (n + 4) / 5)
    draws.push_back(static_cast<std::uint32_t>(((q << 32u) + n - 1) / n));
  return draws;
}

// Where a draw of the run is one that random(n) draws again for, or looks
// at twice, the fast loop takes the long way for that event: the result,
// the console and the source afterwards are those of the general path,
// whichever rule's draw it is (the delta test and step, the note test, the
// velocity test and amount).
TEST(ConversionPass, FastLoopDrawsAsTheGeneralPathAtTheEdgesOfEveryDraw) {
  Bytes events = hex("00 C0 05");
  for (int i = 0; i < 12; ++i)
    events = events + hex("00 90 3C 40 00 40 50 18 3C 00 00 40 00 30 80 3E 10");
  const Bytes file = header(0, 1, 480) + track(events + endOfTrack());
  std::vector<std::uint32_t> edges;
  // Percent tests (n = 100), the delta step of division 480 (60) and the
  // velocity amount (2 * 10).
  for (const std::uint32_t n : {100u, 60u, 20u})
    for (const std::uint32_t x : drawsNearTheEdge(n)) edges.push_back(x);
  for (const std::uint32_t x : edges) {
    for (unsigned k = 1; k <= 40; ++k) {
      dequantizer::RandomSource probe = sourceWithDraw(x, k);
      for (unsigned i = 1; i < k; ++i) probe.next32();
      ASSERT_EQ(probe.next32(), x);
      Bytes results[2];
      std::string consoles[2];
      std::uint32_t after[2];
      for (const bool fast : {true, false}) {
        DirectPass pass;
        pass.settings.fastCommonEvents = fast;
        pass.random = sourceWithDraw(x, k);
        ASSERT_EQ(pass.run(file), -1) << pass.sink.text;
        results[fast ? 0 : 1] = pass.fs.bytes("SONG.HUM");
        consoles[fast ? 0 : 1] = pass.sink.text;
        after[fast ? 0 : 1] = pass.random.next32();
      }
      SCOPED_TRACE("draw " + std::to_string(k) + " is " + std::to_string(x));
      ASSERT_EQ(spaced(results[0]), spaced(results[1]));
      ASSERT_EQ(consoles[0], consoles[1]);
      ASSERT_EQ(after[0], after[1]);
    }
  }
}

// The fast loop takes a velocity after its rule from a table, for the test
// passed and failed alike; the command line holds the velocity maximum to
// 127, and a larger one set in the settings takes the loop's way without
// the table. Velocities at both ends and a damaged one (a byte above 127)
// come out as from the general path, with the test always, never and now
// and then passed.
TEST(ConversionPass, FastLoopSpreadsEveryVelocityAsTheGeneralPath) {
  Bytes events;
  for (int i = 0; i < 40; ++i)
    events = events + hex("00 90 3C 40 10 3C 00 00 90 40 01 08 80 40 7F 00 90 41 7F 04 41 00") +
             hex("00 90 43 E5 02 80 43 00");
  const Bytes file = header(0, 1, 480) + track(events + endOfTrack());
  for (const std::int16_t velocityMax :
       {std::int16_t{1}, std::int16_t{10}, std::int16_t{127}, std::int16_t{128}, std::int16_t{300}})
    for (const std::int16_t velocityPercent :
         {std::int16_t{0}, std::int16_t{50}, std::int16_t{100}}) {
      Bytes results[2];
      for (const bool fast : {true, false}) {
        DirectPass pass;
        pass.settings.fastCommonEvents = fast;
        pass.settings.velocityMax = velocityMax;
        pass.settings.velocityPercent = velocityPercent;
        pass.random = dequantizer::RandomSource(3);
        ASSERT_EQ(pass.run(file), -1) << pass.sink.text;
        results[fast ? 0 : 1] = pass.fs.bytes("SONG.HUM");
      }
      EXPECT_EQ(spaced(results[0]), spaced(results[1])) << velocityMax << " " << velocityPercent;
    }
}

}  // namespace
}  // namespace hum::testing
