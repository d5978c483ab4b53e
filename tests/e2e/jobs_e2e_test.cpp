// Several files converted at once (--jobs), through the built binary: any
// number of jobs gives the same bytes and the same console text, each
// file's text whole and in the order of the command line; a failure lets
// the files already started finish and ends the run with its status, or
// with --keep-going is counted and passed by.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "support/smf_builder.h"

namespace hum::testing {
namespace {

using Arguments = std::vector<std::string>;

// A song of its own for each number, with notes enough that two random
// sequences never give the same bytes.
Bytes songNumber(int number) {
  Bytes events = meta(0, 0x01, text("Tune " + std::to_string(number)));
  for (int i = 0; i < 60 + number; ++i)
    events = events + hex("00 90") +
             Bytes{static_cast<std::uint8_t>(40 + (i + number) % 40), 0x50} + hex("60 80") +
             Bytes{static_cast<std::uint8_t>(40 + (i + number) % 40), 0x40};
  return smfFile(1, 480, {events + endOfTrack(), hex("00 91 30 60 83 60 30 00") + endOfTrack()});
}

const Bytes cutShort =
    hex("4D 54 68 64 00 00 00 06 00 01 00 01 01 E0 4D 54 72 6B 00 00 00 40 00 90");

// The console without the times of the files, which differ between runs.
std::string withoutTimes(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)"), "TIME");
}

struct Folder {
  ScratchDir dir;
  std::vector<std::string> names;
  explicit Folder(int count, int bad = -1) {
    for (int i = 0; i < count; ++i) {
      const std::string name = "f" + std::to_string(i) + ".mid";
      dir.write(name, i == bad ? cutShort : songNumber(i));
      names.push_back(name);
    }
  }
  RunOutput run(Arguments options) const {
    for (const std::string& name : names) options.push_back(name);
    return dir.run(options);
  }
};

TEST(Jobs, AnyNumberOfJobsGivesTheSameFilesAndTheSameConsoleText) {
  for (const Arguments& mode :
       {Arguments{"-S7"}, Arguments{"-S7", "--output-dir=out", "--variants=2"}}) {
    std::vector<std::vector<Bytes>> results;
    std::vector<std::string> consoles;
    for (const char* jobs : {"--jobs=1", "--jobs=3", "--jobs=8"}) {
      SCOPED_TRACE(jobs);
      Folder folder(12);
      Arguments options = mode;
      options.push_back(jobs);
      const RunOutput run = folder.run(options);
      ASSERT_EQ(run.status, 0) << run.out;
      consoles.push_back(withoutTimes(run.out));
      std::vector<Bytes> bytes;
      for (const std::string& name : folder.names) {
        if (mode.size() == 1) {
          EXPECT_EQ(folder.dir.read(name.substr(0, name.size() - 4) + ".OLD"),
                    songNumber(std::stoi(name.substr(1))));
          bytes.push_back(folder.dir.read(name));
        } else {
          const std::string stem = "out/" + name.substr(0, name.size() - 4);
          bytes.push_back(folder.dir.read(stem + ".1.mid"));
          bytes.push_back(folder.dir.read(stem + ".2.mid"));
        }
      }
      results.push_back(bytes);
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[2], results[0]);
    EXPECT_EQ(consoles[1], consoles[0]);
    EXPECT_EQ(consoles[2], consoles[0]);
    // Each file's text whole, in the order of the command line.
    std::size_t at = 0;
    for (int i = 0; i < 12; ++i) {
      const std::size_t title = consoles[2].find("Title:Tune " + std::to_string(i) + "\n", at);
      ASSERT_NE(title, std::string::npos) << i;
      at = title;
    }
  }
}

// Of two inputs that would write one result the first keeps it with any
// number of jobs, as without them: the names are taken in the order of the
// command line before any job starts, and the second input stops with its
// line whichever job takes it.
TEST(Jobs, OfTwoInputsThatWouldShareOneResultTheFirstKeepsIt) {
  std::vector<std::string> consoles;
  std::vector<std::vector<Bytes>> results;
  for (const char* jobs : {"", "--jobs=1", "--jobs=4"}) {
    SCOPED_TRACE(jobs);
    Folder folder(6);
    Arguments options = {"-S3", "--output-dir=out", "--variants=2"};
    if (*jobs != '\0') options.push_back(jobs);
    for (const char* name : {"f0.mid", "f1.mid", "./f0.mid"}) options.push_back(name);
    const RunOutput run = folder.dir.run(options);
    EXPECT_EQ(run.status, 5) << run.out;
    EXPECT_TRUE(run.out.ends_with(
        "out/f0.1.mid: the result of an input before in this run; not written again\n"
        "#Error05:Access denied.\n"))
        << run.out;
    consoles.push_back(withoutTimes(run.out));
    results.push_back({folder.dir.read("out/f0.1.mid"), folder.dir.read("out/f0.2.mid"),
                       folder.dir.read("out/f1.1.mid"), folder.dir.read("out/f1.2.mid")});
  }
  EXPECT_EQ(consoles[1], consoles[0]);
  EXPECT_EQ(consoles[2], consoles[0]);
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(results[2], results[0]);
}

// A file's result with jobs does not depend on the files beside it, nor on
// which job takes it: each has a sequence of its own, from the seed and its
// name.
TEST(Jobs, AFileGivesTheSameResultAloneAsAmongOthers) {
  Folder all(6);
  ASSERT_EQ(all.run({"-S9", "--jobs=4"}).status, 0);
  Folder alone(6);
  ASSERT_EQ(alone.dir.run({"-S9", "--jobs=1", "f4.mid"}).status, 0);
  EXPECT_EQ(alone.dir.read("f4.mid"), all.dir.read("f4.mid"));
  // Without --jobs an in-place run keeps its one sequence for the run.
  Folder sequence(6);
  ASSERT_EQ(sequence.run({"-S9"}).status, 0);
  EXPECT_NE(sequence.dir.read("f4.mid"), all.dir.read("f4.mid"));
}

TEST(Jobs, AFailureEndsTheRunOnceTheFilesStartedAreDone) {
  Folder folder(10, 3);
  const RunOutput run = folder.run({"-S1", "--jobs=4"});
  EXPECT_EQ(run.status, 15) << run.out;
  EXPECT_NE(run.out.find("#Error15:Unexpected end of file.\n"), std::string::npos);
  EXPECT_EQ(folder.dir.read("f3.mid"), cutShort);
  for (int i = 0; i < 10; ++i) {
    const std::string name = "f" + std::to_string(i);
    SCOPED_TRACE(name);
    EXPECT_FALSE(folder.dir.exists(name + ".HUM")) << "left behind";
    // The files in front of the failure are converted; those behind it
    // are converted when they had started, or left as they were.
    if (i < 3) {
      EXPECT_TRUE(folder.dir.exists(name + ".OLD"));
    } else if (i > 3 && !folder.dir.exists(name + ".OLD")) {
      EXPECT_EQ(folder.dir.read(name + ".mid"), songNumber(i));
    }
  }
}

// Files in three folders, five in each, named folder by folder on the
// command line; jobs work in different folders where they can, which
// changes only when a result takes its name.
struct Folders {
  ScratchDir dir;
  std::vector<std::string> names;
  explicit Folders(int bad = -1) {
    for (int folder = 0; folder < 3; ++folder) {
      const std::string place(1, static_cast<char>('a' + folder));
      std::filesystem::create_directory(dir.path() / place);
      for (int i = 0; i < 5; ++i) {
        const int number = folder * 5 + i;
        names.push_back(place + "/f" + std::to_string(number) + ".mid");
        dir.write(names.back(), number == bad ? cutShort : songNumber(number));
      }
    }
  }
  RunOutput run(Arguments options) const {
    for (const std::string& name : names) options.push_back(name);
    return dir.run(options);
  }
};

// Where the text of each song stands in the console, or npos.
std::vector<std::size_t> titlesIn(const std::string& console, std::size_t count) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < count; ++i)
    at.push_back(console.find("Title:Tune " + std::to_string(i) + "\n"));
  return at;
}

