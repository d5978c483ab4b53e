// The POSIX layer on real files: open failures and their codes, the rename
// that never replaces, the locked temporary file, and the buffered console.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"
#include "support/memory_platform.h"
#include "support/scratch.h"
#include "vocabulary/errors.h"

namespace {

using hum::platform::FileSystem;
using hum::testing::ScratchDir;

FileSystem& files() {
  return hum::platform::posixFileSystem();
}

// The platform's calls by whole path, as the tests name files: the
// directory of the path is opened for each call, and a directory that
// cannot be opened is what the call gives.
struct InDirectory {
  hum::platform::OpenResult directory;
  std::string name;
  explicit InDirectory(const std::string& path) {
    const auto slash = path.rfind('/');
    directory = files().openDirectory(slash == std::string::npos ? "." : path.substr(0, slash));
    name = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  ~InDirectory() { files().closeDirectory(directory.file); }
  bool open() const { return directory.file != hum::platform::noFile; }
};

hum::platform::OpenResult openExisting(const std::string& path) {
  const InDirectory in(path);
  return in.open() ? files().openExisting(in.directory.file, in.name) : in.directory;
}

hum::platform::OpenResult openLocked(const std::string& path) {
  const InDirectory in(path);
  return in.open() ? files().openLocked(in.directory.file, in.name) : in.directory;
}

hum::platform::OpenResult createNew(const std::string& path) {
  const InDirectory in(path);
  return in.open() ? files().createNew(in.directory.file, in.name) : in.directory;
}

int renameNoReplace(const std::string& from, const std::string& to) {
  const InDirectory a(from);
  const InDirectory b(to);
  return files().renameNoReplace(a.directory.file, a.name, b.directory.file, b.name);
}

bool exists(const std::string& path) {
  const InDirectory in(path);
  return files().exists(in.directory.file, in.name);
}

// The error code an open comes to: 0 for an open file.
int code(const hum::platform::OpenResult& opened) {
  return hum::exitStatusOf(hum::errorCodeOf(opened));
}

TEST(PosixFiles, OpenFailuresTellAMissingFileFromAMissingDirectory) {
  ScratchDir scratch;
  scratch.write("plain", {1, 2, 3});
  ::mkdir(scratch.file("dir").c_str(), 0755);
  EXPECT_EQ(code(openExisting(scratch.file("absent.mid"))), 2);
  EXPECT_EQ(code(openExisting(scratch.file("nodir/absent.mid"))), 3);
  EXPECT_EQ(code(openExisting(scratch.file("plain/absent.mid"))), 3);
  EXPECT_EQ(code(openExisting(scratch.file("dir"))), 5);
  EXPECT_EQ(code(openLocked(scratch.file("nodir/out.HUM"))), 3);
}

TEST(PosixFiles, ReadWriteSizeAndTruncate) {
  ScratchDir scratch;
  auto opened = openLocked(scratch.file("f"));
  ASSERT_EQ(code(opened), 0);
  const std::uint8_t bytes[] = {9, 8, 7, 6};
  EXPECT_EQ(files().writeAll(opened.file, bytes, 4), 0);
  EXPECT_EQ(files().size(opened.file).bytes, 4u);
  EXPECT_EQ(files().rewind(opened.file), 0);
  std::uint8_t back[8] = {};
  const auto got = files().read(opened.file, back, sizeof back);
  EXPECT_EQ(got.count, 4u);
  EXPECT_EQ(back[3], 6);
  EXPECT_EQ(files().read(opened.file, back, sizeof back).count, 0u);
  EXPECT_EQ(files().cutAtPosition(opened.file), 0);
  EXPECT_EQ(files().size(opened.file).bytes, 4u) << "cut at the end: nothing dropped";
  EXPECT_EQ(files().rewind(opened.file), 0);
  EXPECT_EQ(files().writeAll(opened.file, bytes, 1), 0);
  EXPECT_EQ(files().cutAtPosition(opened.file), 0);
  EXPECT_EQ(files().size(opened.file).bytes, 1u);
  hum::platform::FileTime time;
  EXPECT_TRUE(files().modificationTime(opened.file, time));
  EXPECT_GE(time.year, 2020);
  // A write within the same second is told apart by the time's fraction.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 100}};
  ASSERT_EQ(::futimens(opened.file, times), 0);
  EXPECT_TRUE(files().modificationTime(opened.file, time));
  const struct timespec later[2] = {{0, UTIME_OMIT}, {1700000000, 200}};
  ASSERT_EQ(::futimens(opened.file, later), 0);
  hum::platform::FileTime again;
  bool known = false;
  EXPECT_EQ(files().sizeAndTime(opened.file, again, known).bytes, 1u);
  EXPECT_TRUE(known);
  EXPECT_EQ(again.second, time.second);
  EXPECT_NE(again.nanosecond, time.nanosecond);
  EXPECT_EQ(files().close(opened.file), 0);
}

// A stream that another program set not to block (the pipe is shared with
// it) is waited for, as a blocking one would be: a full pipe holds a write
// up until its reader takes the bytes, and an empty one a read until there
// is something to read.
TEST(PosixFiles, AStreamThatDoesNotBlockIsWaitedFor) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  const std::vector<std::uint8_t> bytes(1 << 20, 0x5A);
  std::size_t taken = 0;
  std::thread reader([&] {
    std::uint8_t block[4096];
    for (;;) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      const auto got = files().read(ends[0], block, sizeof block);
      if (got.failure != 0 || got.count == 0) break;
      taken += got.count;
    }
  });
  EXPECT_EQ(files().writeAll(ends[1], bytes.data(), bytes.size()), 0);
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  EXPECT_EQ(taken, bytes.size());
}

