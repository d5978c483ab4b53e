// Runs that leave the input alone, through the built binary: a result
// file (--output, --force), standard input and output through pipes, a
// folder of results (--output-dir), seeded variants, batches that go on
// past their errors, dry runs, quiet runs and the banner without colour.
// Whatever a run does, the input and every file that stood before are as
// they were, and a run that fails leaves nothing of its own behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch.h"
#include "support/smf_builder.h"

namespace hum::testing {
namespace {

using Arguments = std::vector<std::string>;

// Two tracks with enough notes that two random sequences never give the
// same bytes, and a title.
Bytes song() {
  Bytes events = meta(0, 0x01, text("Tune"));
  for (int i = 0; i < 120; ++i)
    events = events + hex("00 90") + Bytes{static_cast<std::uint8_t>(40 + i % 40), 0x50} +
             hex("60 80") + Bytes{static_cast<std::uint8_t>(40 + i % 40), 0x40};
  return smfFile(1, 480, {events + endOfTrack(), hex("00 91 30 60 83 60 30 00") + endOfTrack()});
}

// What stands under a name of the tree, below the scratch folder.
struct Entry {
  char kind = '?';
  unsigned mode = 0;
  Bytes bytes;
  std::string target;
  bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;

Tree treeOf(const ScratchDir& dir) {
  Tree all;
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir.path())) {
    const std::string name = item.path().lexically_relative(dir.path()).string();
    struct stat info {};
    if (::lstat(item.path().c_str(), &info) != 0) continue;
    Entry entry;
    entry.mode = info.st_mode & 07777;
    if (S_ISREG(info.st_mode)) {
      entry.kind = 'f';
      entry.bytes = dir.read(name);
    } else if (S_ISLNK(info.st_mode)) {
      entry.kind = 'l';
      entry.target = std::filesystem::read_symlink(item.path()).string();
    } else {
      entry.kind = S_ISFIFO(info.st_mode) ? 'p' : S_ISDIR(info.st_mode) ? 'd' : 'c';
    }
    all[name] = entry;
  }
  return all;
}

std::vector<std::string> namesOf(const Tree& tree) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : tree) names.push_back(name);
  return names;
}

// The names tree has that before has not.
std::vector<std::string> added(const Tree& before, const Tree& tree) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : tree)
    if (!before.count(name)) names.push_back(name);
  return names;
}

// Every entry of before is in after, unchanged.
::testing::AssertionResult keptAll(const Tree& before, const Tree& after) {
  for (const auto& [name, entry] : before) {
    if (!after.count(name)) return ::testing::AssertionFailure() << name << " is gone";
    if (!(after.at(name) == entry)) return ::testing::AssertionFailure() << name << " changed";
  }
  return ::testing::AssertionSuccess();
}

std::string lastLine(const std::string& out) {
  if (out.empty()) return "";
  const std::size_t end = out.back() == '\n' ? out.size() - 1 : out.size();
  const std::size_t start = out.rfind('\n', end - 1);
  return out.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

// The binary run through bash: script sees it as "$0" and the arguments
// as "$@".
std::vector<std::string> through(const std::string& script) {
  return {"timeout", "-s", "KILL", "20", "bash", "-c", script};
}

// The bytes a run with these arguments writes to --output=FILE, in a
// scratch folder of its own.
Bytes resultOf(const Arguments& arguments, const Bytes& input = song()) {
  ScratchDir dir;
  dir.write("song.mid", input);
  Arguments all = arguments;
  all.insert(all.end(), {"--output=r.mid", "song.mid"});
  const RunOutput run = dir.run(all);
  EXPECT_EQ(run.status, 0) << run.out;
  return dir.read("r.mid");
}

const std::string divider(79, '-');

// Each option of the modes that leave the input alone, alone and together
// with the options of the conversion: a result file, a result below a
// folder, a result on standard output and the first of two variants are
// the same bytes; the input stays, nothing else is made; a dry run makes
// nothing at all.
TEST(OutputModes, EachGivesTheSameResultAndLeavesTheInput) {
  const Arguments optionSets[] = {
      {"-S7"},
      {"-S7", "-T1"},
      {"-S7", "-D3:100", "-V20:100"},
      {"-S7", "-N5:100", "-T2"},
      {"-S7", "--no-sync"},
      {"-S7", "--quiet"},
      {"-S7", "--keep-going"},
      {"-S4294967295", "--force"},
  };
  for (const Arguments& options : optionSets) {
    std::string shown;
    for (const std::string& option : options) shown += option + " ";
    SCOPED_TRACE(shown);
    const bool quiet = options.back() == "--quiet";
    const bool keepGoing = options.back() == "--keep-going";

    ScratchDir dir;
    dir.write("song.mid", song());
    const Tree before = treeOf(dir);
    Arguments file = options;
    file.insert(file.end(), {"--output=r.mid", "song.mid"});
    const RunOutput toFile = dir.run(file);
    ASSERT_EQ(toFile.status, 0) << toFile.out;
    EXPECT_TRUE(keptAll(before, treeOf(dir)));
    EXPECT_EQ(added(before, treeOf(dir)), std::vector<std::string>{"r.mid"});
    const Bytes result = dir.read("r.mid");
    EXPECT_NE(result, song());
    if (quiet) {
      EXPECT_EQ(toFile.out, "");
    } else {
      EXPECT_NE(toFile.out.find("   Original file name   :song.mid "), std::string::npos)
          << toFile.out;
      EXPECT_NE(toFile.out.find("   Dequantized file name:r.mid "), std::string::npos);
      EXPECT_EQ(lastLine(toFile.out),
                keepGoing ? std::string("<Summary> 1 converted, 0 failed") : divider);
    }

    Arguments folder = options;
    folder.insert(folder.end(), {"--output-dir", "out", "song.mid"});
    ASSERT_EQ(dir.run(folder).status, 0);
    EXPECT_EQ(dir.read("out/song.mid"), result);

    Arguments variants = options;
    variants.insert(variants.end(), {"--variants=2", "--output-dir=v", "song.mid"});
    ASSERT_EQ(dir.run(variants).status, 0);
    EXPECT_EQ(dir.read("v/song.1.mid"), result);
    EXPECT_NE(dir.read("v/song.2.mid"), result);

    Arguments stream = options;
    stream.insert(stream.end(), {"--output=-", "song.mid"});
    const RunOutput piped = dir.run(stream, through("\"$0\" \"$@\" 2>console.txt | cat"));
    ASSERT_EQ(piped.status, 0);
    EXPECT_EQ(text(piped.out), result);

    const Tree made = treeOf(dir);
    Arguments dry = options;
    dry.insert(dry.end(), {"--dry-run", "--output=r2.mid", "song.mid"});
    const RunOutput dryRun = dir.run(dry);
    EXPECT_EQ(dryRun.status, 0) << dryRun.out;
    EXPECT_EQ(treeOf(dir), made);
  }
}

// With every percentage 0 nothing is drawn: the result of --output is the
// result of the conversion in place.
TEST(OutputModes, ConvertAsInPlaceDoes) {
  ScratchDir dir;
  dir.write("song.mid", song());
  ASSERT_EQ(dir.run({"-D0:0", "-V0:0", "-N0:0", "--output=r.mid", "song.mid"}).status, 0);
  ASSERT_EQ(dir.run({"-D0:0", "-V0:0", "-N0:0", "song.mid"}).status, 0);
  EXPECT_EQ(dir.read("r.mid"), dir.read("song.mid"));
  EXPECT_EQ(dir.read("song.OLD"), song());
}

// A name as long as a folder takes (255 bytes) gets its result in every
// mode, each the same bytes, and nothing else is left; a result name longer
// than that (a variant's number added) is error 19 with a line naming it.
TEST(OutputModes, TheLongestNamesGetTheirResults) {
  const std::string stem(251, 'x');
  const std::string name = stem + ".mid";
  ScratchDir dir;
  dir.write(name, song());
  for (const Arguments& arguments :
       {Arguments{"-S7", "--output-dir=out", "--", name},
        Arguments{"-S7", "--output=one/" + name, "--", name},
        Arguments{"-S7", "--jobs=2", "--output-dir=jobs", "--", name}}) {
    const RunOutput run = dir.run(arguments);
    EXPECT_EQ(run.status, 0) << run.out;
  }
  // The sequence comes from the input's name, in every mode alike.
  const Bytes result = dir.read("out/" + name);
  EXPECT_NE(result, song());
  EXPECT_EQ(dir.read("one/" + name), result);
  EXPECT_EQ(dir.read("jobs/" + name), result);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"jobs", "one", "out", name}));
  for (const char* folder : {"out", "one", "jobs"}) {
    std::vector<std::string> inside;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file(folder)))
      inside.push_back(entry.path().filename().string());
    EXPECT_EQ(inside, std::vector<std::string>{name}) << folder;
  }

  const RunOutput variants =
      dir.run({"-S7", "--quiet", "--output-dir=v", "--variants=2", "--", name});
  EXPECT_EQ(variants.status, 19);
  EXPECT_EQ(variants.out, "v/" + stem +
                              ".1.mid: a name of more than 255 bytes; not written\n"
                              "#Error19:File was not created.\n");
  EXPECT_FALSE(dir.exists("v"));
}