TEST(Jobs, FilesInSeveralFoldersComeOutAsWithOneJob) {
  Folders one;
  const RunOutput first = one.run({"-S3", "--jobs=1"});
  Folders four;
  const RunOutput second = four.run({"-S3", "--jobs=4"});
  ASSERT_EQ(first.status, 0) << first.out;
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(withoutTimes(second.out), withoutTimes(first.out));
  for (const std::string& name : one.names) EXPECT_EQ(four.dir.read(name), one.dir.read(name));
  const std::vector<std::size_t> at = titlesIn(second.out, 15);
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << second.out;
  EXPECT_EQ(std::count(at.begin(), at.end(), std::string::npos), 0);
}

// A job in another folder may have started, and named its result, ahead of
// a failing file: its text is written out all the same, in its place.
TEST(Jobs, AFailureShowsTheTextOfEveryFileConvertedInAnyFolder) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    Folders folders(1);
    const RunOutput run = folders.run({"-S1", "--jobs=3"});
    ASSERT_EQ(run.status, 15) << run.out;
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < folders.names.size(); ++i) {
      const std::string& name = folders.names[i];
      const std::string stem = name.substr(0, name.size() - 4);
      SCOPED_TRACE(name);
      EXPECT_FALSE(folders.dir.exists(stem + ".HUM")) << "left behind";
      const std::size_t title = run.out.find("Title:Tune " + std::to_string(i) + "\n");
      if (folders.dir.exists(stem + ".OLD")) {
        EXPECT_NE(title, std::string::npos) << "converted without a text";
        shown.push_back(title);
      } else if (i != 1) {
        EXPECT_EQ(folders.dir.read(name), songNumber(static_cast<int>(i)));
        EXPECT_EQ(title, std::string::npos);
      }
    }
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << run.out;
  }
}

