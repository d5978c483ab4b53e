// Faults of the disk and of the process, and what they leave: whatever
// goes wrong, the original's bytes survive under its own name or, once it
// has been moved aside, under its OLD name. What can be set up before a
// run is run through the built binary; what depends on the moment inside
// a run (an unreadable block, a refused rename, a name that appears just
// before a rename) uses the in-memory disk, whose faults strike exactly
// there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/run.h"
#include "support/memory_platform.h"
#include "support/scratch.h"
#include "support/smf_builder.h"

namespace hum::testing {
namespace {

std::uint32_t be32At(const Bytes& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// The chunks of a result: a header of length 6 and exactly the announced
// MTrk chunks, nothing behind them.
bool chunksAreWhole(const Bytes& file) {
  if (file.size() < 14 || be32At(file, 4) != 6) return false;
  const unsigned tracks = unsigned{file[10]} << 8 | file[11];
  std::size_t at = 14;
  for (unsigned t = 0; t < tracks; ++t) {
    if (file.size() - at < 8 || Bytes(file.begin() + at, file.begin() + at + 4) != text("MTrk"))
      return false;
    at += 8 + be32At(file, at + 4);
    if (at > file.size()) return false;
  }
  return at == file.size();
}

RunOutput runLimited(const ScratchDir& dir, int kilobytes, const std::vector<std::string>& args) {
  return dir.run(args,
                 {"bash", "-c",
                  "ulimit -f " + std::to_string(kilobytes) + "; trap '' XFSZ; exec \"$0\" \"$@\""});
}

// ScratchDir::read, a block at a time, for files of many megabytes.
Bytes readWhole(const ScratchDir& dir, const std::string& name) {
  std::ifstream in(dir.file(name), std::ios::binary | std::ios::ate);
  Bytes bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A file-size limit stops the writing of the result, of a long track
// written in place (one track above the limit) or of tracks that fit in
// the track buffer (tracks below it that add up above it): a run-time
// error, the original untouched under its name, nothing renamed.
TEST(Fault, FileSizeLimitWhileWritingLeavesTheOriginal) {
  struct Case {
    const char* what;
    int tracks;
    std::size_t bytesPerTrack;
    std::string file;
  } cases[] = {
      {"a long track", 1, 200 * 1024, "song.HUM"},
      {"short tracks", 200, 1024, "song.HUM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const Bytes original = notePairFile(c.tracks, c.bytesPerTrack);
    dir.write("song.mid", original);
    const RunOutput run = runLimited(dir, 100, {"-S1", "song.mid"});
    EXPECT_EQ(run.status, EFBIG);
    EXPECT_TRUE(endsWith(run.out, "Runtime error 027 at writing " + c.file + ".\n")) << run.out;
    EXPECT_EQ(dir.read("song.mid"), original);
    EXPECT_FALSE(dir.exists("song.OLD"));
    // With the limit lifted the same directory converts.
    const RunOutput again = dir.run({"-S1", "song.mid"});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(dir.read("song.OLD"), original);
    EXPECT_TRUE(chunksAreWhole(dir.read("song.mid")));
  }
}

// A directory that may not be written from the start: the result cannot
// be created, error 5, and the original is as it was.
TEST(Fault, ReadOnlyDirectoryRefusesTheResult) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the binary as another user";
  ScratchDir dir;
  const Bytes original = smfFile(0, 96, {hex("00 90 3C 40 60 80 3C 40") + endOfTrack()});
  dir.write("song.mid", original);
  ::chmod(dir.file("song.mid").c_str(), 0666);
  ::chmod(dir.path().c_str(), 0555);
  const RunOutput run =
      dir.run({"song.mid"}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  if (run.status == 127) GTEST_SKIP() << "setpriv is not available";
  EXPECT_EQ(run.status, 5);
  EXPECT_TRUE(endsWith(run.out, "#Error05:Access denied.\n")) << run.out;
  EXPECT_EQ(dir.read("song.mid"), original);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"song.mid"});
}

// A run from a directory it may not write, with the input elsewhere: a
// run in place writes nothing in the current directory (no HUM.TMP, not
// even for a track too long to be held in memory), so it converts.
TEST(Fault, ReadOnlyCurrentDirectoryWithTheInputElsewhereConverts) {
  ScratchDir dir;
  Bytes pairs;
  for (int i = 0; i < 30000; ++i)
    pairs.insert(pairs.end(), {0x00, 0x90, 0x3C, 0x40, 0x30, 0x3C, 0x00});
  const Bytes original =
      smfFile(1, 96, {hex("00 90 3C 40 60 80 3C 40") + endOfTrack(), pairs + endOfTrack()});
  std::filesystem::create_directory(dir.path() / "here");
  std::filesystem::create_directory(dir.path() / "music");
  dir.write("music/song.mid", original);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(dir.file("here").c_str(), 0555);
  std::vector<std::string> prefix = {"bash", "-c", "cd here && exec \"$0\" \"$@\""};
  // Root may write anywhere: the run then goes as another user, who owns
  // the input's directory but not the current one.
  if (::geteuid() == 0) {
    if (!canRunAsNobody()) GTEST_SKIP() << "no unprivileged user can run the binary";
    ASSERT_EQ(::chown(dir.file("music").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(dir.file("music/song.mid").c_str(), 65534, 65534), 0);
    prefix.insert(prefix.begin(), asNobody.begin(), asNobody.end());
  }
  const RunOutput run = dir.run({"-S1", "../music/song.mid"}, prefix);
  if (run.status == 127) GTEST_SKIP() << "setpriv is not available, or the binary out of reach";
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(dir.read("music/song.OLD"), original);
  EXPECT_TRUE(chunksAreWhole(dir.read("music/song.mid")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("here")));
}

// SIGKILL in the middle of a large file: the input is intact, and a
// half-written song.HUM is all that stays (no HUM.TMP: the tracks are
// written in place); a new run leaves song.HUM alone and says so, and
// once it is removed converts.
TEST(Fault, KilledRunLeavesTheInputAndANewRunSucceeds) {
  ScratchDir dir;
  const Bytes original = notePairFile(10, 5 * 1024 * 1024);
  dir.write("song.mid", original);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execl(HUM_BINARY, HUM_BINARY, "-S1", "song.mid", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Kill it once the result holds at least one whole track, so both
  // intermediate files stand half written.
  struct stat info {};
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < giveUp &&
         !(::stat(dir.file("song.HUM").c_str(), &info) == 0 &&
           static_cast<std::size_t>(info.st_size) > 5 * 1024 * 1024))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it could be killed";
  EXPECT_EQ(readWhole(dir, "song.mid"), original);
  EXPECT_FALSE(dir.exists("song.OLD"));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"song.HUM", "song.mid"}));