// An existing result file is kept, with error 5 and a line that names it;
// --force replaces it (a link by the result, its target untouched). The
// result takes the input's permission bits, without the set-ID bits.
TEST(OutputFile, AnExistingFileIsKeptWithoutForceAndReplacedWithIt) {
  ScratchDir dir;
  dir.write("song.mid", song());
  ASSERT_EQ(::chmod(dir.file("song.mid").c_str(), 04640), 0);
  dir.write("r.mid", text("mine"));
  const Tree before = treeOf(dir);
  const RunOutput kept = dir.run({"-S7", "--output=r.mid", "song.mid"});
  EXPECT_EQ(kept.status, 5);
  EXPECT_TRUE(kept.out.ends_with(
      "r.mid: already exists; left as it is (--force replaces it)\n#Error05:Access denied.\n"))
      << kept.out;
  EXPECT_EQ(treeOf(dir), before);

  const RunOutput replaced = dir.run({"-S7", "--force", "--output=r.mid", "song.mid"});
  EXPECT_EQ(replaced.status, 0) << replaced.out;
  EXPECT_EQ(dir.read("r.mid"), resultOf({"-S7"}));
  EXPECT_EQ(dir.read("song.mid"), song());
  EXPECT_EQ(treeOf(dir).at("r.mid").mode, 0640u);
  EXPECT_EQ(namesOf(treeOf(dir)), (std::vector<std::string>{"r.mid", "song.mid"}));

  std::filesystem::create_symlink("notes.txt", dir.file("link.mid"));
  dir.write("notes.txt", text("secret"));
  ASSERT_EQ(dir.run({"-S7", "--force", "--output=link.mid", "song.mid"}).status, 0);
  EXPECT_EQ(treeOf(dir).at("link.mid").kind, 'f');
  EXPECT_EQ(dir.read("notes.txt"), text("secret"));
}