#ifndef HUM_SANITIZED
// A file of 65,535 empty tracks: a line for each in its text, about 900 KB.
Bytes manyTracks() {
  const Bytes track = text("MTrk") + be32(4) + endOfTrack();
  Bytes file = header(1, 65535, 96);
  file.reserve(file.size() + 65535 * track.size());
  for (int i = 0; i < 65535; ++i) file.insert(file.end(), track.begin(), track.end());
  return file;
}

// The text of a job is held only up to a bound: a long one goes out in
// parts once its turn comes, so the files with the longest texts take no
// more memory than any, with one job or four, and give the same text.
TEST(Jobs, LongTextsGoOutInPartsAndTakeNoMoreMemory) {
  const Bytes file = manyTracks();
  std::vector<std::string> consoles;
  for (const int jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    ScratchDir dir;
    Arguments options = {"-S1", "--jobs=" + std::to_string(jobs)};
    for (int i = 0; i < 4; ++i) {
      const std::string name = "t" + std::to_string(i) + ".mid";
      dir.write(name, file);
      options.push_back(name);
    }
    const RunOutput run = dir.run(options, {HUM_PEAK_MEMORY});
    ASSERT_EQ(run.status, 0) << run.out.substr(0, 2000);
    const long peakKiB = peakKiBOf(run);
    RecordProperty("peakKiB" + std::to_string(jobs), static_cast<int>(peakKiB));
    // Four MiB for the first job, one more for each further one.
    EXPECT_LE(peakKiB, (4 + (jobs - 1)) * 1024) << "KiB";
    consoles.push_back(withoutTimes(run.out.substr(0, run.out.rfind('\n', run.out.size() - 2))));
    EXPECT_GT(consoles.back().size(), 4u * 800000u);
  }
  EXPECT_EQ(consoles[1], consoles[0]);
}

