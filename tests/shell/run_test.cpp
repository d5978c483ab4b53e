/*
 * Drives the whole program through runHum on an in-memory disk and checks its exit status, its
 * console text and the files it leaves. A case starts from a new MemoryRun, puts input files on
 * its disk, may arm a failure there, calls run and then reads fs and console. In the mode followed
 * here the typed name and its .OLD counterpart are checked before the input is opened; the result
 * is then written under a .HUM name and put in place by two renames. Several cases give the run
 * two reasons to stop at once, so that the status tells which check comes first.
 */
#include "shell/run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "shell/command_line.h"
#include "support/memory_platform.h"
#include "support/scratch.h"
#include "support/smf_builder.h"

namespace {

using hum::testing::Bytes;
using hum::testing::hex;
using hum::testing::MemoryFileSystem;
using Arguments = std::vector<std::string>;

// The whole program on an in-memory disk.
struct MemoryRun {
  MemoryFileSystem fs;
  hum::testing::StringConsole console;
  hum::testing::FixedClock clock;

  // Passes three services only; the error console and the environment, which outputs_test.cpp adds
  // as pointers, keep their defaults here.
  int run(const Arguments& arguments) {
    return hum::runHum(arguments, hum::RunServices{fs, console, clock});
  }
  // Callers compare the whole vector, so the order of fs.files counts. Expected lists stand in
  // byte order: a.OLD comes before a.mid because 'O' is 0x4F and 'm' is 0x6D.
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& [name, file] : fs.files) all.push_back(name);
    return all;
  }
};

// One track that holds only its end, one beat in, so that the result gains
// the signature in front of it: the smallest file a run visibly converts.
Bytes smallSong() {
  // The division and the delta time in front of the end are both 480 ticks, which makes the one
  // beat.
  return hum::testing::smfFile(0, 480, {hum::testing::endOfTrack(480)});
}

// Returns a std::string so that the tests can build a whole expected console text with +.
std::string banner() {
  return std::string(hum::testing::bannerText);
}

// A name without an extension gets ".MID"; one that has it in any mix of cases is kept as typed.
// Only the last dot of the last path part counts: "a.b.mid" becomes "a.b.OLD", and the dot in
// "dir.v2/song" starts no extension.
TEST(RunNames, InputAndResultNamesFollowTheNameRule) {
  const struct {
    std::string typed;
    std::string inputFile;  // the name the run must open
    // In the order they must happen: the input moves to .OLD first, which frees its name for the
    // .HUM file. The other way round, the result would land on the input before it was kept.
    std::vector<std::string> renames;
  } cases[] = {
      {"song", "song.MID", {"song.MID -> song.OLD", "song.HUM -> song.MID"}},
      {"song.mid", "song.mid", {"song.mid -> song.OLD", "song.HUM -> song.mid"}},
      {"song.Mid", "song.Mid", {"song.Mid -> song.OLD", "song.HUM -> song.Mid"}},
      {"SONG.MID", "SONG.MID", {"SONG.MID -> SONG.OLD", "SONG.HUM -> SONG.MID"}},
      {"a.b.mid", "a.b.mid", {"a.b.mid -> a.b.OLD", "a.b.HUM -> a.b.mid"}},
      {"take.1.mid", "take.1.mid", {"take.1.mid -> take.1.OLD", "take.1.HUM -> take.1.mid"}},
      {"../song.mid", "../song.mid", {"../song.mid -> ../song.OLD", "../song.HUM -> ../song.mid"}},
      {"dir.v2/song",
       "dir.v2/song.MID",
       {"dir.v2/song.MID -> dir.v2/song.OLD", "dir.v2/song.HUM -> dir.v2/song.MID"}},
  };
  for (const auto& c : cases) {
    MemoryRun run;
    run.fs.put(c.inputFile, smallSong());
    EXPECT_EQ(run.run({c.typed}), 0) << c.typed << "\n" << run.console.text;
    EXPECT_EQ(run.fs.renames, c.renames) << c.typed;
    EXPECT_EQ(run.fs.openHandles(), 0u) << c.typed;
    EXPECT_FALSE(run.fs.has("HUM.TMP")) << c.typed;
    ASSERT_TRUE(run.fs.has(c.inputFile)) << c.typed;
    // After the renames the input's name belongs to the result, so bytes equal to the original
    // would mean that nothing was converted.
    EXPECT_NE(run.fs.bytes(c.inputFile), smallSong()) << c.typed << ": not converted";
  }
}

