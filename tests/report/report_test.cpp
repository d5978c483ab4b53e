// The information block and the two renames, run whole in memory.
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "shell/run.h"
#include "support/memory_platform.h"
#include "support/smf_builder.h"

namespace hum::testing {
namespace {

// The status starts at -1, a value no test here expects, so it can't pass for a finished run; 0
// stands for success, and the failure tests expect an errno value.
struct RunResult {
  std::string out;
  int status = -1;
};

// Runs the whole program once with a console and clock of its own, so text from an earlier run
// can't leak in. The file system belongs to the caller and is passed by reference: tests fill it
// before the run and look at what is left in it afterwards.
RunResult runIn(MemoryFileSystem& fs, const std::vector<std::string>& arguments) {
  StringConsole console;
  FixedClock clock;
  RunResult run;
  run.status = runHum(arguments, RunServices{fs, console, clock});
  run.out = console.text;
  return run;
}

// Splits at newlines and keeps empty lines between others. A newline at the very end adds no empty
// last line, so back() is the last line printed; empty text gives an empty vector, which callers
// must rule out before back().
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::string divider(79, '-');

// Every information block of the output, each from "<Dequantize
// Information>" to its closing divider.
std::vector<std::vector<std::string>> informationBlocks(const std::string& out) {
  std::vector<std::vector<std::string>> blocks;
  bool inBlock = false;
  for (const std::string& line : linesOf(out)) {
    if (line == "<Dequantize Information>") {
      blocks.emplace_back();
      inBlock = true;
    }
    if (!inBlock) continue;
    blocks.back().push_back(line);
    // The divider is stored first and then closes the block. Dividers elsewhere in the output are
    // skipped, and a block that lacks one runs on to the next heading or the end of the output.
    if (line == divider) inBlock = false;
  }
  return blocks;
}

// The first block, or an empty vector when the output has none. Tests therefore assert a size
// before they index into it.
std::vector<std::string> informationBlock(const std::string& out) {
  const auto blocks = informationBlocks(out);
  return blocks.empty() ? std::vector<std::string>{} : blocks.front();
}

// One track: a title (Text), a copyright, one note; TimeBase 480.
Bytes songWithTexts() {
  return smfFile(0, 480,
                 {meta(0, 0x01, text("My Song")) + meta(0, 0x02, text("(C) 1998 Someone")) +
                  hex("00 90 3C 40  60 80 3C 40") + endOfTrack()});
}

// Two tracks; no running status, so with every percentage 0 the result is
// the input plus the 30-byte signature event.
Bytes plainSong(std::uint16_t division = 480) {
  return smfFile(1, division, {hex("00 90 3C 40  60 80 3C 40") + endOfTrack(), endOfTrack()});
}

TEST(InformationBlock, ShowsNamesTimesSizesTextsAndSettings) {
  MemoryFileSystem fs;
  const Bytes input = songWithTexts();
  fs.put("song.mid", input);
  const RunResult run = runIn(fs, {"song.mid"});
  ASSERT_EQ(run.status, 0) << run.out;

  // With the default percentages the size of the result isn't known beforehand, so it is taken
  // from the file the run left behind.
  const std::size_t resultSize = fs.bytes("song.mid").size();
  // The whole block is compared, so an extra, missing or reordered line fails too. The delta
  // maximum comes from the time base: 480 / 8 = 60.
  const std::vector<std::string> expected = {
      "<Dequantize Information>",
      "   Original file name   :song.OLD 1998/03/08 09:05:00  " + std::to_string(input.size()) +
          "(bytes)",
      "   Dequantized file name:song.mid 1998/03/08 09:05:00  " + std::to_string(resultSize) +
          "(bytes)",
      "   Title:My Song",
      "   Copyright:(C) 1998 Someone",
      "",
      "   Delta Time Max  60 ( 50%)",
      "   Velocity   Max  10 ( 70%)",
      "   Note       Max   2 (  1%)",
      "   Non Dequantize Track : None",
      divider,
  };
  EXPECT_EQ(informationBlock(run.out), expected);
  // The input must survive byte for byte under its new name.
  EXPECT_EQ(fs.bytes("song.OLD"), input);
}

TEST(InformationBlock, ResultSizeIsTheBytesWrittenWhenNothingIsChanged) {
  MemoryFileSystem fs;
  const Bytes input = plainSong();
  fs.put("song.mid", input);
  // Zero percentages keep the notes as they are, which makes the result size predictable: the
  // input plus 30 bytes.
  const RunResult run = runIn(fs, {"-V0:0", "-N0:0", "-D0:0", "song.mid"});
  ASSERT_EQ(run.status, 0) << run.out;
  const std::vector<std::string> block = informationBlock(run.out);
  ASSERT_GE(block.size(), 3u);
  EXPECT_EQ(block[1], "   Original file name   :song.OLD 1998/03/08 09:05:00  " +
                          std::to_string(input.size()) + "(bytes)");
  EXPECT_EQ(block[2], "   Dequantized file name:song.mid 1998/03/08 09:05:00  " +
                          std::to_string(input.size() + 30) + "(bytes)");
  EXPECT_EQ(fs.bytes("song.mid").size(), input.size() + 30);
}

TEST(InformationBlock, LeavesOutMissingTextsButKeepsTheEmptyLine) {
  MemoryFileSystem fs;
  fs.put("song.mid", plainSong());
  const RunResult run = runIn(fs, {"song.mid"});
  ASSERT_EQ(run.status, 0) << run.out;
  const std::vector<std::string> block = informationBlock(run.out);
  ASSERT_EQ(block.size(), 9u) << run.out;
  // rfind with position 0 can match only at the start, so this is a "begins with" test; the size
  // behind the name depends on the run.
  EXPECT_EQ(block[2].rfind("   Dequantized file name:", 0), 0u);
  EXPECT_EQ(block[3], "");
  EXPECT_EQ(block[4], "   Delta Time Max  60 ( 50%)");
  EXPECT_EQ(run.out.find("Title:"), std::string::npos);
  EXPECT_EQ(run.out.find("Copyright:"), std::string::npos);
}

TEST(InformationBlock, SettingLinesAndExcludedTracks) {
  struct Case {
    std::vector<std::string> options;
    std::uint16_t division;
    std::vector<std::string> lines;  // the last four lines before the divider
  };
  // Without -D the delta maximum follows the file: 96 / 8 = 12 and 480 / 8 = 60. Numbers wider
  // than their column, such as 1234, push the rest of the line along. Tracks appear as typed, so
  // "3,1" isn't sorted, and a bare -t shows an empty text, not "None".
  const Case cases[] = {
      {{},
       96,
       {"   Delta Time Max  12 ( 50%)", "   Velocity   Max  10 ( 70%)",
        "   Note       Max   2 (  1%)", "   Non Dequantize Track : None"}},
      {{"-D1234:100", "-V127:0", "-N0:5"},
       480,
       {"   Delta Time Max 1234 (100%)", "   Velocity   Max 127 (  0%)",
        "   Note       Max   0 (  5%)", "   Non Dequantize Track : None"}},
      // -D with only a percentage turns the default -1 into its magnitude, 1.
      {{"-D:7"},
       480,
       {"   Delta Time Max   1 (  7%)", "   Velocity   Max  10 ( 70%)",
        "   Note       Max   2 (  1%)", "   Non Dequantize Track : None"}},
      {{"-T3,1"},
       480,
       {"   Delta Time Max  60 ( 50%)", "   Velocity   Max  10 ( 70%)",
        "   Note       Max   2 (  1%)", "   Non Dequantize Track : 3,1"}},
      {{"-t"},
       480,
       {"   Delta Time Max  60 ( 50%)", "   Velocity   Max  10 ( 70%)",
        "   Note       Max   2 (  1%)", "   Non Dequantize Track : "}},
  };
  for (const Case& c : cases) {
    // Each case needs a new file system, because a run leaves song.OLD behind.
    MemoryFileSystem fs;
    fs.put("song.mid", plainSong(c.division));
    std::vector<std::string> arguments = c.options;
    arguments.push_back("song.mid");
    const RunResult run = runIn(fs, arguments);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<std::string> block = informationBlock(run.out);
    ASSERT_EQ(block.size(), 9u) << run.out;
    // Indexes 4 to 7, the end being exclusive. The size check above keeps the range inside the
    // block.
    EXPECT_EQ(std::vector<std::string>(block.begin() + 4, block.begin() + 8), c.lines)
        << "options: " << (c.options.empty() ? "" : c.options[0]);
    EXPECT_EQ(block[8], divider);
  }
}

// Both files go through one run, a.mid with texts and time base 480, b.mid without texts and 96.
// State carried over from the first would show in the second as 11 lines or as a delta maximum of
// 60.
TEST(InformationBlock, EachFileReportsItsOwnTextsAndTimeBase) {
  MemoryFileSystem fs;
  fs.put("a.mid", songWithTexts());
  fs.put("b.mid", plainSong(96));
  const RunResult run = runIn(fs, {"a.mid", "b.mid"});
  ASSERT_EQ(run.status, 0) << run.out;
  const std::vector<std::vector<std::string>> blocks = informationBlocks(run.out);
  ASSERT_EQ(blocks.size(), 2u) << run.out;
  const std::vector<std::string>& a = blocks[0];
  const std::vector<std::string>& b = blocks[1];
  ASSERT_EQ(a.size(), 11u) << run.out;
  ASSERT_EQ(b.size(), 9u) << run.out;
  EXPECT_EQ(a[3], "   Title:My Song");
  EXPECT_EQ(a[6], "   Delta Time Max  60 ( 50%)");
  EXPECT_EQ(b[2].rfind("   Dequantized file name:b.mid ", 0), 0u);
  EXPECT_EQ(b[4], "   Delta Time Max  12 ( 50%)");
}

TEST(InformationBlock, NamesKeepTheirCase) {
  struct Case {
    std::string typed;
    std::string opened;  // the file the run finds
    std::string oldName;
  };
  // A name typed without an extension finds song.MID, and the output uses the name found. Only the
  // last extension gives way to OLD, so a.b.mid becomes a.b.OLD.
  const Case cases[] = {
      {"song", "song.MID", "song.OLD"},
      {"Song.Mid", "Song.Mid", "Song.OLD"},
      {"a.b.mid", "a.b.mid", "a.b.OLD"},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.put(c.opened, plainSong());
    const RunResult run = runIn(fs, {c.typed});
    ASSERT_EQ(run.status, 0) << c.typed << "\n" << run.out;
    const std::vector<std::string> block = informationBlock(run.out);
    ASSERT_GE(block.size(), 3u);
    // The space after the name is part of the prefix, so a longer name that merely begins the same
    // way fails.
    EXPECT_EQ(block[1].rfind("   Original file name   :" + c.oldName + " ", 0), 0u) << block[1];
    EXPECT_EQ(block[2].rfind("   Dequantized file name:" + c.opened + " ", 0), 0u) << block[2];
    EXPECT_TRUE(fs.has(c.oldName) && fs.has(c.opened)) << c.typed;
    // Together with the check above, exactly these two files remain and no intermediate one.
    EXPECT_EQ(fs.files.size(), 2u) << c.typed;
  }
}

TEST(InformationBlock, ZeroTrackResultIsTheHeaderAlone) {
  const Bytes leadingBlock(128, 0x00);
  struct Case {
    Bytes input;
    std::string size;
  };
  // The signature event adds nothing here, as there is no track to hold it. A block in front of
  // the header is kept and counted: 128 + 14 = 142.
  const Case cases[] = {{header(1, 0, 480), "14"}, {leadingBlock + header(1, 0, 480), "142"}};
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.put("song.mid", c.input);
    const RunResult run = runIn(fs, {"song.mid"});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<std::string> block = informationBlock(run.out);
    ASSERT_GE(block.size(), 3u) << run.out;
    EXPECT_EQ(block[2],
              "   Dequantized file name:song.mid 1998/03/08 09:05:00  " + c.size + "(bytes)");
    // No track, no temporary file.
    EXPECT_FALSE(fs.has("HUM.TMP"));
  }
}

// A failed time query must not fail the conversion: the status stays 0 and both lines show the
// placeholder date, while the size is still the real one.
TEST(InformationBlock, FailedTimeQueryReadsAsZeros) {
  MemoryFileSystem fs;
  fs.failTime = true;
  const Bytes input = plainSong();
  fs.put("song.mid", input);
  const RunResult run = runIn(fs, {"song.mid"});
  ASSERT_EQ(run.status, 0) << run.out;
  const std::vector<std::string> block = informationBlock(run.out);
  ASSERT_GE(block.size(), 3u);
  EXPECT_EQ(block[1], "   Original file name   :song.OLD 1980/00/00 00:00:00  " +
                          std::to_string(input.size()) + "(bytes)");
  EXPECT_EQ(block[2].rfind("   Dequantized file name:song.mid 1980/00/00 00:00:00  ", 0), 0u);
}

// The information block goes out before the renames, so that a console
// that fails cannot turn a finished conversion into a failure; a failed
// first rename then removes the result the run made.
TEST(Replacement, FailedInputRenameRenamesNothingAndRemovesTheResult) {
  MemoryFileSystem fs;
  fs.failRename = EACCES;
  // Only a rename to this name fails, which picks the first of the two steps, song.mid to
  // song.OLD.
  fs.failRenameTo = "song.OLD";
  const Bytes input = plainSong();
  fs.put("song.mid", input);
  const RunResult run = runIn(fs, {"song.mid"});
  // The errno value becomes the exit status and also appears in the message, padded to three
  // digits.
  EXPECT_EQ(run.status, EACCES);
  const std::vector<std::string> lines = linesOf(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Runtime error 013 at renaming song.mid to song.OLD.");
  EXPECT_NE(run.out.find("<Dequantize Information>"), std::string::npos);
  // The second rename must not be tried after the first has failed, or the result would take the
  // place of an input that has no backup.
  EXPECT_TRUE(fs.renames.empty());
  EXPECT_EQ(fs.bytes("song.mid"), input);
  EXPECT_FALSE(fs.has("song.OLD"));
  EXPECT_FALSE(fs.has("song.HUM"));
  EXPECT_FALSE(fs.has("HUM.TMP"));
}

// Here the first rename has already happened, so the input exists only as song.OLD. Unlike in the
// test above, the result is kept, and the message names both files so that the user can finish by
// hand.
TEST(Replacement, FailedResultRenameLosesNothingAndSaysWhereTheFilesAre) {
  MemoryFileSystem fs;
  fs.failRename = EEXIST;
  fs.failRenameTo = "song.mid";
  const Bytes input = plainSong();
  fs.put("song.mid", input);
  const RunResult run = runIn(fs, {"-V0:0", "-N0:0", "-D0:0", "song.mid"});
  EXPECT_EQ(run.status, EEXIST);
  const std::vector<std::string> lines = linesOf(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "Runtime error 017 at renaming song.HUM to song.mid (the original is now song.OLD, "
            "the result song.HUM).");
  EXPECT_NE(run.out.find("<Dequantize Information>"), std::string::npos);
  EXPECT_EQ(fs.bytes("song.OLD"), input);
  // The 30 extra bytes show that song.HUM is the complete result; the zero percentages above make
  // that size exact.
  EXPECT_EQ(fs.bytes("song.HUM").size(), input.size() + 30);
  EXPECT_FALSE(fs.has("song.mid"));
}

}  // namespace
}  // namespace hum::testing