// A positioned write goes over what stands at its offset, or past the
// end, and leaves the position where sequential writes go on.
TEST(PosixFiles, APositionedWriteLeavesThePositionAlone) {
  ScratchDir scratch;
  const auto made = createNew(scratch.file("result"));
  ASSERT_EQ(code(made), 0);
  const std::uint8_t head[] = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
  const std::uint8_t length[] = {0, 0, 0, 3};
  const std::uint8_t body[] = {1, 2, 3};
  const std::uint8_t beyond[] = {0xEE};
  EXPECT_EQ(files().writeAll(made.file, head, sizeof head), 0);
  EXPECT_EQ(files().writeAll(made.file, body, 2), 0);
  EXPECT_EQ(files().writeAt(made.file, 4, length, sizeof length), 0);
  EXPECT_EQ(files().writeAll(made.file, body + 2, 1), 0);
  EXPECT_EQ(files().writeAt(made.file, 12, beyond, 1), 0);
  EXPECT_EQ(files().close(made.file), 0);
  EXPECT_EQ(scratch.read("result"),
            (std::vector<std::uint8_t>{'M', 'T', 'r', 'k', 0, 0, 0, 3, 1, 2, 3, 0, 0xEE}));
}

TEST(PosixFiles, AWriteThatCannotCompleteReportsItsNumber) {
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  const std::uint8_t bytes[16] = {};
  EXPECT_EQ(files().writeAll(full, bytes, sizeof bytes), ENOSPC);
  EXPECT_NE(files().writeAt(full, 0, bytes, sizeof bytes), 0);
  ::close(full);
}

hum::platform::OpenResult openForReading(const std::string& path) {
  const InDirectory in(path);
  return in.open() ? files().openForReading(in.directory.file, in.name) : in.directory;
}

// An input that is not replaced is read under a lock that readers share:
// a read-only file opens, two readers at once do, and a conversion in
// place is refused while they read (and they while it holds the file).
TEST(PosixFiles, ReadersShareALockThatAConversionInPlaceDoesNot) {
  ScratchDir scratch;
  scratch.write("song.mid", {1, 2, 3});
  ::chmod(scratch.file("song.mid").c_str(), 0444);
  const auto first = openForReading(scratch.file("song.mid"));
  const auto second = openForReading(scratch.file("song.mid"));
  ASSERT_EQ(code(first), 0);
  ASSERT_EQ(code(second), 0);
  std::uint8_t byte = 0;
  EXPECT_EQ(files().read(first.file, &byte, 1).count, 1u);
  ::chmod(scratch.file("song.mid").c_str(), 0644);
  EXPECT_EQ(code(openExisting(scratch.file("song.mid"))), 5) << "read by others";
  EXPECT_EQ(files().close(first.file), 0);
  EXPECT_EQ(files().close(second.file), 0);
  const auto writer = openExisting(scratch.file("song.mid"));
  ASSERT_EQ(code(writer), 0);
  EXPECT_EQ(code(openForReading(scratch.file("song.mid"))), 5) << "held by a conversion";
  EXPECT_EQ(files().close(writer.file), 0);
  ::mkfifo(scratch.file("fifo").c_str(), 0644);
  EXPECT_EQ(code(openForReading(scratch.file("fifo"))), 5);
}