  const RunOutput blocked = dir.run({"-S1", "song.mid"});
  EXPECT_EQ(blocked.status, 5) << blocked.out;
  EXPECT_TRUE(blocked.out.ends_with(
      "song.HUM: already exists; left as it is (hum makes it new)\n#Error05:Access denied.\n"))
      << blocked.out;
  EXPECT_EQ(readWhole(dir, "song.mid"), original);
  ASSERT_TRUE(std::filesystem::remove(dir.file("song.HUM")));

  const RunOutput again = dir.run({"-S1", "song.mid"});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(readWhole(dir, "song.OLD"), original);
  EXPECT_TRUE(chunksAreWhole(readWhole(dir, "song.mid")));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"song.OLD", "song.mid"}));
}

// Two runs at once in one directory, of files with tracks far longer than
// the track buffer: each writes its tracks into its own result, so both
// convert, each exactly as it would alone, never with tracks of the
// other. (Two stores that share HUM.TMP at once: temp_store_test.cpp.)
TEST(Fault, TwoRunsAtOnceNeverMixTheirTracks) {
  const Bytes first = notePairFile(4, 600 * 1024);
  Bytes second = notePairFile(3, 700 * 1024);
  second[14 + 8 + 2] = 0x91;  // another channel, so the two differ
  Bytes alone[2];
  {
    ScratchDir solo;
    solo.write("a.mid", first);
    solo.write("b.mid", second);
    ASSERT_EQ(solo.run({"-S5", "a.mid"}).status, 0);
    ASSERT_EQ(solo.run({"-S5", "b.mid"}).status, 0);
    alone[0] = readWhole(solo, "a.mid");
    alone[1] = readWhole(solo, "b.mid");
  }
  for (int round = 0; round < 3; ++round) {
    ScratchDir dir;
    dir.write("a.mid", first);
    dir.write("b.mid", second);
    RunOutput runs[2];
    std::thread other([&] { runs[1] = dir.run({"-S5", "b.mid"}); });
    runs[0] = dir.run({"-S5", "a.mid"});
    other.join();
    const char* names[2][2] = {{"a.mid", "a.OLD"}, {"b.mid", "b.OLD"}};
    const Bytes* inputs[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(names[i][0]);
      EXPECT_EQ(runs[i].status, 0) << runs[i].out;
      EXPECT_EQ(readWhole(dir, names[i][1]), *inputs[i]);
      EXPECT_EQ(readWhole(dir, names[i][0]), alone[i]);
    }
    EXPECT_FALSE(dir.exists("HUM.TMP"));
  }
}

// The in-memory disk, with a hook that runs just before each rename.
class HookedFileSystem final : public platform::FileSystem {
 public:
  MemoryFileSystem disk;
  std::function<void(const std::string& from, const std::string& to)> beforeRename;