// An extension that is there but is not exactly three matching letters is refused. "song." counts
// as having an empty one, unlike "song", which gets ".MID" added.
TEST(RunNames, RefusedExtensionStopsWithError17AndTouchesNothing) {
  for (const std::string name : {"song.txt", "song.", "song.midi", "song.mi", "a.mid.txt"}) {
    MemoryRun run;
    run.fs.put(name, smallSong());
    // Any open would fail with another number than 17.
    run.fs.failOpenExisting = EIO;
    // EIO at an open ends a run with 7, as the table in OpenFailuresMapOntoTheTable has it, so a
    // 17 proves that the name was judged before the disk was asked for a file.
    run.fs.failCreate = EIO;
    EXPECT_EQ(run.run({name}), 17) << name;
    EXPECT_EQ(run.console.text, banner() + "#Error17:File extention must be \"MID\".\n") << name;
    EXPECT_EQ(run.names(), std::vector<std::string>{name}) << name;
    EXPECT_EQ(run.fs.bytes(name), smallSong()) << name;
  }
}

TEST(RunOldFile, ExistingOldNameStopsWithError21BeforeAnyOpen) {
  const struct {
    std::string typed;
    std::string oldName;
    bool inputPresent;
  } cases[] = {
      {"song.mid", "song.OLD", false},  // 21, not the 2 of the missing input
      {"song.mid", "song.OLD", true},  {"song", "song.OLD", true},
      {"a.b.mid", "a.b.OLD", true},    {"../song.mid", "../song.OLD", true},
  };
  for (const auto& c : cases) {
    MemoryRun run;
    // The same rule as in the run: a typed "song" means the file "song.MID".
    const std::string input = c.typed == "song" ? "song.MID" : c.typed;
    if (c.inputPresent) run.fs.put(input, smallSong());
    run.fs.put(c.oldName, hex("4F 4C 44"));
    EXPECT_EQ(run.run({c.typed}), 21) << c.typed;
    EXPECT_EQ(run.console.text, banner() + "#Error21:Old file already exist.\n") << c.typed;
    // The .OLD file alone, or with the input beside it; a temporary or result file made before the
    // check would raise the count.
    EXPECT_EQ(run.fs.files.size(), c.inputPresent ? 2u : 1u) << c.typed << ": a file was made";
    EXPECT_EQ(run.fs.bytes(c.oldName), hex("4F 4C 44"));
    EXPECT_TRUE(run.fs.renames.empty());
  }
}

// The name is entered in fs.directories and not in fs.files, so a check that looked at files alone
// would miss it and go on to make song.HUM.
TEST(RunOldFile, ADirectoryUnderTheOldNameCountsAsExisting) {
  MemoryRun run;
  run.fs.put("song.mid", smallSong());
  run.fs.directories.insert("song.OLD");
  EXPECT_EQ(run.run({"song.mid"}), 21);
  EXPECT_FALSE(run.fs.has("song.HUM"));
}

// A name is never cut: a cut name would open another file.
TEST(RunNames, LongNamesAreKeptWhole) {
  // The parts are 200 and, with the extension, 154 characters long, each within the usual limit of
  // 255 for one name, while the whole path has 355. A fixed buffer of 256 would cut it.
  const std::string stem = std::string(200, 'd') + "/" + std::string(150, 's');
  MemoryRun run;
  run.fs.put(stem + ".MID", smallSong());
  EXPECT_EQ(run.run({stem}), 0) << run.console.text;
  EXPECT_EQ(run.fs.renames, (std::vector<std::string>{stem + ".MID -> " + stem + ".OLD",
                                                      stem + ".HUM -> " + stem + ".MID"}));
}