// A new file is made 0600 whatever the umask and never over anything; at
// the end it takes another file's permission bits, without the set-ID
// bits, or those the umask leaves of 0666.
TEST(PosixFiles, ANewFileIsPrivateUntilItTakesItsMode) {
  ScratchDir scratch;
  scratch.write("song.mid", {1});
  ::chmod(scratch.file("song.mid").c_str(), 04751);
  const mode_t saved = ::umask(0777);
  const auto made = createNew(scratch.file("new.mid"));
  ::umask(022);
  ASSERT_EQ(code(made), 0);
  struct stat info {};
  ASSERT_EQ(::stat(scratch.file("new.mid").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(createNew(scratch.file("new.mid")).systemNumber, EEXIST);
  const auto input = openForReading(scratch.file("song.mid"));
  files().copyMode(input.file, made.file);
  ASSERT_EQ(::stat(scratch.file("new.mid").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0751u);
  files().copyMode(hum::platform::noFile, made.file);
  ASSERT_EQ(::stat(scratch.file("new.mid").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  ::umask(saved);
  EXPECT_EQ(files().close(input.file), 0);
  EXPECT_EQ(files().close(made.file), 0);
}

// The umask as the system shows it, or -1 where /proc does not show it.
long umaskShown() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 8);
  return -1;
}

// Another job may make a folder at any moment: taking the mode from the
// umask never sets it to 0 meanwhile, where that folder would be made open
// to every user.
TEST(PosixFiles, TakingTheModeFromTheUmaskNeverChangesIt) {
  const mode_t saved = ::umask(027);
  if (umaskShown() != 027) {
    ::umask(saved);
    GTEST_SKIP() << "no Umask line in /proc/self/status";
  }
  ScratchDir scratch;
  const auto made = createNew(scratch.file("new.mid"));
  ASSERT_EQ(code(made), 0);
  std::atomic<bool> done{false};
  std::atomic<int> looks{0};
  std::atomic<int> changed{0};
  std::thread watcher([&] {
    while (!done.load()) {
      if (umaskShown() != 027) changed.fetch_add(1);
      looks.fetch_add(1);
    }
  });
  // Until the watcher has looked often enough while the modes were taken.
  while (looks.load() < 3000) files().copyMode(hum::platform::noFile, made.file);
  done.store(true);
  watcher.join();
  ::umask(saved);
  EXPECT_EQ(changed.load(), 0);
  struct stat info {};
  ASSERT_EQ(::stat(scratch.file("new.mid").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(files().close(made.file), 0);
}

TEST(PosixFiles, RenameReplacingAndMakeDirectory) {
  ScratchDir scratch;
  scratch.write("a", {1});
  scratch.write("b", {2});
  const InDirectory top(scratch.file("a"));
  EXPECT_EQ(files().renameReplacing(top.directory.file, "a", top.directory.file, "b"), 0);
  EXPECT_EQ(scratch.read("b"), std::vector<std::uint8_t>{1});
  EXPECT_EQ(files().makeDirectory(top.directory.file, "d"), 0);
  EXPECT_EQ(files().makeDirectory(top.directory.file, "d"), EEXIST);
  EXPECT_EQ(files().makeDirectory(top.directory.file, "b"), EEXIST);
  EXPECT_EQ(files().renameReplacing(top.directory.file, "b", top.directory.file, "d"), EISDIR);
  EXPECT_EQ(scratch.read("b"), std::vector<std::uint8_t>{1});
}

TEST(PosixFiles, RenameNeverReplaces) {
  ScratchDir scratch;
  scratch.write("a", {1});
  scratch.write("b", {2});
  EXPECT_EQ(renameNoReplace(scratch.file("a"), scratch.file("b")), EEXIST);
  EXPECT_EQ(scratch.read("a"), std::vector<std::uint8_t>{1});
  EXPECT_EQ(scratch.read("b"), std::vector<std::uint8_t>{2});
  EXPECT_EQ(renameNoReplace(scratch.file("a"), scratch.file("c")), 0);
  EXPECT_FALSE(scratch.exists("a"));
  EXPECT_EQ(scratch.read("c"), std::vector<std::uint8_t>{1});
  EXPECT_EQ(renameNoReplace(scratch.file("gone"), scratch.file("d")), ENOENT);
}

// A replacing rename takes only the file it was told to expect; whatever
// else stands there, or nothing, leaves both names as they were. So does a
// directory opened just after it was made, in its parent: a link under its
// name is not followed.
TEST(PosixFiles, AReplacementTakesOnlyTheFileExpectedAndANewFolderNoLink) {
  ScratchDir scratch;
  const InDirectory top(scratch.file("x"));
  ASSERT_TRUE(top.open());
  scratch.write("work", {1});
  scratch.write("result", {2});
  hum::platform::FileIdentity expected;
  ASSERT_TRUE(files().identityAt(top.directory.file, "result", expected));
  scratch.write("other", {3});
  ASSERT_EQ(::rename(scratch.file("other").c_str(), scratch.file("result").c_str()), 0);
  EXPECT_EQ(
      files().replaceExpected(top.directory.file, "work", top.directory.file, "result", expected),
      FileSystem::notTheFileExpected);
  EXPECT_EQ(scratch.read("work"), std::vector<std::uint8_t>{1});
  EXPECT_EQ(scratch.read("result"), std::vector<std::uint8_t>{3});
  ASSERT_TRUE(files().identityAt(top.directory.file, "result", expected));
  EXPECT_EQ(
      files().replaceExpected(top.directory.file, "work", top.directory.file, "result", expected),
      0);
  EXPECT_FALSE(scratch.exists("work"));
  EXPECT_EQ(scratch.read("result"), std::vector<std::uint8_t>{1});
  scratch.write("work", {4});
  ASSERT_EQ(::unlink(scratch.file("result").c_str()), 0);
  EXPECT_EQ(
      files().replaceExpected(top.directory.file, "work", top.directory.file, "result", expected),
      FileSystem::notTheFileExpected);
  EXPECT_EQ(scratch.read("work"), std::vector<std::uint8_t>{4});

  ASSERT_EQ(::mkdir(scratch.file("made").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("made", scratch.file("link").c_str()), 0);
  const auto made = files().openDirectoryIn(top.directory.file, "made", scratch.file("made"));
  EXPECT_NE(made.file, hum::platform::noFile);
  files().closeDirectory(made.file);
  EXPECT_EQ(files().openDirectoryIn(top.directory.file, "link", scratch.file("link")).file,
            hum::platform::noFile);
}

TEST(PosixFiles, ExistsForAnythingUnderTheName) {
  ScratchDir scratch;
  scratch.write("file", {});
  ::mkdir(scratch.file("dir").c_str(), 0755);
  ASSERT_EQ(::symlink("nowhere", scratch.file("dangling").c_str()), 0);
  EXPECT_TRUE(exists(scratch.file("file")));
  EXPECT_TRUE(exists(scratch.file("dir")));
  EXPECT_TRUE(exists(scratch.file("dangling")));
  EXPECT_FALSE(exists(scratch.file("absent")));
}

// A file made new is its owner's alone whatever the umask, and nothing that
// already stands under the name is taken: not a file, not a link.
TEST(PosixFiles, CreateNewMakesAFileOfItsOwnAndNeverTakesAnExistingOne) {
  ScratchDir scratch;
  scratch.write("taken", {7});
  ASSERT_EQ(::symlink("target", scratch.file("dangling").c_str()), 0);
  const mode_t saved = ::umask(0777);
  const auto made = createNew(scratch.file("new"));
  ::umask(saved);
  ASSERT_EQ(code(made), 0);
  struct stat info {};
  ASSERT_EQ(::fstat(made.file, &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  files().close(made.file);
  for (const char* name : {"taken", "dangling", "new"}) {
    SCOPED_TRACE(name);
    const auto again = createNew(scratch.file(name));
    EXPECT_EQ(again.file, hum::platform::noFile);
    EXPECT_EQ(again.systemNumber, EEXIST);
  }
  EXPECT_EQ(scratch.read("taken"), std::vector<std::uint8_t>{7});
  EXPECT_FALSE(scratch.exists("target"));
}

TEST(PosixFiles, TheLockedFileIsOneHoldersAlone) {
  ScratchDir scratch;
  const auto first = openLocked(scratch.file("HUM.TMP"));
  ASSERT_EQ(code(first), 0);
  // Locks belong to the open file, so a second open in this process is
  // refused just as another run's would be.
  EXPECT_NE(code(openLocked(scratch.file("HUM.TMP"))), 0);
  files().close(first.file);
  const auto again = openLocked(scratch.file("HUM.TMP"));
  EXPECT_EQ(code(again), 0);
  files().close(again.file);

  scratch.write("target", {5});
  ASSERT_EQ(::symlink("target", scratch.file("link").c_str()), 0);
  EXPECT_NE(code(openLocked(scratch.file("link"))), 0);
  ASSERT_EQ(::link(scratch.file("target").c_str(), scratch.file("hard").c_str()), 0);
  EXPECT_NE(code(openLocked(scratch.file("hard"))), 0);
  EXPECT_EQ(scratch.read("target"), std::vector<std::uint8_t>{5});
}

// The input and the locked files take only a regular file, whatever stands
// under the name, and refuse the rest with 5 without blocking or changing
// it; the input may be reached through a symbolic link, the locked files
// not. Each open is locked: a second one of the same file is refused.
TEST(PosixFiles, OpensTakeOnlyRegularFilesOfTheirOwn) {
  ScratchDir scratch;
  scratch.write("plain", {1, 2, 3});
  ::mkfifo(scratch.file("fifo").c_str(), 0644);
  ASSERT_EQ(::symlink("plain", scratch.file("link").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", scratch.file("null").c_str()), 0);
  ASSERT_EQ(::symlink("fifo", scratch.file("fifolink").c_str()), 0);
  const struct {
    const char* name;
    int input;
    int locked;
  } rows[] = {
      {"plain", 0, 0}, {"fifo", 5, 5}, {"link", 0, 5}, {"null", 5, 5}, {"fifolink", 5, 5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const bool locked : {false, true}) {
      const auto opened =
          locked ? openLocked(scratch.file(row.name)) : openExisting(scratch.file(row.name));
      EXPECT_EQ(code(opened), locked ? row.locked : row.input);
      if (code(opened) != 0) continue;
      EXPECT_EQ(code(openExisting(scratch.file(row.name))), 5) << "in use";
      EXPECT_EQ(code(openLocked(scratch.file("plain"))), 5) << "in use";
      files().close(opened.file);
    }
  }
  EXPECT_EQ(code(openExisting("/dev/null")), 5);
  EXPECT_EQ(scratch.read("plain"), (std::vector<std::uint8_t>{1, 2, 3}));
}

// A signal that ends the run removes what was noted for it, a name longer
// than 255 bytes too: a folder's path below the working directory, and a
// file's name where a file system counts 255 characters of two bytes and
// more (exFAT, VFAT).
TEST(PosixFiles, ASignalRemovesWhatWasNotedUnderALongName) {
  ScratchDir scratch;
  const std::string part(100, 'd');
  const std::string path = part + "/" + part + "/" + part + "/" + part + "/" + part;
  ASSERT_GT(path.size(), 500u);
  std::filesystem::create_directories(scratch.path() / path);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(scratch.path().c_str()) != 0) ::_exit(2);
    hum::platform::FileIdentity folder;
    if (!files().identityAt(hum::platform::workingDirectory, path, folder)) ::_exit(3);
    if (files().removeDirectoryOnSignal(hum::platform::workingDirectory, path, folder) < 0)
      ::_exit(4);
    ::raise(SIGTERM);
    ::_exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / path));
  // Only the folder noted goes.
  EXPECT_TRUE(std::filesystem::exists((scratch.path() / path).parent_path()));
}

// However many folders a run makes or leaves to its end (a --jobs run of
// many jobs deep below new folders, or whose results fail by the
// thousand), a file it makes later is still noted, and a signal removes it.
TEST(PosixFiles, FoldersLeaveRoomForTheFilesMadeLater) {
  ScratchDir scratch;
  for (int i = 0; i < 2200; ++i)
    std::filesystem::create_directory(scratch.path() / ("left" + std::to_string(i)));
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(scratch.path().c_str()) != 0) ::_exit(2);
    using hum::platform::workingDirectory;
    for (int i = 0; i < 2200; ++i) {
      const std::string name = "left" + std::to_string(i);
      hum::platform::FileIdentity folder;
      if (!files().identityAt(workingDirectory, name, folder)) ::_exit(3);
      // Half of them made for results under way, half left to the end.
      if (i % 2 == 0)
        (void)files().removeDirectoryOnSignal(workingDirectory, name, folder);
      else
        (void)files().removeLeftDirectoryOnSignal(workingDirectory, name, folder);
    }
    const auto made = files().createNew(workingDirectory, "late.HUM");
    if (made.file == hum::platform::noFile) ::_exit(4);
    hum::platform::FileIdentity file;
    if (!files().identityAt(workingDirectory, "late.HUM", file)) ::_exit(5);
    if (files().removeOnSignal(workingDirectory, "late.HUM", file) < 0) ::_exit(6);
    ::raise(SIGTERM);
    ::_exit(7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "late.HUM"));
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "left0"));
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "left1"));
}

// What closed standard descriptors get: /dev/null, on their own numbers.
TEST(PosixFiles, ClosedStandardDescriptorsAreOpenedOnDevNull) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    if (hum::platform::openClosedStandardDescriptors() != 0) ::_exit(1);
    struct stat in {
    }, out{}, null{};
    if (::fstat(STDIN_FILENO, &in) != 0 || ::fstat(STDOUT_FILENO, &out) != 0 ||
        ::stat("/dev/null", &null) != 0)
      ::_exit(2);
    ::_exit(in.st_rdev == null.st_rdev && out.st_rdev == null.st_rdev ? 0 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Console, KeepsOrderAndFlushesOnRequest) {
  hum::testing::StringConsole sink;
  hum::platform::Console console(sink);
  console.write("<Track 1>");
  console.put('o');
  console.line();
  EXPECT_EQ(sink.text, "") << "a console that is not a terminal waits for the flush";
  console.line(std::string(20000, 'x'));
  EXPECT_GE(sink.text.size(), 16384u) << "a full buffer goes out on its own";
  console.flush();
  EXPECT_EQ(sink.text, "<Track 1>o\n" + std::string(20000, 'x') + "\n");
}

TEST(Console, AFailedWriteIsThrownWithItsNumber) {
  hum::testing::StringConsole sink;
  sink.failure = EPIPE;
  hum::platform::Console console(sink);
  console.line("text");
  try {
    console.flush();
    FAIL() << "no failure";
  } catch (const hum::platform::ConsoleFailed& failed) {
    EXPECT_EQ(failed.number, EPIPE);
  }
}

// Sets the locale variables of this process for one test and puts back
// what was there.
class LocaleEnvironment {
 public:
  LocaleEnvironment() {
    for (std::size_t i = 0; i < 3; ++i) {
      const char* value = std::getenv(names_[i]);
      if (value != nullptr) saved_[i] = value;
      ::unsetenv(names_[i]);
    }
  }
  ~LocaleEnvironment() {
    for (std::size_t i = 0; i < 3; ++i) {
      if (saved_[i])
        ::setenv(names_[i], saved_[i]->c_str(), 1);
      else
        ::unsetenv(names_[i]);
    }
  }
  void set(const char* name, const char* value) { ::setenv(name, value, 1); }

 private:
  const char* names_[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::optional<std::string> saved_[3];
};

// LC_ALL comes before LC_CTYPE, which comes before LANG; a locale that does
// not exist is not UTF-8. The program's own locale stays as it was.
TEST(Locale, UTF8IsReadFromTheVariablesInTheirOrder) {
  const struct {
    const char* all;
    const char* ctype;
    const char* lang;
    bool utf8;
  } cases[] = {
      {nullptr, nullptr, nullptr, false}, {nullptr, nullptr, "C.UTF-8", true},
      {nullptr, nullptr, "C", false},     {nullptr, "C.UTF-8", "C", true},
      {nullptr, "C", "C.UTF-8", false},   {"C", "C.UTF-8", "C.UTF-8", false},
      {"C.utf8", nullptr, "C", true},     {"xx_NOWHERE.UTF-8", nullptr, "C.UTF-8", false},
  };
  auto& output = hum::platform::standardOutput();
  for (const auto& c : cases) {
    LocaleEnvironment environment;
    if (c.all) environment.set("LC_ALL", c.all);
    if (c.ctype) environment.set("LC_CTYPE", c.ctype);
    if (c.lang) environment.set("LANG", c.lang);
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    EXPECT_EQ(output.localeIsUtf8(), c.utf8)
        << (c.all ? c.all : "-") << " " << (c.ctype ? c.ctype : "-") << " "
        << (c.lang ? c.lang : "-");
    EXPECT_EQ(std::setlocale(LC_CTYPE, nullptr), before);
  }
}

}  // namespace