  platform::OpenResult openDirectory(const std::string& p) override {
    return disk.openDirectory(p);
  }
  void closeDirectory(platform::DirectoryId d) override { disk.closeDirectory(d); }
  platform::OpenResult openExisting(platform::DirectoryId d, const std::string& n) override {
    return disk.openExisting(d, n);
  }
  platform::OpenResult createNew(platform::DirectoryId d, const std::string& n) override {
    return disk.createNew(d, n);
  }
  platform::OpenResult openLocked(platform::DirectoryId d, const std::string& n) override {
    return disk.openLocked(d, n);
  }
  platform::IoResult read(platform::FileId f, std::uint8_t* d, std::size_t s) override {
    return disk.read(f, d, s);
  }
  int writeAll(platform::FileId f, const std::uint8_t* d, std::size_t s) override {
    return disk.writeAll(f, d, s);
  }
  int writeAt(platform::FileId f, std::uint64_t o, const std::uint8_t* d, std::size_t s) override {
    return disk.writeAt(f, o, d, s);
  }
  int cutAtPosition(platform::FileId f) override { return disk.cutAtPosition(f); }
  int rewind(platform::FileId f) override { return disk.rewind(f); }
  platform::SizeResult size(platform::FileId f) override { return disk.size(f); }
  bool modificationTime(platform::FileId f, platform::FileTime& t) override {
    return disk.modificationTime(f, t);
  }
  void copyOwnerAndMode(const platform::FileStatus& a, platform::FileId b, platform::FileId c,
                        const platform::FileStatus& d) override {
    disk.copyOwnerAndMode(a, b, c, d);
  }
  int sync(platform::FileId f) override { return disk.sync(f); }
  int close(platform::FileId f) override { return disk.close(f); }
  bool identityOf(platform::FileId f, platform::FileIdentity& i) override {
    return disk.identityOf(f, i);
  }
  bool identityAt(platform::DirectoryId d, const std::string& n,
                  platform::FileIdentity& i) override {
    return disk.identityAt(d, n, i);
  }
  std::vector<platform::FileIdentity> consoleFiles() override { return disk.consoleFiles(); }
  bool identityThrough(platform::DirectoryId d, const std::string& n,
                       platform::FileIdentity& i) override {
    return disk.identityThrough(d, n, i);
  }
  bool isDeviceAt(platform::DirectoryId d, const std::string& n) override {
    return disk.isDeviceAt(d, n);
  }
  int renameNoReplace(platform::DirectoryId fd, const std::string& from, platform::DirectoryId td,
                      const std::string& to) override {
    if (beforeRename) beforeRename(disk.pathOf(fd, from), disk.pathOf(td, to));
    return disk.renameNoReplace(fd, from, td, to);
  }
  int remove(platform::DirectoryId d, const std::string& n) override { return disk.remove(d, n); }
  bool exists(platform::DirectoryId d, const std::string& n) override { return disk.exists(d, n); }
  int removeOnSignal(platform::DirectoryId d, const std::string& n,
                     const platform::FileIdentity& i) override {
    return disk.removeOnSignal(d, n, i);
  }
  void releaseOnSignal(int t) override { disk.releaseOnSignal(t); }
  void copyMode(platform::FileId a, platform::FileId b) override { disk.copyMode(a, b); }
  platform::OpenResult openForReading(platform::DirectoryId d, const std::string& n) override {
    return disk.openForReading(d, n);
  }
  void keepConsoleOut(platform::DirectoryId d, const std::string& n) override {
    disk.keepConsoleOut(d, n);
  }
  int renameReplacing(platform::DirectoryId fd, const std::string& from, platform::DirectoryId td,
                      const std::string& to) override {
    return disk.renameReplacing(fd, from, td, to);
  }
  int makeDirectory(platform::DirectoryId d, const std::string& n) override {
    return disk.makeDirectory(d, n);
  }
  int removeDirectory(platform::DirectoryId d, const std::string& n) override {
    return disk.removeDirectory(d, n);
  }
  platform::FileId standardInput() override { return disk.standardInput(); }
  bool keepConsoleOutOfStandardInput() override { return disk.keepConsoleOutOfStandardInput(); }
  platform::FileId standardOutput() override { return disk.standardOutput(); }
};

struct MemoryOutcome {
  int status;
  std::string out;
};

MemoryOutcome runOn(platform::FileSystem& files, std::vector<std::string> arguments) {
  StringConsole console;
  FixedClock clock;
  const int status = runHum(arguments, RunServices{files, console, clock});
  return {status, console.text};
}

const Bytes& smallSong() {
  static const Bytes song =
      smfFile(1, 96,
              {meta(0, 0x01, text("Tune")) + hex("00 90 3C 40 60 80 3C 40") + endOfTrack(),
               hex("00 91 40 40 60 40 00") + endOfTrack()});
  return song;
}

