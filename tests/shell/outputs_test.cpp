// The modes that leave the input alone on an in-memory disk: the names
// they derive, the console they pick, the environment they read through
// the platform, and every failure of a result file removing what the run
// made.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "shell/run.h"
#include "support/memory_platform.h"
#include "support/scratch.h"
#include "support/smf_builder.h"

namespace hum::testing {
namespace {

using Arguments = std::vector<std::string>;

struct MemoryRun {
  MemoryFileSystem fs;
  StringConsole console;
  StringConsole errors;
  FixedClock clock;
  FixedEnvironment environment;

  int run(const Arguments& arguments) {
    return runHum(arguments, RunServices{fs, console, clock, &errors, &environment});
  }
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& [name, file] : fs.files) all.push_back(name);
    return all;
  }
};

Bytes song() {
  return smfFile(0, 96, {hex("00 90 3C 40 60 80 3C 40 00 90 3E 40 60 80 3E 40") + endOfTrack()});
}

TEST(OutputNames, VariantsAndPathsBelowTheFolder) {
  const struct {
    std::string path;
    std::uint32_t variant;
    std::string name;
  } variants[] = {
      {"a.mid", 1, "a.1.mid"},
      {"out/a.MID", 12, "out/a.12.MID"},
      {"take.1.mid", 3, "take.1.3.mid"},
      {"dir.v2/plain", 2, "dir.v2/plain.2"},
      {".hidden.mid", 2, ".hidden.2.mid"},
  };
  for (const auto& row : variants)
    EXPECT_EQ(variantName(row.path, row.variant), row.name) << row.path;

  const struct {
    std::string directory;
    std::string input;
    std::string path;
  } below[] = {
      {"out", "a.mid", "out/a.mid"},
      {"out/", "music/x/a.mid", "out/music/x/a.mid"},
      {"out", "./music//a.mid", "out/music/a.mid"},
      {"out", "/srv/m/a.mid", "out/srv/m/a.mid"},
      {"out", "../../a.mid", "out/a.mid"},
      {"out", "x/y/../../z/a.mid", "out/z/a.mid"},
      {"/", "a.mid", "/a.mid"},
      {".", "a.mid", "./a.mid"},
  };
  for (const auto& row : below)
    EXPECT_EQ(pathBelow(row.directory, row.input), row.path) << row.directory << " " << row.input;
}

// One input name, one seed: the same sequence; any other name or seed,
// another.
TEST(OutputSeeds, DependOnTheSeedAndTheNameAsGiven) {
  EXPECT_EQ(resultSeed(7, "a.mid"), resultSeed(7, "a.mid"));
  EXPECT_NE(resultSeed(7, "a.mid"), resultSeed(8, "a.mid"));
  EXPECT_NE(resultSeed(7, "a.mid"), resultSeed(7, "./a.mid"));
  EXPECT_NE(resultSeed(0, ""), resultSeed(0, "-"));
}

// The environment is read through the platform: a test sets it as it
// sets the clock.
TEST(OutputConsole, TheBannerLosesItsColourForNoColorOrADumbTerminal) {
  const std::string colour = std::string(bannerText);
  const std::string plain =
      " HUM  Dequantizer for Standard MIDI file ver 0.75\n"
      "Free software under the MIT License; no warranty.\n";
  const struct {
    std::map<std::string, std::string> variables;
    std::string banner;
  } rows[] = {
      {{}, colour},
      {{{"NO_COLOR", ""}}, plain},
      {{{"NO_COLOR", "0"}}, plain},
      {{{"TERM", "dumb"}}, plain},
      {{{"TERM", "dumber"}}, colour},
  };
  for (const auto& row : rows) {
    MemoryRun run;
    run.environment.variables = row.variables;
    EXPECT_EQ(run.run({"-X"}), 20);
    EXPECT_EQ(run.console.text, row.banner + "#Error20:Parameter is wrong.\n");
  }
}

// With the result on standard output the whole console goes to the error
// sink, from the banner on; standard input is read to the end of its
// tracks.
TEST(OutputConsole, AResultOnStandardOutputSendsTheConsoleToStandardError) {
  MemoryRun run;
  run.fs.standardIn->bytes = song();
  EXPECT_EQ(run.run({"-S1", "--output=-", "-"}), 0) << run.errors.text;
  EXPECT_EQ(run.console.text, "");
  EXPECT_TRUE(run.errors.text.starts_with(bannerText)) << run.errors.text;
  const Bytes& result = run.fs.standardOut->bytes;
  ASSERT_GE(result.size(), 14u);
  EXPECT_EQ(Bytes(result.begin(), result.begin() + 4), text("MThd"));
  EXPECT_TRUE(run.names().empty()) << "HUM.TMP is gone";
  EXPECT_EQ(run.fs.openHandles(), 0u);

  MemoryRun quiet;
  quiet.fs.standardIn->bytes = song();
  EXPECT_EQ(quiet.run({"-S1", "--quiet", "--output", "-", "-"}), 0);
  EXPECT_EQ(quiet.errors.text + quiet.console.text, "");
  EXPECT_EQ(quiet.fs.standardOut->bytes, result);
}

// Every step of a result file that can fail stops the run with its error
// and removes what the run made: the input alone is left, closed.
TEST(OutputFailures, EveryStepRemovesWhatTheRunMade) {
  const struct {
    std::string what;
    void (*arrange)(MemoryFileSystem&);
    int status;
    std::string last;
  } rows[] = {
      {"a full disk", [](MemoryFileSystem& fs) { fs.writeCapacity = 40; }, ENOSPC,
       "Runtime error 028 at writing "},
      {"a failed sync", [](MemoryFileSystem& fs) { fs.failSync = EIO; }, EIO,
       "Runtime error 005 at syncing out/.song.mid.hum-42."},
      {"a failed close", [](MemoryFileSystem& fs) { fs.failClose = EIO; }, EIO,
       "Runtime error 005 at closing out/.song.mid.hum-42."},
      {"a failed rename", [](MemoryFileSystem& fs) { fs.failRename = EXDEV; }, EXDEV,
       "Runtime error 018 at renaming out/.song.mid.hum-42 to out/song.mid."},
      {"a refused folder", [](MemoryFileSystem& fs) { fs.failOpenDirectory = EACCES; }, 5,
       "#Error05:Access denied."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryRun run;
    run.fs.put("song.mid", song());
    row.arrange(run.fs);
    EXPECT_EQ(run.run({"-S1", "--output-dir=out", "song.mid"}), row.status);
    const std::string& out = run.console.text;
    const std::size_t start = out.rfind('\n', out.size() - 2);
    EXPECT_TRUE(out.substr(start + 1).starts_with(row.last)) << out;
    EXPECT_EQ(run.names(), std::vector<std::string>{"song.mid"});
    EXPECT_EQ(run.fs.bytes("song.mid"), song());
    EXPECT_EQ(run.fs.openHandles(), 0u);
  }
}

}  // namespace
}  // namespace hum::testing