// A run with --jobs holds about as much for each file of a long command
// line as a run without it (the names, what was converted: 70 to 180 bytes
// a file here): not the plans, texts and outcomes of every file, only of
// those under way. Keeping them all took 2 MiB more for 3,000 more files
// with four jobs, so about 6 MiB for the 9,000 here; now 1.2 to 2.9 MiB, and
// without jobs 0.8 to 1.3 MiB, as the heap happens to grow and, with jobs,
// as far as the jobs get ahead of the console on a busy machine (their
// texts take up to 128 KiB a job). The peaks move by half a megabyte from
// run to run, so the files are many and the bound is far from both. A dry
// run plans, converts and reports every file as a run in place does, and
// writes nothing, so the 19,200 conversions take a second or two.
TEST(Jobs, AFileNotUnderWayTakesNoMoreMemoryThanWithoutJobs) {
  const Bytes song = songNumber(3);
  long growth[2] = {0, 0};
  for (const bool jobs : {false, true}) {
    long peaks[2] = {0, 0};
    for (const int count : {300, 9300}) {
      ScratchDir dir;
      Arguments options = {"-S1", "--dry-run"};
      if (jobs) options.push_back("--jobs=4");
      for (int i = 0; i < count; ++i) {
        const std::string name = "s" + std::to_string(i) + ".mid";
        dir.write(name, song);
        options.push_back(name);
      }
      const RunOutput run = dir.run(options, {HUM_PEAK_MEMORY});
      ASSERT_EQ(run.status, 0) << run.out.substr(0, 2000);
      peaks[count == 9300 ? 1 : 0] = peakKiBOf(run);
    }
    growth[jobs ? 1 : 0] = peaks[1] - peaks[0];
  }
  RecordProperty("growthKiB", static_cast<int>(growth[0]));
  RecordProperty("growthWithJobsKiB", static_cast<int>(growth[1]));
  EXPECT_LE(growth[1], 4096) << "KiB for 9,000 more files";
}

// A job plans each variant of its input as its turn comes: with thousands
// of them under a long folder name, each further job held some 4 MiB of
// plans (31 MiB more at eight jobs than at one, for 3,000 variants of 8
// files); now a further job adds what it adds for one variant.
TEST(Jobs, AJobHoldsOneVariantsPlanAtATime) {
  const std::string folder(200, 'x');
  long peaks[2] = {0, 0};
  for (const int jobs : {1, 8}) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file(folder));
    Arguments options = {"-S1",
                         "--quiet",
                         "--dry-run",
                         "--variants=3000",
                         "--output-dir=out",
                         "--jobs=" + std::to_string(jobs)};
    for (int i = 0; i < 8; ++i) {
      const std::string name = folder + "/" + std::to_string(i) + ".mid";
      dir.write(name, songNumber(1));
      options.push_back(name);
    }
    const RunOutput run = dir.run(options, {HUM_PEAK_MEMORY});
    ASSERT_EQ(run.status, 0) << run.out.substr(0, 2000);
    peaks[jobs == 8 ? 1 : 0] = peakKiBOf(run);
  }
  RecordProperty("peakKiB1", static_cast<int>(peaks[0]));
  RecordProperty("peakKiB8", static_cast<int>(peaks[1]));
  EXPECT_LE(peaks[1] - peaks[0], 7 * 1024) << "KiB for seven more jobs";
}
#endif

TEST(Jobs, KeepGoingCountsTheFailureAndConvertsTheRest) {
  std::vector<std::string> consoles;
  for (const char* jobs : {"--jobs=1", "--jobs=5"}) {
    Folder folder(8, 5);
    const RunOutput run = folder.run({"-S1", "--keep-going", jobs});
    EXPECT_EQ(run.status, 15) << run.out;
    consoles.push_back(withoutTimes(run.out));
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(folder.dir.exists("f" + std::to_string(i) + ".OLD"), i != 5) << i;
  }
  EXPECT_EQ(consoles[1], consoles[0]);
  EXPECT_NE(consoles[0].find("7 converted, 1 failed"), std::string::npos) << consoles[0];
}