// Standard input is read once, front to back, from a pipe, and standard
// output takes the result through a pipe; the console goes to standard
// error. The bytes equal those of a file converted to a file with the same
// seed (standard input counts as the name "-", as a file named "-" does).
TEST(Pipes, StandardInputAndOutputGiveTheFileToFileBytes) {
  ScratchDir dir;
  dir.write("song.mid", song());
  dir.write("-.MID", song());
  ASSERT_EQ(dir.run({"-S7", "--output=fromfile.mid", "--", "-"}).status, 0);
  const Bytes expected = dir.read("fromfile.mid");

  const RunOutput both =
      dir.run({"-S7", "--output=-", "-"}, through("cat song.mid | \"$0\" \"$@\" 2>err.txt | cat"));
  ASSERT_EQ(both.status, 0);
  EXPECT_EQ(text(both.out), expected);
  const Bytes console = dir.read("err.txt");
  const std::string err(console.begin(), console.end());
  EXPECT_TRUE(err.starts_with(bannerText)) << err;
  EXPECT_NE(err.find("   Original file name   :(standard input) "), std::string::npos) << err;
  EXPECT_NE(err.find("   Dequantized file name:(standard output) "), std::string::npos) << err;

  const RunOutput toFile =
      dir.run({"-S7", "--output=piped.mid", "-"}, through("cat song.mid | \"$0\" \"$@\""));
  ASSERT_EQ(toFile.status, 0) << toFile.out;
  EXPECT_EQ(dir.read("piped.mid"), expected);

  const RunOutput fromFile =
      dir.run({"-S7", "--output", "-", "song.mid"}, through("\"$0\" \"$@\" 2>/dev/null | cat"));
  EXPECT_EQ(text(fromFile.out), resultOf({"-S7"}));
  EXPECT_EQ(dir.read("song.mid"), song());
  EXPECT_FALSE(dir.exists("HUM.TMP"));

  // A file that ends inside its first track has sent its header down the
  // stream before the error; a result file of the same run is removed.
  Bytes cut = song();
  cut.resize(14 + 8 + 3);
  dir.write("cut.mid", cut);
  dir.run({"-S7", "--output=-", "cut.mid"}, through("\"$0\" \"$@\" 2>err.txt | cat >out.bin"));
  EXPECT_EQ(dir.read("out.bin"), Bytes(cut.begin(), cut.begin() + 14));
  EXPECT_EQ(dir.run({"-S7", "--output=cut.out.mid", "cut.mid"}).status, 15);
  EXPECT_FALSE(dir.exists("cut.out.mid"));

  // What is not a MIDI file stops with its error before a byte of result.
  const RunOutput junk = dir.run(
      {"--output=-", "-"}, through("yes hello | head -c 400 | \"$0\" \"$@\" 2>err.txt | wc -c"));
  EXPECT_EQ(junk.out, "0\n");
  const Bytes junkConsole = dir.read("err.txt");
  EXPECT_TRUE(std::string(junkConsole.begin(), junkConsole.end())
                  .ends_with("#Error08:Not Standard MIDI file.\n"));
  EXPECT_FALSE(dir.exists("HUM.TMP"));
}

// Variant v of -Sseed draws as a run with -S(seed+v-1) does, modulo 2^32;
// every variant differs from the others.
TEST(Variants, EqualSeparateRunsWithTheDocumentedSeeds) {
  ScratchDir dir;
  dir.write("song.mid", song());
  const RunOutput run = dir.run({"-S7", "--variants=3", "--output-dir=v", "song.mid"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(namesOf(treeOf(dir)), (std::vector<std::string>{"song.mid", "v", "v/song.1.mid",
                                                            "v/song.2.mid", "v/song.3.mid"}));
  EXPECT_EQ(dir.read("v/song.1.mid"), resultOf({"-S7"}));
  EXPECT_EQ(dir.read("v/song.2.mid"), resultOf({"-S8"}));
  EXPECT_EQ(dir.read("v/song.3.mid"), resultOf({"-S9"}));
  EXPECT_NE(dir.read("v/song.1.mid"), dir.read("v/song.2.mid"));
  EXPECT_NE(dir.read("v/song.2.mid"), dir.read("v/song.3.mid"));

  ASSERT_EQ(dir.run({"-S4294967295", "--variants=2", "--output=w.mid", "song.mid"}).status, 0);
  EXPECT_EQ(dir.read("w.1.mid"), resultOf({"-S4294967295"}));
  EXPECT_EQ(dir.read("w.2.mid"), resultOf({"-S0"}));
  // A name without an extension takes the number at its end.
  ASSERT_EQ(dir.run({"-S7", "--variants=1", "--output=plain", "song.mid"}).status, 0);
  EXPECT_EQ(dir.read("plain.1"), resultOf({"-S7"}));
}

// A result depends on its input's name as given and the seed, not on the
// other files of the run or their order; two inputs of the same bytes
// draw different sequences.
TEST(Seeds, AResultDependsOnNoOtherFileOfTheRun) {
  ScratchDir dir;
  dir.write("a.mid", song());
  dir.write("b.mid", song());
  ASSERT_EQ(dir.run({"-S7", "--output-dir=out", "a.mid", "b.mid"}).status, 0);
  ASSERT_EQ(dir.run({"-S7", "--output-dir=alone", "b.mid"}).status, 0);
  ASSERT_EQ(dir.run({"-S7", "--output-dir=reversed", "b.mid", "a.mid"}).status, 0);
  EXPECT_EQ(dir.read("out/b.mid"), dir.read("alone/b.mid"));
  EXPECT_EQ(dir.read("out/a.mid"), dir.read("reversed/a.mid"));
  EXPECT_NE(dir.read("out/a.mid"), dir.read("out/b.mid"));
  // In place, one sequence still serves the whole run.
  ASSERT_EQ(dir.run({"-S7", "a.mid", "b.mid"}).status, 0);
  EXPECT_NE(dir.read("a.mid"), dir.read("out/a.mid"));
}

// An input's path is kept below the folder, without its leading "/" and
// its "." and ".." parts; missing folders are made.
TEST(OutputDir, KeepsTheInputPathBelowTheFolder) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.path() / "music/x");
  std::filesystem::create_directories(dir.path() / "music/y");
  std::filesystem::create_directories(dir.path() / "up/here");
  for (const char* name : {"music/x/a.mid", "music/y/a.mid", "up/b.mid", "c.MID"})
    dir.write(name, song());
  const Tree before = treeOf(dir);
  const std::string absolute = dir.file("up/b.mid");
  const RunOutput run = dir.run(
      {"-S1", "--output-dir=o/deep/", "music/x/a.mid", "./music/y/a.mid", "c", "up/here/../b.mid"});
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_EQ(dir.run({"-S1", "--output-dir=abs", absolute}).status, 0);
  EXPECT_TRUE(keptAll(before, treeOf(dir)));
  std::vector<std::string> files;
  for (const auto& [name, entry] : treeOf(dir))
    if (entry.kind == 'f' && !before.count(name)) files.push_back(name);
  EXPECT_EQ(files,
            (std::vector<std::string>{"abs" + absolute, "o/deep/c.MID", "o/deep/music/x/a.mid",
                                      "o/deep/music/y/a.mid", "o/deep/up/b.mid"}));
  // Two inputs of the same bytes under two names draw two sequences.
  EXPECT_NE(dir.read("o/deep/music/x/a.mid"), dir.read("o/deep/music/y/a.mid"));
}

