// The store of a result that cannot be rewritten, on the real disk: its
// long tracks wait in HUM.TMP. Whatever stands under that name and is not
// this run's to use is refused with error 14 and left as it was; a stale
// one of this user is reused and deleted; two conversions at once in one
// directory never mix their tracks; and the result is the one the store
// of a result that can be rewritten gives.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "dequantizer/pass.h"
#include "dequantizer/random.h"
#include "files/files.h"
#include "platform/console.h"
#include "report/report.h"
#include "smf/conversion.h"
#include "support/memory_platform.h"
#include "support/scratch.h"
#include "support/smf_builder.h"
#include "vocabulary/stop.h"

namespace hum::testing {
namespace {

// Two tracks longer than a track held in memory.
Bytes longTracks() {
  return notePairFile(2, 200 * 1024);
}

// The conversion pass over files in a scratch directory on the real disk,
// the way a run opens them: the input read, the result made new beside
// it, the tracks through the store of a result that can be rewritten or
// of one that cannot, which then deletes HUM.TMP.
struct PassOnDisk {
  StringConsole sink;
  platform::Console console{sink};
  report::ConsoleReport report{console};
  std::unique_ptr<smf::ConversionState> state = std::make_unique<smf::ConversionState>();

  // The exit status the conversion stopped with, or 0.
  int run(const ScratchDir& dir, bool rewritable, const std::string& input = "in.mid",
          const std::string& result = "in.HUM") {
    platform::FileSystem& fs = platform::posixFileSystem();
    DequantizeSettings settings;
    dequantizer::RandomSource random{5};
    dequantizer::ConversionResult conversion;
    try {
      files::Directories directories(fs);
      const files::OpenFile in = files::openInput(fs, directories, dir.file(input), {});
      const files::OpenFile work = files::createResult(fs, directories, dir.file(result));
      files::FileSource source(in);
      files::FileSink resultSink(work);
      const auto tracks = files::makeTrackStore(rewritable, fs, directories, dir.file("HUM.TMP"),
                                                in, work, resultSink);
      smf::resetConversion(*state, source, *tracks, resultSink);
      dequantizer::runConversionPass(*state, report, settings, random, conversion);
      smf::flush(state->result);
      tracks->remove();
    } catch (const Failure& failure) {
      report.failure(failure);
      console.flush();
      return failure.exitStatus();
    }
    console.flush();
    return 0;
  }
};

// What stands under a name: its kind, bytes, owner, mode and link target.
std::string describe(const ScratchDir& dir, const std::string& name) {
  struct stat info {};
  if (::lstat(dir.file(name).c_str(), &info) != 0) return "nothing";
  std::string what = std::to_string(info.st_mode) + " " + std::to_string(info.st_uid) + " ";
  if (S_ISLNK(info.st_mode)) return what + std::filesystem::read_symlink(dir.file(name)).string();
  if (S_ISREG(info.st_mode)) {
    const Bytes bytes = dir.read(name);
    return what + std::string(bytes.begin(), bytes.end());
  }
  return what;
}

const std::string refused = std::string(bannerText) + "#Error14:Temporary file write error.\n";

TEST(TemporaryFileOnDisk, WhatIsNotThisRunsToUseIsRefusedWith14AndLeftAsItWas) {
  struct Row {
    const char* what;
    std::function<void(const ScratchDir&)> arrange;
    bool needsRoot = false;
  };
  const auto link = [](const ScratchDir& dir, const char* target) {
    std::filesystem::create_symlink(target, dir.file("HUM.TMP"));
  };
  const Row rows[] = {
      {"a directory", [](const ScratchDir& dir) { ::mkdir(dir.file("HUM.TMP").c_str(), 0755); }},
      {"a FIFO", [](const ScratchDir& dir) { ::mkfifo(dir.file("HUM.TMP").c_str(), 0644); }},
      {"a link to a private file", [&](const ScratchDir& dir) { link(dir, "notes.txt"); }},
      {"a dangling link", [&](const ScratchDir& dir) { link(dir, "elsewhere"); }},
      {"a link to /dev/null", [&](const ScratchDir& dir) { link(dir, "/dev/null"); }},
      {"a hard link to another file",
       [](const ScratchDir& dir) {
         std::filesystem::create_hard_link(dir.file("notes.txt"), dir.file("HUM.TMP"));
       }},
      {"the input under another name",
       [](const ScratchDir& dir) {
         std::filesystem::rename(dir.file("in.mid"), dir.file("HUM.TMP"));
         std::filesystem::create_symlink("HUM.TMP", dir.file("in.mid"));
       }},
      {"another user's file",
       [](const ScratchDir& dir) {
         dir.write("HUM.TMP", text("theirs"));
         ::chmod(dir.file("HUM.TMP").c_str(), 0666);
         ASSERT_EQ(::chown(dir.file("HUM.TMP").c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.needsRoot && ::geteuid() != 0) continue;
    ScratchDir dir;
    dir.write("in.mid", longTracks());
    dir.write("notes.txt", text("secret\n"));
    ::chmod(dir.file("notes.txt").c_str(), 0600);
    row.arrange(dir);
    const std::string before = describe(dir, "HUM.TMP");
    PassOnDisk pass;
    EXPECT_EQ(pass.run(dir, false), 14);
    EXPECT_TRUE(pass.sink.text.ends_with(refused)) << pass.sink.text;
    EXPECT_EQ(describe(dir, "HUM.TMP"), before);
    EXPECT_EQ(dir.read("notes.txt"), text("secret\n"));
    EXPECT_FALSE(dir.exists("elsewhere"));
  }
}

// A HUM.TMP that another process holds locked: the conversion stops with
// error 14 and nothing of it is written; once the other lets go, it goes
// through and HUM.TMP is gone.
TEST(TemporaryFileOnDisk, HeldByAnotherProcessStopsWith14UntilItIsFree) {
  ScratchDir dir;
  dir.write("in.mid", longTracks());
  const int held = ::open(dir.file("HUM.TMP").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  PassOnDisk blocked;
  EXPECT_EQ(blocked.run(dir, false), 14);
  EXPECT_TRUE(blocked.sink.text.ends_with(refused)) << blocked.sink.text;
  EXPECT_TRUE(dir.read("HUM.TMP").empty());
  ::close(held);
  std::filesystem::remove(dir.file("in.HUM"));
  PassOnDisk free;
  EXPECT_EQ(free.run(dir, false), 0) << free.sink.text;
  EXPECT_FALSE(dir.exists("HUM.TMP"));
}

// The file standard output writes to (a console appended to HUM.TMP) is
// refused, and the platform puts that stream on /dev/null, so not even the
// error line reaches the file.
TEST(TemporaryFileOnDisk, TheConsolesFileIsRefusedWith14AndGetsNoConsoleText) {
  ScratchDir dir;
  dir.write("in.mid", longTracks());
  dir.write("HUM.TMP", {});
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  const int console = ::open(dir.file("HUM.TMP").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(console, 0);
  ::dup2(console, STDOUT_FILENO);
  ::close(console);
  PassOnDisk pass;
  const int status = pass.run(dir, false);
  struct stat stream {};
  struct stat null {};
  const bool onNull = ::fstat(STDOUT_FILENO, &stream) == 0 && ::stat("/dev/null", &null) == 0 &&
                      stream.st_rdev == null.st_rdev && S_ISCHR(stream.st_mode);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_EQ(status, 14);
  EXPECT_TRUE(pass.sink.text.ends_with(refused)) << pass.sink.text;
  EXPECT_TRUE(onNull);
  EXPECT_TRUE(dir.read("HUM.TMP").empty());
}

// What a killed run leaves: a HUM.TMP of this user, even one made under
// umask 777, is taken again, and the result is the one the store in place
// gives; then it is deleted.
TEST(TemporaryFileOnDisk, AStaleOneOfThisUserIsReusedAndTheResultIsTheSameAsInPlace) {
  ScratchDir inPlace;
  inPlace.write("in.mid", longTracks());
  PassOnDisk direct;
  ASSERT_EQ(direct.run(inPlace, true), 0) << direct.sink.text;
  EXPECT_FALSE(inPlace.exists("HUM.TMP"));

  ScratchDir dir;
  dir.write("in.mid", longTracks());
  dir.write("HUM.TMP", Bytes(200000, 0x5A));
  ::chmod(dir.file("HUM.TMP").c_str(), 0);
  PassOnDisk through;
  ASSERT_EQ(through.run(dir, false), 0) << through.sink.text;
  EXPECT_EQ(dir.read("in.HUM"), inPlace.read("in.HUM"));
  EXPECT_EQ(through.sink.text, direct.sink.text);
  EXPECT_FALSE(dir.exists("HUM.TMP"));
}

// Two conversions at once in one directory share HUM.TMP: one stops with
// error 14 while the other holds it, or both finish one after the other.
// Either way each result that is made is the one its input alone gives,
// never with tracks of the other.
TEST(TemporaryFileOnDisk, TwoConversionsAtOnceNeverMixTheirTracks) {
  const Bytes inputs[2] = {notePairFile(4, 300 * 1024), notePairFile(3, 200 * 1024)};
  Bytes alone[2];
  for (int i = 0; i < 2; ++i) {
    ScratchDir solo;
    solo.write("in.mid", inputs[i]);
    PassOnDisk pass;
    ASSERT_EQ(pass.run(solo, false), 0) << pass.sink.text;
    alone[i] = solo.read("in.HUM");
  }
  int stoppedWith14 = 0;
  for (int round = 0; round < 5; ++round) {
    ScratchDir dir;
    dir.write("a.mid", inputs[0]);
    dir.write("b.mid", inputs[1]);
    PassOnDisk passes[2];
    int status[2] = {-1, -1};
    std::thread other([&] { status[1] = passes[1].run(dir, false, "b.mid", "b.HUM"); });
    status[0] = passes[0].run(dir, false, "a.mid", "a.HUM");
    other.join();
    const char* results[2] = {"a.HUM", "b.HUM"};
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(results[i]);
      if (status[i] == 0) {
        EXPECT_EQ(dir.read(results[i]), alone[i]);
      } else {
        ++stoppedWith14;
        EXPECT_EQ(status[i], 14) << passes[i].sink.text;
        EXPECT_TRUE(passes[i].sink.text.ends_with(refused)) << passes[i].sink.text;
      }
    }
    EXPECT_TRUE(status[0] == 0 || status[1] == 0);
    EXPECT_FALSE(dir.exists("HUM.TMP"));
  }
  RecordProperty("stoppedWith14", stoppedWith14);
}

}  // namespace
}  // namespace hum::testing