// A note-dense song of about two megabytes: its job is still under way
// long after a missing file has failed beside it.
Bytes longSong() {
  Bytes events;
  events.reserve(2'100'000);
  for (int i = 0; i < 260'000; ++i) {
    const auto key = static_cast<std::uint8_t>(40 + i % 40);
    const Bytes note = {0x00, 0x90, key, 0x64, 0x30, 0x80, key, 0x40};
    events.insert(events.end(), note.begin(), note.end());
  }
  return smfFile(0, 480, {events + endOfTrack()});
}

// No file behind a failure starts once it has failed, even while a file in
// front of it is still under way: as with one job, the files behind it
// are left as they were.
TEST(Jobs, AFailureStartsNoFileBehindIt) {
  ScratchDir dir;
  dir.write("long.mid", longSong());
  Arguments arguments = {"-S1", "--jobs=2", "long.mid", "missing.mid"};
  for (int i = 0; i < 6; ++i) {
    arguments.push_back("f" + std::to_string(i) + ".mid");
    dir.write(arguments.back(), songNumber(i));
  }
  const RunOutput run = dir.run(arguments);
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_TRUE(dir.exists("long.OLD"));
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(dir.exists("f" + std::to_string(i) + ".OLD"));
    EXPECT_EQ(dir.read("f" + std::to_string(i) + ".mid"), songNumber(i));
  }
}

// A thread the system will not give (the processes of a user are at their
// limit) leaves the files to the threads it gave; with none, the run
// converts nothing and says why. Run as a user id of its own, whose only
// process is this run, with the limit counting that process.
TEST(Jobs, ThreadsTheSystemWillNotGiveLeaveTheFilesToTheOthers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a user of its own";
#ifdef HUM_SANITIZED
  // The sanitizers' leak check at the end starts a thread of its own.
  GTEST_SKIP() << "the sanitizers need a thread of their own at the end";
#endif
  struct Row {
    int processes;
    int status;
    bool converted;
  };
  for (const Row row : {Row{1, 11, false}, Row{2, 0, true}}) {
    SCOPED_TRACE(row.processes);
    Folder folder(4);
    ASSERT_EQ(::chown(folder.dir.path().c_str(), 65533, 65533), 0);
    for (const std::string& name : folder.names)
      ASSERT_EQ(::chown(folder.dir.file(name).c_str(), 65533, 65533), 0);
    const std::string limit = "--nproc=" + std::to_string(row.processes);
    Arguments arguments = {"-S1", "--quiet", "--jobs=4"};
    arguments.insert(arguments.end(), folder.names.begin(), folder.names.end());
    const RunOutput run = folder.dir.run(arguments, {"prlimit", limit, "setpriv", "--reuid=65533",
                                                     "--regid=65533", "--clear-groups"});
    EXPECT_EQ(run.status, row.status) << run.out;
    if (!row.converted) {
      EXPECT_EQ(run.out, "Runtime error 011 at starting a job.\n");
    }
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(folder.dir.exists("f" + std::to_string(i) + ".OLD"), row.converted) << i;
  }
}

#ifndef HUM_SANITIZED
// Memory that runs out for good while jobs are under way (from the moment
// the first result has taken its name) ends the run with error 12 from
// wherever it is met, a job's thread or the first one: each file is then
// converted or left as it was, and no result a job was writing is left.
TEST(Jobs, MemoryThatRunsOutForGoodLeavesNoResultBehind) {
  ScratchDir dir;
  Arguments arguments = {"-S1", "--quiet", "--jobs=2"};
  for (int i = 0; i < 4; ++i) {
    arguments.push_back("long" + std::to_string(i) + ".mid");
    dir.write(arguments.back(), longSong());
  }
  const RunOutput run = dir.run(
      arguments, {"env", "LD_PRELOAD=" HUM_SYSCALL_SHIM, "HUM_SHIM_CALL=renameat2,renameat,rename",
                  "HUM_SHIM_NTH=2", "HUM_SHIM_STARVE=1"});
  EXPECT_EQ(run.status, 12) << run.out;
  for (const std::string& name : dir.names()) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(name.ends_with(".HUM"));
    if (name.ends_with(".mid") && !dir.exists(name.substr(0, name.size() - 4) + ".OLD")) {
      EXPECT_EQ(dir.read(name), longSong());
    }
  }
}
#endif