// The empty disk at the end also shows that neither song.HUM nor HUM.TMP is made before the input
// is known to open.
TEST(RunOpen, MissingInputStopsWithError2AndMakesNoResult) {
  MemoryRun run;
  EXPECT_EQ(run.run({"song.mid"}), 2);
  EXPECT_EQ(run.console.text, banner() + "#Error02:File not found.\n");
  EXPECT_TRUE(run.fs.files.empty());
}

// An open failure stops with the table code for the system's number.
TEST(RunOpen, OpenFailuresMapOntoTheTable) {
  // number is the system's errno, code the exit status of the run. The two are different scales:
  // EACCES is 13 and ends in 5, while EIO is 5 and ends in 7. Numbers without an entry of their
  // own, such as ELOOP, end in 1.
  const struct {
    int number;
    int code;
    const char* line;
  } cases[] = {
      {ENOENT, 2, "#Error02:File not found."},   {ENOTDIR, 3, "#Error03:Path not found."},
      {EMFILE, 4, "#Error04:Disk read error."},  {ENFILE, 4, "#Error04:Disk read error."},
      {EACCES, 5, "#Error05:Access denied."},    {EPERM, 5, "#Error05:Access denied."},
      {EROFS, 5, "#Error05:Access denied."},     {EISDIR, 5, "#Error05:Access denied."},
      {ETXTBSY, 5, "#Error05:Access denied."},   {EIO, 7, "#Error07:Disk I/O error."},
      {ELOOP, 1, "#Error01:Unexpected error."},  {ENOSPC, 6, "#Error06:Disk write error."},
      {EDQUOT, 6, "#Error06:Disk write error."}, {ENAMETOOLONG, 1, "#Error01:Unexpected error."},
  };
  // Each number is tried at both kinds of open, since both must go through the same table.
  for (const auto& c : cases) {
    // The input open: no result file is created.
    MemoryRun input;
    input.fs.put("song.mid", smallSong());
    input.fs.failOpenExisting = c.number;
    EXPECT_EQ(input.run({"song.mid"}), c.code) << c.number;
    EXPECT_EQ(input.console.text, banner() + c.line + "\n") << c.number;
    EXPECT_EQ(input.names(), std::vector<std::string>{"song.mid"}) << c.number;

    // The creation of the result.
    MemoryRun output;
    output.fs.put("song.mid", smallSong());
    // Only creation fails here, so the input itself can be opened. It must still be there under
    // its own name and with its bytes, and nothing half made may stand beside it.
    output.fs.failCreate = c.number;
    EXPECT_EQ(output.run({"song.mid"}), c.code) << c.number;
    EXPECT_EQ(output.console.text, banner() + c.line + "\n") << c.number;
    EXPECT_EQ(output.names(), std::vector<std::string>{"song.mid"}) << c.number;
    EXPECT_EQ(output.fs.bytes("song.mid"), smallSong());
  }
}

// The input has to be writable although its bytes are only read: the input channel refuses a
// read-only file, as ReturnsThePlatformFailureWithoutStopping in channels_test.cpp shows.
TEST(RunOpen, ReadOnlyInputIsRefusedWithError5) {
  MemoryRun run;
  run.fs.put("song.mid", smallSong(), /*writable=*/false);
  EXPECT_EQ(run.run({"song.mid"}), 5);
  EXPECT_EQ(run.console.text, banner() + "#Error05:Access denied.\n");
  EXPECT_FALSE(run.fs.has("song.HUM"));
}