// Two inputs that would write one result: the second stops with error 5
// and a line naming the result, which keeps the first one's bytes, with
// --force too.
TEST(OutputDir, TwoInputsThatWouldShareOneResultStopTheSecond) {
  for (const Arguments& inputs : {Arguments{"a.mid", "./a.mid"}, Arguments{"a.mid", "x/../a.mid"},
                                  Arguments{"--force", "a.mid", "a.mid"}}) {
    ScratchDir dir;
    dir.write("a.mid", song());
    std::filesystem::create_directory(dir.path() / "x");
    Arguments arguments = {"-S3", "--output-dir=out"};
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    const RunOutput run = dir.run(arguments);
    EXPECT_EQ(run.status, 5) << run.out;
    EXPECT_TRUE(run.out.ends_with(
        "out/a.mid: the result of an input before in this run; not written again\n"
        "#Error05:Access denied.\n"))
        << run.out;
    ScratchDir alone;
    alone.write("a.mid", song());
    ASSERT_EQ(alone.run({"-S3", "--output-dir=out", "a.mid"}).status, 0);
    EXPECT_EQ(dir.read("out/a.mid"), alone.read("out/a.mid"));
    EXPECT_EQ(namesOf(treeOf(dir)), (std::vector<std::string>{"a.mid", "out", "out/a.mid", "x"}));
  }
  // A result of this run is no input of it.
  ScratchDir dir;
  dir.write("a.mid", song());
  const RunOutput again = dir.run({"--output-dir=out", "a.mid", "out/a.mid"});
  EXPECT_EQ(again.status, 5);
  EXPECT_NE(again.out.find("out/a.mid: the same file as one this run already converted or wrote"),
            std::string::npos)
      << again.out;
}

// With --force a result replaces what stands under its name, but never an
// input of the run, whether it was converted before it or comes later, nor
// a result the run wrote under another path (a folder linked into the
// results' folder): error 5, with a line naming it, and that file keeps its
// bytes. Any number of jobs stops there alike.
TEST(OutputDir, ForceReplacesNoInputAndNoResultOfTheRun) {
  const Bytes theirs = song() + text("theirs");
  const struct {
    std::string what;
    Arguments inputs;
    std::string kept;
    std::string line;
    bool withJobs;
  } rows[] = {
      {"an input converted before",
       {"out/a.mid", "a.mid"},
       "out/a.mid",
       "out/a.mid: an input of this run; left as it is, nothing written",
       true},
      {"an input still to come",
       {"a.mid", "out/a.mid"},
       "out/a.mid",
       "out/a.mid: an input of this run; left as it is, nothing written",
       true},
      {"an input under another name",
       {"a.mid", "linked.mid"},
       "out/a.mid",
       "out/a.mid: an input of this run; left as it is, nothing written",
       true},
      {"a result under another path",
       {"a.mid", "sub/a.mid"},
       "out/a.mid",
       "out/sub/a.mid: the result of an input before in this run; not written again",
       false},
  };
  for (const auto& row : rows) {
    for (const char* jobs : {"", "--jobs=1", "--jobs=4"}) {
      if (*jobs != '\0' && !row.withJobs) continue;
      SCOPED_TRACE(row.what + " " + jobs);
      ScratchDir dir;
      dir.write("a.mid", song());
      std::filesystem::create_directories(dir.path() / "out");
      std::filesystem::create_directories(dir.path() / "sub");
      dir.write("sub/a.mid", song());
      if (row.what == "a result under another path") {
        std::filesystem::create_directory_symlink(".", dir.path() / "out/sub");
      } else {
        dir.write("out/a.mid", theirs);
        std::filesystem::create_hard_link(dir.path() / "out/a.mid", dir.path() / "linked.mid");
      }
      // What stood there, or else the first result, as a run of it alone
      // writes it.
      Bytes keptBefore;
      if (dir.exists(row.kept)) {
        keptBefore = dir.read(row.kept);
      } else {
        ScratchDir alone;
        alone.write("a.mid", song());
        ASSERT_EQ(alone.run({"-S3", "--output-dir=out", "a.mid"}).status, 0);
        keptBefore = alone.read(row.kept);
      }
      Arguments arguments = {"-S3", "--force", "--output-dir=out"};
      if (*jobs != '\0') arguments.push_back(jobs);
      arguments.insert(arguments.end(), row.inputs.begin(), row.inputs.end());
      const RunOutput run = dir.run(arguments);
      EXPECT_EQ(run.status, 5) << run.out;
      EXPECT_NE(run.out.find(row.line + "\n#Error05:Access denied.\n"), std::string::npos)
          << run.out;
      EXPECT_EQ(dir.read(row.kept), keptBefore);
      for (const auto& [name, entry] : treeOf(dir))
        EXPECT_EQ(name.find(".hum-"), std::string::npos) << name;
    }
  }
}