// Every rename that goes wrong, and the names that can appear between the
// OLD check and the renames: the original keeps its bytes under in.mid
// until its own rename has succeeded, and under in.OLD after it; a file
// that appeared is left alone; the result waits under in.HUM.
TEST(Fault, RenamesThatFailKeepTheOriginal) {
  struct Case {
    const char* what;
    std::function<void(HookedFileSystem&)> arrange;
    int status;
    std::string location;
    const char* originalAt;
  } cases[] = {
      {"directory read-only before the renames",
       [](HookedFileSystem& fs) { fs.disk.failRename = EACCES; }, EACCES,
       "renaming in.mid to in.OLD", "in.mid"},
      {"only the result's rename refused",
       [](HookedFileSystem& fs) {
         fs.disk.failRename = EACCES;
         fs.disk.failRenameTo = "in.mid";
       },
       EACCES, "renaming in.HUM to in.mid", "in.OLD"},
      {"in.OLD appears before the first rename",
       [](HookedFileSystem& fs) {
         fs.beforeRename = [&fs](const std::string&, const std::string& to) {
           if (to == "in.OLD") fs.disk.put("in.OLD", text("intruder"));
         };
       },
       EEXIST, "renaming in.mid to in.OLD", "in.mid"},
      {"in.mid appears again before the second rename",
       [](HookedFileSystem& fs) {
         fs.beforeRename = [&fs](const std::string& from, const std::string&) {
           if (from == "in.HUM") fs.disk.put("in.mid", text("intruder"));
         };
       },
       EEXIST, "renaming in.HUM to in.mid", "in.OLD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HookedFileSystem fs;
    fs.disk.put("in.mid", smallSong());
    c.arrange(fs);
    const MemoryOutcome run = runOn(fs, {"-S1", "in.mid"});
    EXPECT_EQ(run.status, c.status);
    const std::string number = (c.status < 100 ? "0" : "") + std::to_string(c.status);
    EXPECT_NE(run.out.find("Runtime error " + number + " at " + c.location), std::string::npos)
        << run.out;
    // The block went out before the renames.
    EXPECT_NE(run.out.find("<Dequantize Information>"), std::string::npos);
    ASSERT_TRUE(fs.disk.has(c.originalAt));
    EXPECT_EQ(fs.disk.bytes(c.originalAt), smallSong());
    // The result stays only where the original already moved; otherwise
    // the run removes what it made.
    if (c.originalAt == std::string("in.OLD")) {
      ASSERT_TRUE(fs.disk.has("in.HUM"));
      EXPECT_TRUE(chunksAreWhole(fs.disk.bytes("in.HUM")));
    } else {
      EXPECT_FALSE(fs.disk.has("in.HUM"));
    }
    for (const char* name : {"in.mid", "in.OLD"}) {
      if (fs.disk.has(name) && name != std::string(c.originalAt)) {
        EXPECT_EQ(fs.disk.bytes(name), text("intruder")) << name;
      }
    }
  }
}

// The input becomes unreadable after any number of bytes, and the disk
// fills up after any number of bytes: every such run stops with a run-time
// error, renames nothing, and leaves in.mid as it was. Every cut point of a
// file of three blocks is tried, a prime step apart.
TEST(Fault, ReadAndWriteFailuresAtEveryPointKeepTheOriginal) {
  const Bytes original = notePairFile(2, 20000);
  std::uint64_t needRead = 0, needWrite = 0;
  {
    MemoryFileSystem fs;
    fs.put("in.mid", original);
    ASSERT_EQ(runOn(fs, {"-S1", "in.mid"}).status, 0);
    needRead = fs.bytesRead;
    needWrite = fs.bytesWritten;
  }
  for (int kind = 0; kind < 2; ++kind) {
    const std::uint64_t need = kind == 0 ? needRead : needWrite;
    for (std::uint64_t cut = 0; cut < need; cut += 1009) {
      SCOPED_TRACE((kind == 0 ? "read fails after " : "disk full after ") + std::to_string(cut));
      MemoryFileSystem fs;
      fs.put("in.mid", original);
      (kind == 0 ? fs.failReadAfterBytes : fs.writeCapacity) = cut;
      const MemoryOutcome run = runOn(fs, {"-S1", "in.mid"});
      EXPECT_EQ(run.status, kind == 0 ? EIO : ENOSPC);
      EXPECT_NE(run.out.find(kind == 0 ? "Runtime error 005 at reading "
                                       : "Runtime error 028 at writing "),
                std::string::npos)
          << run.out;
      EXPECT_EQ(fs.bytes("in.mid"), original);
      EXPECT_FALSE(fs.has("in.OLD"));
      EXPECT_TRUE(fs.renames.empty());
    }
  }
}

}  // namespace
}  // namespace hum::testing