// The result is made new: a file under its name was not made by this run,
// and is neither emptied nor reused.
TEST(RunOpen, ExistingResultFileStopsWithError5AndIsLeftAlone) {
  MemoryRun run;
  const Bytes input = smallSong();
  run.fs.put("song.mid", input);
  // The filler is 1000 equal bytes, so emptying the file or writing over its start would show in
  // the comparison below.
  run.fs.put("song.HUM", Bytes(1000, 0xAA));
  EXPECT_EQ(run.run({"song.mid"}), 5) << run.console.text;
  EXPECT_TRUE(run.console.text.ends_with(
      "song.HUM: already exists; left as it is (hum makes it new)\n#Error05:Access denied.\n"))
      << run.console.text;
  EXPECT_EQ(run.fs.bytes("song.HUM"), Bytes(1000, 0xAA));
  EXPECT_EQ(run.fs.bytes("song.mid"), input);
  // The stop comes before the first rename, so the input has not been moved aside either.
  EXPECT_FALSE(run.fs.has("song.OLD"));
}

TEST(RunSequence, NoFileNameShowsUsageAndShowDefaultsWins) {
  MemoryRun usage;
  EXPECT_EQ(usage.run({"-V5"}), 0);
  // rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(usage.console.text.rfind(banner(), 0), 0u);
  EXPECT_NE(usage.console.text.find("hum [option] [filename]"), std::string::npos);

  MemoryRun defaults;
  defaults.fs.put("song.txt", smallSong());
  // On their own, song.txt would stop the run with 17 and -X with 20. -P goes before both, and the
  // file is not touched.
  EXPECT_EQ(defaults.run({"song.txt", "-V5:20", "-P", "-X"}), 0);
  EXPECT_NE(defaults.console.text.find("<Default dequantize value>"), std::string::npos);
  EXPECT_NE(defaults.console.text.find("    10   (  70 %)"), std::string::npos);
  EXPECT_EQ(defaults.names(), std::vector<std::string>{"song.txt"});
  EXPECT_TRUE(defaults.fs.renames.empty());
}

// Only a terminal whose locale is UTF-8 gets the UTF-8 usage text.
TEST(RunSequence, UsageTextIsUtf8OnlyOnAUtf8Terminal) {
  // Both conditions must hold for UTF-8. Redirected output stays Shift-JIS even under a UTF-8
  // locale.
  const struct {
    bool terminal;
    bool utf8Locale;
    hum::Charset charset;
  } cases[] = {
      {false, false, hum::Charset::shiftJis},
      {false, true, hum::Charset::shiftJis},
      {true, false, hum::Charset::shiftJis},
      {true, true, hum::Charset::utf8},
  };
  for (const auto& c : cases) {
    MemoryRun run;
    run.console.terminal = c.terminal;
    run.console.utf8Locale = c.utf8Locale;
    EXPECT_EQ(run.run({}), 0);
    std::string expected = banner();
    // The expected text comes from the same table the program prints, so this checks the choice of
    // encoding, the order and the line ends, not the wording.
    for (const hum::UsageLine& line : hum::usageLines())
      expected += std::string(c.charset == hum::Charset::utf8 ? line.utf8 : line.shiftJis) + "\n";
    EXPECT_EQ(run.console.text, expected) << c.terminal << c.utf8Locale;
  }
}

// --help and --version print their text alone: no banner, no file touched.
TEST(RunSequence, HelpAndVersionPrintOnlyTheirText) {
  MemoryRun help;
  help.fs.put("song.mid", smallSong());
  // --help is last and still wins over -X, which alone ends in status 20, and over the file name
  // in front of it.
  EXPECT_EQ(help.run({"song.mid", "-X", "--help"}), 0);
  EXPECT_EQ(help.console.text.rfind("Usage: hum [options] [--] file...\n", 0), 0u);
  EXPECT_EQ(help.fs.bytes("song.mid"), smallSong());
  EXPECT_TRUE(help.fs.renames.empty());

  MemoryRun version;
  EXPECT_EQ(version.run({"--version"}), 0);
  EXPECT_EQ(version.console.text, "hum 0.75\nFree software under the MIT License; no warranty.\n");
}