// A batch that goes on: good files, a text file named .mid, a truncated
// file and a file that may not be written. Each bad file is left as it
// was, with nothing of it left behind; the good ones are converted; the
// summary names each failed file with its line, and the status is that of
// the first failure.
TEST(KeepGoing, OverAFolderConvertsTheGoodFilesAndLeavesTheRest) {
  const Bytes good = song();
  const Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "in place" : "--output-dir");
    // Root writes a read-only file: that row needs an unprivileged user.
    const bool root = ::geteuid() == 0;
    if (inPlace && root && !canRunAsNobody()) continue;
    ScratchDir dir;
    ::chmod(dir.path().c_str(), 0777);
    std::filesystem::create_directory(dir.path() / "music");
    ::chmod((dir.path() / "music").c_str(), 0777);
    dir.write("music/a.mid", good);
    dir.write("music/text.mid", text(std::string(300, 'x') + " just some words\n"));
    dir.write("music/b.mid", good);
    dir.write("music/trunc.mid", truncated);
    dir.write("music/ro.mid", good);
    for (const char* name : {"a.mid", "text.mid", "b.mid", "trunc.mid"})
      ::chmod(dir.file(std::string("music/") + name).c_str(), 0666);
    ::chmod(dir.file("music/ro.mid").c_str(), 0444);
    const Tree before = treeOf(dir);
    Arguments arguments = {"-S5", "--keep-going"};
    if (!inPlace) arguments.push_back("--output-dir=out");
    for (const char* name : {"a.mid", "text.mid", "b.mid", "trunc.mid", "ro.mid"})
      arguments.push_back(std::string("music/") + name);
    std::vector<std::string> prefix = {"bash", "-c", "exec \"$0\" \"$@\""};
    if (inPlace && root) prefix.insert(prefix.begin(), asNobody.begin(), asNobody.end());
    const RunOutput run = dir.run(arguments, prefix);
    EXPECT_EQ(run.status, 8) << run.out;
    const std::string summary = inPlace ? "<Summary> 2 converted, 3 failed\n"
                                          "   music/text.mid: #Error08:Not Standard MIDI file.\n"
                                          "   music/trunc.mid: #Error15:Unexpected end of file.\n"
                                          "   music/ro.mid: #Error05:Access denied.\n"
                                        : "<Summary> 3 converted, 2 failed\n"
                                          "   music/text.mid: #Error08:Not Standard MIDI file.\n"
                                          "   music/trunc.mid: #Error15:Unexpected end of file.\n";
    EXPECT_TRUE(run.out.ends_with(summary)) << run.out;
    EXPECT_NE(run.out.find("#Error08:Not Standard MIDI file.\n" + divider + "\n<Header>"),
              std::string::npos)
        << "the run goes on after the error line";
    const Tree after = treeOf(dir);
    for (const char* bad : {"music/text.mid", "music/trunc.mid"})
      EXPECT_TRUE(after.at(bad) == before.at(bad)) << bad;
    std::vector<std::string> expected;
    if (inPlace) {
      EXPECT_TRUE(after.at("music/ro.mid") == before.at("music/ro.mid"));
      expected = {"music/a.OLD", "music/b.OLD"};
      EXPECT_EQ(dir.read("music/a.OLD"), good);
    } else {
      EXPECT_TRUE(keptAll(before, after));
      expected = {"out", "out/music", "out/music/a.mid", "out/music/b.mid", "out/music/ro.mid"};
    }
    EXPECT_EQ(added(before, after), expected);
  }
  // Without --keep-going the first bad file ends the run.
  ScratchDir dir;
  dir.write("a.mid", text(std::string(300, 'x')));
  dir.write("b.mid", good);
  EXPECT_EQ(dir.run({"--output-dir=out", "a.mid", "b.mid"}).status, 8);
  EXPECT_FALSE(dir.exists("out/b.mid"));
}

std::string withoutTimes(const std::string& out) {
  return std::regex_replace(out, std::regex("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d"), "TIME");
}

// A dry run makes every check and prints the whole console text of the
// real run, and writes, makes and renames nothing.
TEST(DryRun, WritesNothingAndPrintsTheTextOfTheRealRun) {
  const Arguments modes[] = {{}, {"--output=r.mid"}, {"--output-dir=out/x"}, {"--output=-"}};
  for (const Arguments& mode : modes) {
    SCOPED_TRACE(mode.empty() ? "in place" : mode[0]);
    ScratchDir dir;
    dir.write("song.mid", song());
    const Tree before = treeOf(dir);
    Arguments dry = {"-S9", "--dry-run"};
    dry.insert(dry.end(), mode.begin(), mode.end());
    dry.push_back("song.mid");
    const std::string script = !mode.empty() && mode[0] == "--output=-"
                                   ? "\"$0\" \"$@\" 2>&1 >/dev/null | cat"
                                   : "\"$0\" \"$@\" | cat";
    const RunOutput dryRun = dir.run(dry, through(script));
    EXPECT_EQ(dryRun.status, 0);
    EXPECT_EQ(treeOf(dir), before);
    Arguments real = {"-S9"};
    real.insert(real.end(), mode.begin(), mode.end());
    real.push_back("song.mid");
    const RunOutput realRun = dir.run(real, through(script));
    EXPECT_NE(realRun.out.find("<Dequantize Information>"), std::string::npos) << realRun.out;
    EXPECT_EQ(realRun.status, 0);
    EXPECT_EQ(withoutTimes(dryRun.out), withoutTimes(realRun.out));
  }
  // Its checks stop it as they would stop the real run.
  ScratchDir dir;
  dir.write("song.mid", song());
  dir.write("song.OLD", text("old"));
  dir.write("r.mid", text("taken"));
  const Tree before = treeOf(dir);
  EXPECT_EQ(dir.run({"--dry-run", "song.mid"}).status, 21);
  EXPECT_EQ(dir.run({"--dry-run", "--output=r.mid", "song.mid"}).status, 5);
  EXPECT_EQ(dir.run({"--dry-run", "--force", "--output=r.mid", "song.mid"}).status, 0);
  EXPECT_EQ(dir.run({"--dry-run", "--force", "--output=song.mid", "song.mid"}).status, 5);
  EXPECT_EQ(dir.run({"--dry-run", "--output=x.mid", "nothing.mid"}).status, 2);
  EXPECT_EQ(treeOf(dir), before);
}