// A result that fails does not take away a folder that the result of
// another job is about to be written in: each FIFO is refused, and every
// song beside it in the folder they share is converted.
TEST(Jobs, AFailedResultLeavesItsFolderToTheOthersUntilTheEnd) {
  ScratchDir dir;
  Arguments arguments = {"-S1", "--quiet", "--keep-going", "--jobs=8", "--output-dir=out"};
  for (int i = 0; i < 24; ++i) {
    const std::string fifo = "f" + std::to_string(i) + ".mid";
    ASSERT_EQ(::mkfifo(dir.file(fifo).c_str(), 0600), 0);
    arguments.push_back(fifo);
    arguments.push_back("s" + std::to_string(i) + ".mid");
    dir.write(arguments.back(), songNumber(i));
  }
  const RunOutput run = dir.run(arguments);
  EXPECT_EQ(run.status, 5) << run.out;
  for (int i = 0; i < 24; ++i) {
    EXPECT_TRUE(dir.exists("out/s" + std::to_string(i) + ".mid")) << i << run.out;
    EXPECT_EQ(run.out.find("s" + std::to_string(i) + ".mid:"), std::string::npos) << run.out;
  }
}

// No more jobs run at once than the open-file limit leaves room for, and a
// job holds no more files open for many variants than for one: with a low
// limit the files are converted as with one job.
TEST(Jobs, AsManyRunAtOnceAsTheOpenFileLimitLeavesRoomFor) {
  struct Row {
    Arguments mode;
    const char* limit;
  };
  for (const Row& row :
       {Row{{"-S1"}, "--nofile=16"}, Row{{"-S1", "--output-dir=out/deeper"}, "--nofile=16"},
        Row{{"-S1", "--variants=10", "--output-dir=v"}, "--nofile=64"}}) {
    SCOPED_TRACE(row.mode.back());
    Folder folder(12);
    Arguments arguments = row.mode;
    arguments.push_back("--jobs=8");
    arguments.insert(arguments.end(), folder.names.begin(), folder.names.end());
    const RunOutput limited = folder.dir.run(arguments, {"prlimit", row.limit});
    EXPECT_EQ(limited.status, 0) << limited.out;
  }
}

// A folder made for results that all fail goes again, also where each
// job's result fails while another one's still stands in it.
TEST(Jobs, AFolderMadeForResultsThatAllFailGoesAgain) {
  ScratchDir dir;
  Arguments arguments = {"-S1", "--quiet", "--keep-going", "--jobs=8", "--output-dir=out/x"};
  for (int i = 0; i < 8; ++i) {
    arguments.push_back("long" + std::to_string(i) + ".mid");
    dir.write(arguments.back(), longSong());
  }
  // Each result stops at a megabyte, half its length: error 27.
  const RunOutput run = dir.run(arguments, {"prlimit", "--fsize=1000000"});
  EXPECT_EQ(run.status, 27) << run.out;
  EXPECT_FALSE(dir.exists("out")) << run.out;
}