// A result that is synced at its end sets each further megabyte on its
// way to the disk while the rest is converted, from its start and without
// a gap; a smaller one, or one not synced, is left alone until then.
TEST(RunSequence, ALargeResultGoesToTheDiskWhileItIsWrittenWhenItIsSynced) {
  // 400000 groups of 7 bytes make 2800000 bytes. A megabyte is 1048576, so a result of about that
  // size holds two whole ones, and the rest, short of a third, waits for the sync at the end.
  Bytes body;
  for (int i = 0; i < 400000; ++i) {
    // A note on and its end, each 16 ticks after the event before. The second has no status byte
    // of its own (running status) and ends the note with velocity 0.
    const Bytes note = hex("10 90 3C 40 10 3C 00");
    body.insert(body.end(), note.begin(), note.end());
  }
  const Bytes end = hum::testing::endOfTrack(0);
  body.insert(body.end(), end.begin(), end.end());
  const Bytes large = hum::testing::smfFile(0, 480, {body});
  const struct {
    Bytes song;
    Arguments options;
    std::size_t writeBacks;
  } rows[] = {{large, {"-S1"}, 2}, {large, {"-S1", "--no-sync"}, 0}, {smallSong(), {"-S1"}, 0}};
  for (const auto& row : rows) {
    MemoryRun run;
    run.fs.put("song.mid", row.song);
    Arguments arguments = row.options;
    arguments.push_back("song.mid");
    ASSERT_EQ(run.run(arguments), 0) << run.console.text;
    ASSERT_EQ(run.fs.writeBacks.size(), row.writeBacks);
    // Where the next range has to start: 0 at first, then the end of the range before. A gap or an
    // overlap makes offset differ from it.
    std::uint64_t next = 0;
    for (const auto& [offset, length] : run.fs.writeBacks) {
      EXPECT_EQ(offset, next);
      EXPECT_GE(length, std::uint64_t{1} << 20u);
      next = offset + length;
    }
    // song.mid is the result by now. The ranges may stop short of its end but may not reach past
    // it.
    EXPECT_LE(next, run.fs.bytes("song.mid").size());
  }
}

TEST(RunSequence, EveryFileNameIsConvertedInTurn) {
  MemoryRun run;
  run.fs.put("a.mid", smallSong());
  run.fs.put("b.mid", smallSong());
  // The option between the two names must not be taken for a file or end the list.
  EXPECT_EQ(run.run({"a.mid", "-T1", "b.mid"}), 0) << run.console.text;
  // Both renames of a.mid come before the first of b.mid: one file is finished before the next is
  // begun.
  EXPECT_EQ(run.fs.renames, (std::vector<std::string>{"a.mid -> a.OLD", "a.HUM -> a.mid",
                                                      "b.mid -> b.OLD", "b.HUM -> b.mid"}));
  EXPECT_EQ(run.names(), (std::vector<std::string>{"a.OLD", "a.mid", "b.OLD", "b.mid"}));
}

// A stop in a later file leaves the earlier files converted.
TEST(RunSequence, StopInALaterFileKeepsTheEarlierResult) {
  MemoryRun run;
  run.fs.put("a.mid", smallSong());
  // b.txt is not even on the disk, yet the status is 17 and not 2, since the extension is judged
  // first. That happens only when its turn comes, after a.mid is done.
  EXPECT_EQ(run.run({"a.mid", "b.txt"}), 17);
  EXPECT_EQ(run.fs.renames, (std::vector<std::string>{"a.mid -> a.OLD", "a.HUM -> a.mid"}));
  EXPECT_NE(run.console.text.find("#Error17:"), std::string::npos);
  EXPECT_EQ(run.names(), (std::vector<std::string>{"a.OLD", "a.mid"}));
}

}  // namespace