// Two inputs in place whose originals would be kept under one OLD name:
// the dry run refuses the second as the real run does, whose first
// rename took the name, and only where the first would be converted.
TEST(DryRun, MeetsTheOldNameAnEarlierInputWouldTake) {
  const Bytes good = song();
  const Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  struct Row {
    const char* what;
    Arguments arguments;
    Bytes first;
    int status;
  };
  const Row rows[] = {
      {"two names of one OLD name", {"a.mid", "a.MID"}, good, 21},
      {"two names with jobs", {"--jobs=2", "a.mid", "a.MID"}, good, 21},
      {"one name twice", {"a.mid", "a.mid"}, good, 21},
      {"a first input that fails", {"--keep-going", "a.mid", "a.MID"}, truncated, 15},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const bool dry : {true, false}) {
      ScratchDir dir;
      dir.write("a.mid", row.first);
      dir.write("a.MID", good);
      const Tree before = treeOf(dir);
      Arguments arguments = {"-S1", "--quiet"};
      if (dry) arguments.push_back("--dry-run");
      arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
      const RunOutput run = dir.run(arguments);
      EXPECT_EQ(run.status, row.status) << (dry ? "dry run\n" : "real run\n") << run.out;
      if (dry) {
        EXPECT_EQ(treeOf(dir), before);
      }
    }
  }
}

// --quiet leaves out the banner, the track lines and the information
// block; error lines and the summary stay. NO_COLOR (any value) and
// TERM=dumb leave the colour out of the banner.
TEST(Console, QuietRunsAndABannerWithoutColour) {
  ScratchDir dir;
  dir.write("song.mid", song());
  dir.write("bad.mid", text(std::string(300, 'x')));
  EXPECT_EQ(dir.run({"--quiet", "--output=r.mid", "song.mid"}).out, "");
  EXPECT_EQ(dir.run({"--quiet", "song.mid"}).out, "");
  EXPECT_EQ(dir.run({"--quiet", "bad.mid"}).out, "#Error08:Not Standard MIDI file.\n");
  EXPECT_EQ(dir.run({"--quiet", "--keep-going", "--output-dir=o", "bad.mid", "song.OLD"}).out,
            "#Error08:Not Standard MIDI file.\n#Error17:File extention must be \"MID\".\n"
            "<Summary> 0 converted, 2 failed\n"
            "   bad.mid: #Error08:Not Standard MIDI file.\n"
            "   song.OLD: #Error17:File extention must be \"MID\".\n");
  EXPECT_EQ(dir.run({"--quiet", "-Vx"}).out, "#Error20:Parameter is wrong.\n");

  const std::string plain =
      " HUM  Dequantizer for Standard MIDI file ver 0.75\n"
      "Free software under the MIT License; no warranty.\n";
  const struct {
    std::vector<std::string> environment;
    std::string banner;
  } rows[] = {
      {{"NO_COLOR=1"}, plain},
      {{"NO_COLOR="}, plain},
      {{"TERM=dumb"}, plain},
      {{"TERM=xterm"}, std::string(bannerText)},
      {{"-u", "NO_COLOR", "TERM=vt100"}, std::string(bannerText)},
  };
  for (const auto& row : rows) {
    std::vector<std::string> prefix = {"env", "-u", "NO_COLOR"};
    prefix.insert(prefix.end(), row.environment.begin(), row.environment.end());
    const RunOutput run = dir.run({"bad.mid"}, prefix);
    EXPECT_EQ(run.out, row.banner + divider + "\n<Header>\n#Error08:Not Standard MIDI file.\n")
        << row.environment[0];
  }
}

// Options that cannot go together, or a value they cannot take: error
// 20 after the banner, nothing touched.
TEST(OptionErrors, StopWithError20AndTouchNothing) {
  const Arguments rows[] = {
      {"--output"},
      {"song.mid", "--output"},
      {"--output=", "song.mid"},
      {"--output-dir=", "song.mid"},
      {"--output=a.mid", "--output-dir=o", "song.mid"},
      {"--output=a.mid", "song.mid", "other.mid"},
      {"--output=a.mid", "-", "song.mid"},
      {"-"},
      {"--output-dir=o", "-"},
      {"--variants=2", "song.mid"},
      {"--variants=0", "--output-dir=o", "song.mid"},
      {"--variants=10000", "--output-dir=o", "song.mid"},
      {"--variants=x", "--output-dir=o", "song.mid"},
      {"--variants", "--output-dir=o", "song.mid"},
      {"--variants=2", "--output=-", "song.mid"},
      {"--variants=2", "--output=a.mid", "-"},
      {"--force", "song.mid"},
      {"--quiet=1", "song.mid"},
      {"--dry-run=yes", "song.mid"},
      {"--keepgoing", "song.mid"},
      {"--output=a.mid"},
      {"--output=out/", "song.mid"},
      {"--output=out/..", "song.mid"},
      {"--output=.", "song.mid"},
  };
  for (const Arguments& row : rows) {
    std::string shown;
    for (const std::string& argument : row) shown += argument + " ";
    SCOPED_TRACE(shown);
    ScratchDir dir;
    dir.write("song.mid", song());
    dir.write("other.mid", song());
    const Tree before = treeOf(dir);
    // With --output=- the console is standard error.
    const RunOutput run = dir.run(row, through("echo x | \"$0\" \"$@\" 2>&1"));
    EXPECT_EQ(run.status, 20);
    EXPECT_EQ(run.out, std::string(bannerText) + "#Error20:Parameter is wrong.\n");
    EXPECT_EQ(treeOf(dir), before);
  }
}