// Names that lead to one file, or to results of one name, never run beside
// each other: whichever job would take them, the first name is converted
// and the second fails as it does with one job, with the same text.
TEST(Jobs, NamesOfOneFileTakeTheirTurns) {
  const std::vector<Arguments> cases = {
      {"song.mid", "hard.mid"},              // a hard link
      {"song.mid", "./song.mid"},            // the name twice
      {"song.mid", "SONG.mid", "soft.mid"},  // a link, and a second file behind it
      {"song.mid", "song.MID"},              // two files whose results share song.OLD
  };
  for (const Arguments& names : cases) {
    SCOPED_TRACE(names[1]);
    std::vector<std::string> consoles;
    std::vector<int> statuses;
    std::vector<Bytes> results;
    for (int attempt = 0; attempt < 6; ++attempt) {
      ScratchDir dir;
      dir.write("song.mid", songNumber(1));
      dir.write("song.MID", songNumber(2));
      dir.write("SONG.mid", songNumber(3));
      std::filesystem::create_hard_link(dir.path() / "song.mid", dir.path() / "hard.mid");
      std::filesystem::create_symlink("song.mid", dir.path() / "soft.mid");
      Arguments arguments = {"-S1", "--keep-going", attempt == 0 ? "--jobs=1" : "--jobs=8"};
      arguments.insert(arguments.end(), names.begin(), names.end());
      const RunOutput run = dir.run(arguments);
      statuses.push_back(run.status);
      consoles.push_back(withoutTimes(run.out));
      results.push_back(dir.read("song.mid"));
      EXPECT_TRUE(dir.exists("song.OLD"));
    }
    for (std::size_t i = 1; i < consoles.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(statuses[i], statuses[0]);
      EXPECT_EQ(consoles[i], consoles[0]);
      EXPECT_EQ(results[i], results[0]);
    }
  }
}

// An input named as the result of an input in front of it is read once
// that result is written, as with one job, which refuses it. Where it
// stands already, --force does not let that result replace it: the input
// in front fails, and the later one is converted, with any number of jobs.
TEST(Jobs, AnInputNamedAsAnEarlierResultWaitsForIt) {
  const std::vector<Arguments> cases = {
      {"--output-dir=out", "song.mid", "other.mid", "out/song.mid"},
      {"--output-dir=out", "--variants=2", "song.mid", "out/../out/song.2.mid"},
      {"--output-dir=out", "--force", "song.mid", "out/song.mid"},
  };
  for (const Arguments& options : cases) {
    SCOPED_TRACE(options.back());
    std::vector<std::string> consoles;
    std::vector<int> statuses;
    for (int attempt = 0; attempt < 4; ++attempt) {
      ScratchDir dir;
      dir.write("song.mid", songNumber(1));
      dir.write("other.mid", songNumber(2));
      std::filesystem::create_directory(dir.path() / "out");
      if (options[1] == "--force") dir.write("out/song.mid", songNumber(3));
      Arguments arguments = {"-S1", "--keep-going", attempt == 0 ? "--jobs=1" : "--jobs=4"};
      arguments.insert(arguments.end(), options.begin(), options.end());
      const RunOutput run = dir.run(arguments);
      statuses.push_back(run.status);
      consoles.push_back(withoutTimes(run.out));
      if (options[1] == "--force") {
        EXPECT_EQ(dir.read("out/song.mid"), songNumber(3));
        EXPECT_TRUE(dir.exists("out/out/song.mid")) << run.out;
      } else {
        EXPECT_FALSE(dir.exists("out/out")) << run.out;
      }
    }
    EXPECT_EQ(statuses[0], 5);
    for (std::size_t i = 1; i < consoles.size(); ++i) {
      EXPECT_EQ(statuses[i], statuses[0]);
      EXPECT_EQ(consoles[i], consoles[0]);
    }
  }
}

TEST(Jobs, TheCountIsANumberFrom1To256) {
  for (const char* wrong : {"--jobs=0", "--jobs=257", "--jobs=x", "--jobs", "--jobs="}) {
    Folder folder(1);
    const RunOutput run = folder.run({wrong});
    EXPECT_EQ(run.status, 20) << wrong;
    EXPECT_EQ(folder.dir.read("f0.mid"), songNumber(0));
  }
}

}  // namespace
}  // namespace hum::testing