// A run of a new mode that fails leaves the input and every other file as
// they were, and nothing of its own.
TEST(Failures, LeaveTheInputAndEveryFileAsTheyWere) {
  const Bytes good = song();
  const struct {
    std::string what;
    std::function<void(const ScratchDir&)> arrange;
    Arguments arguments;
    int status;
    std::string last;
  } rows[] = {
      {"a truncated input",
       [&](const ScratchDir& dir) {
         dir.write("song.mid", Bytes(good.begin(), good.begin() + 100));
       },
       {"--output=r.mid", "song.mid"},
       15,
       "#Error15:Unexpected end of file."},
      {"a folder of the result is a file",
       [](const ScratchDir& dir) { dir.write("plain", text("a file")); },
       {"--output=plain/r.mid", "song.mid"},
       3,
       "#Error03:Path not found."},
      {"a folder of the result may not be made",
       [](const ScratchDir& dir) { dir.write("plain", text("a file")); },
       {"--output-dir=plain/deeper", "song.mid"},
       3,
       "#Error03:Path not found."},
      {"the result is the input itself",
       nullptr,
       {"--force", "--output=song.mid", "song.mid"},
       5,
       "#Error05:Access denied."},
      {"the result is the input, through the folder",
       nullptr,
       {"--force", "--output-dir=.", "song.mid"},
       5,
       "#Error05:Access denied."},
      {"the result is a folder",
       [](const ScratchDir& dir) { std::filesystem::create_directory(dir.path() / "r.mid"); },
       {"--force", "--output=r.mid", "song.mid"},
       5,
       "#Error05:Access denied."},
      {"the input is missing",
       nullptr,
       {"--output=r.mid", "gone.mid"},
       2,
       "#Error02:File not found."},
      {"a truncated input into folders the run makes",
       [&](const ScratchDir& dir) {
         dir.write("song.mid", Bytes(good.begin(), good.begin() + 100));
         std::filesystem::create_directory(dir.path() / "out");
       },
       {"--output-dir=out/new/deeper", "song.mid"},
       15,
       "#Error15:Unexpected end of file."},
      {"a missing input into folders the run makes",
       nullptr,
       {"--output=made/r.mid", "gone.mid"},
       2,
       "#Error02:File not found."},
      {"the input's name is refused",
       nullptr,
       {"--output=r.mid", "song.txt"},
       17,
       "#Error17:File extention must be \"MID\"."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    dir.write("song.mid", good);
    dir.write("song.txt", good);
    if (row.arrange) row.arrange(dir);
    const Tree before = treeOf(dir);
    const RunOutput run = dir.run(row.arguments);
    EXPECT_EQ(run.status, row.status) << run.out;
    EXPECT_TRUE(run.out.ends_with(row.last + "\n")) << run.out;
    EXPECT_EQ(treeOf(dir), before);
  }
}

// Standard input that reads a file the run writes to: the console's file,
// which --output=- would read back without end, or the result --force
// would replace. Refused with error 5, every file left as it was. (A run
// that read its own output back would stop at the size limit.)
TEST(Pipes, StandardInputFromAFileTheRunWritesIsRefused) {
  const struct {
    std::string what;
    Arguments arguments;
    std::string redirections;
  } rows[] = {
      {"the result stream appends to it", {"--output=-", "-"}, "<song.mid >>song.mid 2>/dev/null"},
      {"the result stream writes over it",
       {"--output=-", "-"},
       "<song.mid 1<>song.mid 2>/dev/null"},
      {"the console appends to it", {"--output=r.mid", "-"}, "<song.mid >>song.mid 2>/dev/null"},
      {"it is the result, with --force", {"--force", "--output=song.mid", "-"}, "<song.mid"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    dir.write("song.mid", song());
    const Tree before = treeOf(dir);
    Arguments arguments = {"-S1"};
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    const RunOutput run =
        dir.run(arguments, through("ulimit -f 4096; exec \"$0\" \"$@\" " + row.redirections));
    EXPECT_EQ(run.status, 5) << run.out;
    EXPECT_EQ(treeOf(dir), before);
  }
}

// A track too long for memory goes through HUM.TMP on its way to standard
// output; where the file behind standard input or output is HUM.TMP itself,
// the run refuses it (error 14) and leaves the input as it was.
TEST(Pipes, AStreamOnTheTemporaryFileIsRefused) {
  const Bytes longSong =
      smfFile(1, 480, {hex("00 90 3C 40") + meta(0, 0x7F, Bytes(300000, 0x22)) + endOfTrack()});
  const struct {
    std::string what;
    Arguments arguments;
    std::string redirections;
  } rows[] = {
      {"standard input reads it", {"--output=-", "-"}, "<HUM.TMP >out.mid"},
      {"standard output writes to it", {"--output=-", "long.mid"}, ">>HUM.TMP"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    dir.write("HUM.TMP", longSong);
    dir.write("long.mid", longSong);
    Arguments arguments = {"-S1"};
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    const RunOutput run = dir.run(arguments, through("exec \"$0\" \"$@\" " + row.redirections));
    EXPECT_EQ(run.status, 14) << run.out;
    EXPECT_EQ(dir.read("long.mid"), longSong);
    if (row.redirections.starts_with("<")) {
      EXPECT_EQ(dir.read("HUM.TMP"), longSong);
    }
  }
}

// The hostile rows of the input's result name, for the names of the new
// modes: the result file (in the current folder and below --output-dir),
// the run's own work file next to it and the file of its tracks. The work
// names hold the process id: the shell that arranges a row knows it as $$
// and then becomes the run. What stood before the run is copied aside
// (cp -a) just before it starts.
struct HostileName {
  std::string what;
  // Shell commands, with $R for the result, $W for the work file and $T
  // for the file of its tracks.
  std::string arrange;
  bool force = false;
  int status;
  // The start of the last line; empty when nothing reaches the console.
  std::string last;
  bool converted = false;
  bool needsRoot = false;
  // The run is an unprivileged user's.
  bool nobody = false;
};

TEST(HostileNames, EveryCaseKeepsEveryFileAndTheConsoleOutOfThem) {
  const std::string denied = "#Error05:Access denied.";
  const std::vector<HostileName> rows = {
      {"the result links to a private file", "echo secret >notes.txt; ln -s notes.txt $R", false, 5,
       denied},
      {"the result links to a private file, --force", "echo secret >notes.txt; ln -s notes.txt $R",
       true, 0, divider, true},
      {"the result is a dangling link", "ln -s elsewhere $R", false, 5, denied},
      {"the result is a FIFO", "mkfifo $R", false, 5, denied},
      {"the result is a FIFO, --force", "mkfifo $R", true, 0, divider, true},
      // The numbers of /dev/null.
      {"the result is a device, --force", "mknod $R c 1 3", true, 5, denied, false, true},
      {"the result is held by another process",
       "touch $R; (flock $R sleep 2 >/dev/null 2>&1 &); sleep 0.3", false, 5, denied},
      {"the result is held by another process, --force",
       "touch $R; (flock $R sleep 2 >/dev/null 2>&1 &); sleep 0.3", true, 0, divider, true},
      {"the work file links to a private file", "echo secret >notes.txt; ln -s $PWD/notes.txt $W",
       false, 5, denied},
      {"the work file is a FIFO", "mkfifo $W", false, 5, denied},
      {"the work file is a stale one", "echo stale >$W", true, 5, denied},
      // The tracks go straight into the work file: whatever stands under
      // the name of a tracks file is never opened, and left alone.
      {"the tracks file links to a private file", "echo secret >notes.txt; ln -s $PWD/notes.txt $T",
       false, 0, divider, true},
      {"the tracks file is a FIFO", "mkfifo $T", false, 0, divider, true},
      {"the tracks file is another user's", "echo theirs >$T; chown 65534:65534 $T", false, 0,
       divider, true, true},
      {"the console is appended to the result", "echo mine >$R; exec >>$R", false, 5, ""},
      {"the console is appended to the result, --force", "echo mine >$R; exec >>$R", true, 0, "",
       true},
      {"the input is a FIFO", "rm song.mid; mkfifo song.mid", false, 5, denied},
      {"the input links to a device", "rm song.mid; ln -s /dev/zero song.mid", false, 5, denied},
      {"the input is held by another process",
       "(flock song.mid sleep 2 >/dev/null 2>&1 &); sleep 0.3", false, 5, denied},
      {"the input is another user's, read-only to the run",
       "chmod 1777 . $(dirname $R); chmod 444 song.mid", false, 0, divider, true, true, true},
      {"the result is another user's, in a shared folder",
       "chmod 1777 . $(dirname $R); echo theirs >$R; chmod 666 $R", true, EPERM,
       "Runtime error 001 at renaming ", false, true, true},
  };
  for (const bool inFolder : {false, true}) {
    for (const HostileName& row : rows) {
      SCOPED_TRACE(row.what + (inFolder ? " (--output-dir)" : " (--output)"));
      if (row.needsRoot && ::geteuid() != 0) continue;
      if (row.nobody && !canRunAsNobody()) {
        std::printf("skipped, no unprivileged user can run the binary: %s\n", row.what.c_str());
        continue;
      }
      ScratchDir dir;
      ScratchDir copy;
      dir.write("song.mid", song());
      const std::string result = inFolder ? "out/song.mid" : "r.mid";
      const std::string work = inFolder ? "out/.song.mid.hum-$$" : ".r.mid.hum-$$";
      if (inFolder) std::filesystem::create_directory(dir.path() / "out");
      Arguments arguments = {"-S1"};
      if (row.force) arguments.push_back("--force");
      arguments.push_back(inFolder ? "--output-dir=out" : "--output=r.mid");
      arguments.push_back("song.mid");
      std::string script = "R=" + result + "; W=" + work + "; T=" + work + ".tracks; " +
                           row.arrange + "; cp -a . '" + copy.path().string() + "/' || exit 99; ";
      if (row.nobody) {
        script += "exec";
        for (const std::string& word : asNobody) script += " " + word;
        script += " \"$0\" \"$@\"";
      } else {
        script += "exec \"$0\" \"$@\"";
      }
      const RunOutput run = dir.run(arguments, through(script));
      ASSERT_NE(run.status, 99);
      EXPECT_EQ(run.status, row.status) << run.out;
      if (row.last.empty()) {
        EXPECT_EQ(run.out, "");
      } else {
        EXPECT_TRUE(lastLine(run.out).starts_with(row.last)) << run.out;
      }
      const Tree before = treeOf(copy);
      const Tree after = treeOf(dir);
      for (const auto& [name, entry] : before) {
        SCOPED_TRACE(name);
        if (row.converted && name == result) {
          ASSERT_TRUE(after.count(name));
          EXPECT_EQ(after.at(name).kind, 'f');
          EXPECT_EQ(after.at(name).bytes, resultOf({"-S1"}));
          continue;
        }
        ASSERT_TRUE(after.count(name)) << "gone";
        EXPECT_TRUE(after.at(name) == entry) << "changed";
      }
      for (const auto& [name, entry] : after) {
        const std::string bytes(entry.bytes.begin(), entry.bytes.end());
        EXPECT_EQ(bytes.find("Dequantizer for Standard"), std::string::npos) << name;
        EXPECT_EQ(bytes.find("#Error"), std::string::npos) << name;
        EXPECT_TRUE(before.count(name) || (row.converted && name == result))
            << name << " left behind";
      }
    }
  }
}

// Runs at once onto one result: each writes a work file of its own; the
// first to rename gives the result its name, every other stops with error
// 5 and a line, and removes its work file.
TEST(HostileNames, RunsAtOnceOntoOneResultLeaveOneOfThem) {
  const Bytes original = notePairFile(3, 300 * 1024);
  const int count = 6;
  std::vector<Bytes> alone(count);
  for (int i = 0; i < count; ++i) alone[i] = resultOf({"-S" + std::to_string(50 + i)}, original);
  for (const bool inFolder : {false, true}) {
    SCOPED_TRACE(inFolder ? "--output-dir" : "--output");
    ScratchDir dir;
    dir.write("song.mid", original);
    std::vector<RunOutput> runs(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
      threads.emplace_back([&, i] {
        runs[i] = dir.run({"-S" + std::to_string(50 + i),
                           inFolder ? "--output-dir=out" : "--output=out/song.mid", "song.mid"});
      });
    for (std::thread& thread : threads) thread.join();
    int converted = -1;
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE("run " + std::to_string(i));
      if (runs[i].status == 0) {
        EXPECT_EQ(converted, -1) << "a second run converted";
        converted = i;
        continue;
      }
      EXPECT_EQ(runs[i].status, 5) << runs[i].out;
      EXPECT_EQ(lastLine(runs[i].out), "#Error05:Access denied.") << runs[i].out;
    }
    ASSERT_NE(converted, -1);
    EXPECT_EQ(dir.read("out/song.mid"), alone[static_cast<std::size_t>(converted)]);
    EXPECT_EQ(dir.read("song.mid"), original);
    EXPECT_EQ(namesOf(treeOf(dir)), (std::vector<std::string>{"out", "out/song.mid", "song.mid"}));
  }
}

}  // namespace
}  // namespace hum::testing
