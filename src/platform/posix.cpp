#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace hum::platform {

static_assert(workingDirectory == AT_FDCWD, "a path from the working directory");

namespace {

int lastError() {
  return errno != 0 ? errno : EIO;
}

// Whether a read or write that failed with the errno it left may be made
// again: one cut short by a signal, or one on a stream that another
// program set not to block (a pipe or terminal shared with it), once the
// stream is ready for it (events: POLLIN or POLLOUT). A regular file is
// always ready, so one that says it would block is not tried again.
bool mayRetry(int fd, short events) {
  if (errno == EINTR) return true;
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  const int number = errno;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    errno = number;
    return false;
  }
  struct pollfd ready = {fd, events, 0};
  while (::poll(&ready, 1, -1) < 0)
    if (errno != EINTR) return false;
  return true;
}

OpenResult openFailure(int number) {
  return {noFile, number, false, false};
}

// A file that is not for this run: in use by another run, not a regular
// file, or otherwise not one the run may change. It is closed untouched.
OpenResult refused(int fd, int number) {
  ::close(fd);
  return {noFile, number, false, true};
}

// The open is done without blocking, so that nothing can hold it up; what
// follows reads and writes a regular file, where the flag means nothing,
// and it is cleared all the same. The descriptor was opened without any
// other status flag F_SETFL changes, so setting none clears it.
bool makeBlocking(int fd) {
  return ::fcntl(fd, F_SETFL, 0) == 0;
}

// False only when another open of the file holds a lock on it. A file
// system that cannot lock at all does not stop the run: the other checks
// still hold there.
bool lockExclusively(int fd, int kind = LOCK_EX) {
  int result;
  do {
    result = ::flock(fd, kind | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0 || errno != EWOULDBLOCK;
}

FileIdentity identityOfStat(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

bool localTimeOf(const struct stat& info, FileTime& time) {
  std::tm local{};
  const std::time_t seconds = info.st_mtime;
  if (::localtime_r(&seconds, &local) == nullptr) return false;
  time = {local.tm_year + 1900,
          local.tm_mon + 1,
          local.tm_mday,
          local.tm_hour,
          local.tm_min,
          local.tm_sec,
          static_cast<int>(info.st_mtim.tv_nsec)};
  return true;
}

FileStatus statusOfStat(const struct stat& info) {
  FileStatus status;
  status.identity = identityOfStat(info);
  status.bytes = static_cast<std::uint64_t>(info.st_size);
  status.timeKnown = localTimeOf(info, status.time);
  status.owner = static_cast<std::uint32_t>(info.st_uid);
  status.group = static_cast<std::uint32_t>(info.st_gid);
  status.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
  return status;
}

// What stands under the name (flags 0: what it leads to); false when
// nothing does.
bool identityAtName(int directory, const std::string& name, int flags, FileIdentity& identity) {
  struct stat info {};
  if (::fstatat(directory, name.c_str(), &info, flags) != 0) return false;
  identity = identityOfStat(info);
  return true;
}

// The files standard output and error were put away from, so that a file
// the console wrote to is still known as the console's once the stream is
// on /dev/null: at most one for each stream.
class ConsoleFiles {
 public:
  bool has(const struct stat& file) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::find(files_, files_ + count_, identityOfStat(file)) != files_ + count_;
  }
  // kept: a descriptor of the file, held for the rest of the process, so
  // that no file made later can take its identity (its inode number) once
  // the name is gone; -1 where none could be had.
  void add(const struct stat& file, int kept) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (count_ < 2) {
      files_[count_++] = identityOfStat(file);
    } else if (kept >= 0) {
      ::close(kept);
    }
  }

 private:
  std::mutex mutex_;
  FileIdentity files_[2];
  std::size_t count_ = 0;
};

// When the file is where standard output or error goes (hum song.mid
// >>song.mid), console lines would land in it: that stream is put on
// /dev/null, so that not even the error line that refuses the file reaches
// it, and the answer is true; so it is for a file the console was put away
// from before. The streams are looked at each time: what they lead to is
// the process's, which a caller may change.
bool keepConsoleOutOf(const struct stat& file, ConsoleFiles& consoleFiles) {
  bool found = consoleFiles.has(file);
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream {};
    if (::fstat(fd, &stream) != 0 || stream.st_dev != file.st_dev || stream.st_ino != file.st_ino)
      continue;
    found = true;
    consoleFiles.add(file, ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, fd);
      ::close(null);
    } else {
      ::close(fd);
    }
  }
  return found;
}

// The process's umask, read without changing it: umask() can only read it
// by setting it, and while it stood at 0 a folder that another job of the
// run makes at that moment would be open to every user. From the Umask
// line of /proc/self/status; only where that cannot be read, by setting it
// and setting it back.
mode_t currentUmask() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    char text[8192];
    std::size_t filled = 0;
    for (;;) {
      const ssize_t got = ::read(fd, text + filled, sizeof text - 1 - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
      if (filled == sizeof text - 1) break;
    }
    ::close(fd);
    text[filled] = '\0';
    if (const char* line = std::strstr(text, "\nUmask:")) {
      char* end = nullptr;
      const unsigned long mask = std::strtoul(line + 7, &end, 8);
      if (end != line + 7 && mask <= 0777) return static_cast<mode_t>(mask);
    }
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int openAt(int directory, const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(directory, name.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The magic link under which the system reaches an open descriptor again.
std::string descriptorPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// How many files the process may have open at once; 0 for no limit.
std::uint64_t openFileLimitNow() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

// The folder of the process's descriptors' magic links (/proc/self/fd),
// opened at its first use and kept: a descriptor reached again through it
// costs the look-up of one name, not of a path of four. Until it could be
// opened (no /proc, or no descriptor free), -1, and each use tries again.
// Under a limit of open files so low that the one it takes could be the
// one a conversion needs (ulimit -n 6 converts a file in place), none is
// kept.
class DescriptorFolder {
 public:
  int fd() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0 && roomy()) fd_ = openAt(AT_FDCWD, "/proc/self/fd", O_PATH | O_DIRECTORY);
    return fd_;
  }

 private:
  static bool roomy() {
    const std::uint64_t limit = openFileLimitNow();
    return limit == 0 || limit >= 32;
  }

  std::mutex mutex_;
  int fd_ = -1;
};

// Opens for reading and writing the file that pathFd (an O_PATH descriptor
// of a regular file, shown by fstat as held) leads to, without looking the
// name up again: through the descriptor's magic link, or, where /proc is
// not mounted, through the name, checked to lead to the same file. Opening
// a FIFO or a device may do something by itself (a writer waiting on the
// other end is released, a tape rewinds), so nothing that is not the
// regular file already seen is ever opened for use.
OpenResult reopenForUse(DescriptorFolder& descriptors, int pathFd, int directory,
                        const std::string& name, int nameFlags, const struct stat& held,
                        int access = O_RDWR) {
  const int folder = descriptors.fd();
  int fd = folder >= 0 ? openAt(folder, std::to_string(pathFd), access | O_NONBLOCK)
                       : openAt(AT_FDCWD, descriptorPath(pathFd), access | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) fd = openAt(directory, name, access | O_NONBLOCK | nameFlags);
  if (fd < 0) return openFailure(lastError());
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !sameFile(opened, held))
    return refused(fd, EACCES);
  return {fd, 0, false, false, statusOfStat(opened)};
}

// Gives a file just made under name in directory the mode 0600, which the
// umask may have taken bits of at its creation, and returns it opened, with
// its status. A file system that keeps no mode of a file's own (FAT, some
// FUSE file systems: the mount sets every file's mode, and a change is
// refused with EPERM or not done at all) keeps the mode it shows: the file
// made with 0600 is as private there as it can be. Any other failure
// closes the file and removes the name again, while it still leads to it,
// with errno set.
OpenResult madePrivate(int fd, int directory, const std::string& name) {
  struct stat made {};
  if (::fstat(fd, &made) != 0) return refused(fd, lastError());
  FileStatus status = statusOfStat(made);
  if (status.mode != 0600) {
    if (::fchmod(fd, 0600) == 0) {
      status.mode = 0600;
    } else if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) {
      const int number = lastError();
      struct stat named {};
      if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          sameFile(named, made))
        (void)::unlinkat(directory, name.c_str(), 0);
      return refused(fd, number);
    }
  }
  return {fd, 0, false, false, status};
}

// Locks a file just opened for use and makes it blocking.
// A file the run has just made was opened blocking: wasBlocking.
OpenResult lockForUse(OpenResult result, int kind = LOCK_EX, bool wasBlocking = false) {
  if (!lockExclusively(result.file, kind)) return refused(result.file, lastError());
  if (!wasBlocking && !makeBlocking(result.file)) return refused(result.file, lastError());
  return result;
}

struct PathDescriptor {
  int fd = -1;
  ~PathDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Renames with RENAME_NOREPLACE, or where a file system lacks it, by a hard
// link, which fails when the new name exists, so nothing is replaced.
int renameAtNoReplace(int fromDirectory, const char* from, int toDirectory, const char* to) {
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, fromDirectory, from, toDirectory, to, 1u) == 0) return 0;
  // 1 is RENAME_NOREPLACE; file systems without it say EINVAL or ENOSYS.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return lastError();
#endif
  if (::linkat(fromDirectory, from, toDirectory, to, 0) != 0) return lastError();
  if (::unlinkat(fromDirectory, from, 0) != 0) {
    const int number = lastError();
    ::unlinkat(toDirectory, to, 0);
    return number;
  }
  return 0;
}

// The files an interrupted run removes: a fixed table, as the handler may
// touch nothing else, with room for the files of many jobs at once. A slot
// is claimed by one atomic step and filled with every ending signal held
// in that thread, and only then marked full, so the handler never sees
// half of one; its name is a plain array.
struct RemovalSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 full
  // Read only while full. Every field starts at 0, so the table takes no
  // room in the program file and no page until a slot is used.
  int directory = 0;
  dev_t device = 0;
  ino_t inode = 0;
  // A directory the run made, removed while it is empty, after the files.
  bool isDirectory = false;
  // A name of 255 characters takes up to 765 bytes where a file system
  // counts them in UTF-16 (exFAT, VFAT); a folder's path below the working
  // directory may be longer, and one longer than this is not noted.
  char name[1024] = {};
};
// Places of three kinds, so that however many folders a run makes, every
// file it makes is noted: two files for each of as many jobs as a run may
// have, and a few more; then the folders made for results under way (a
// result deep below new folders takes several); then the folders a --jobs
// run leaves to its end, which keep their places until then. A folder
// beyond its places is not noted, and an interrupt may leave it, empty.
constexpr std::size_t fileSlots = 2 * 256 + 8;
constexpr std::size_t runningSlots = fileSlots + 2 * 256;
constexpr std::size_t leftSlots = 1024;
RemovalSlot removalSlots[runningSlots + leftSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

// The SignalHolds under way in any thread, and whether a signal that ends
// the process has come: its handler waits until none is under way, and
// none starts after it came.
std::atomic<int> holdsUnderWay{0};
std::atomic<bool> ending{false};
// The holds of this thread under way: a thread that ends the run itself
// waits only for the holds of the others.
thread_local int holdsOnThread = 0;

void sleepAMoment() {
  const timespec moment{0, 100'000};
  ::nanosleep(&moment, nullptr);
}

// Removes every file and folder noted for removal, once the rename pairs
// under way on other threads are done; none starts after it began.
void removeNoted() {
  ending.store(true);
  while (holdsUnderWay.load() > holdsOnThread) sleepAMoment();
  const auto removeSlot = [](RemovalSlot& slot, bool directories) {
    if (slot.state.load() != 2 || slot.isDirectory != directories) return;
    struct stat named {};
    if (::fstatat(slot.directory, slot.name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == slot.device && named.st_ino == slot.inode)
      (void)::unlinkat(slot.directory, slot.name, directories ? AT_REMOVEDIR : 0);
  };
  for (RemovalSlot& slot : removalSlots) removeSlot(slot, false);
  // A folder made inside another one the run made is noted after it, most
  // often in a later slot: from the last one back, a few times over, so a
  // folder emptied by the removal of another goes too.
  for (int pass = 0; pass < 4; ++pass)
    for (std::size_t i = std::size(removalSlots); i-- > 0;) removeSlot(removalSlots[i], true);
}

void removeThenEnd(int signal) {
  // The thread taking the signal holds none itself: it blocks the signals
  // while it does.
  removeNoted();
  // Then the signal does what it would have done.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

std::terminate_handler terminateBefore = nullptr;

[[noreturn]] void removeThenTerminate() {
  removeNoted();
  bool outOfMemory = false;
  if (const std::exception_ptr failure = std::current_exception()) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    } catch (...) {
    }
  }
  if (outOfMemory) {
    static const char line[] = "Runtime error 012 at allocating memory.\n";
    (void)!::write(STDERR_FILENO, line, sizeof line - 1);
    ::_exit(ENOMEM);
  }
  if (terminateBefore != nullptr) terminateBefore();
  std::abort();
}

sigset_t endingSignals();

// The signals whose default ends a process and that a process may take:
// an interrupt, a hang-up, a termination and a quit, and those a limit, a
// timer or another program may send (a soft CPU limit sends XCPU). Each
// removes what the run made before the process ends by it. PIPE and XFSZ
// are ignored instead, so that a write that fails says so; the signals of
// a crash (SEGV, BUS, ILL, FPE, ABRT, TRAP, SYS) and KILL are not taken.
constexpr int endingSignalNumbers[] = {SIGINT,  SIGTERM, SIGHUP,   SIGQUIT,   SIGALRM,
                                       SIGUSR1, SIGUSR2, SIGXCPU,  SIGVTALRM, SIGPROF,
                                       SIGPOLL, SIGPWR,  SIGSTKFLT};

// An existing regular file (through symbolic links), opened with access
// (O_RDWR or O_RDONLY) and locked with lock (LOCK_EX or LOCK_SH): what the
// name leads to is looked at through an O_PATH descriptor first, and only
// a regular file that the console does not write to is then opened.
OpenResult openRegular(int directory, const std::string& name, int access, int lock,
                       ConsoleFiles& consoleFiles, DescriptorFolder& descriptors) {
  PathDescriptor path{openAt(directory, name, O_PATH)};
  if (path.fd < 0) return openFailure(lastError());
  struct stat held {};
  if (::fstat(path.fd, &held) != 0) return openFailure(lastError());
  if (!S_ISREG(held.st_mode)) return {noFile, S_ISDIR(held.st_mode) ? EISDIR : EACCES, false, true};
  if (keepConsoleOutOf(held, consoleFiles)) return {noFile, EACCES, false, true};
  const OpenResult opened = reopenForUse(descriptors, path.fd, directory, name, 0, held, access);
  if (opened.file == noFile) return opened;
  return lockForUse(opened, lock);
}

// Gives to the user's own extended attributes of from (user.*) and its
// access control list, each where the process may, after its permission
// bits: an access control list sets the group bits to its mask, as they
// stand on from. The system's attributes (security.*: a label the policy
// gives a new file, file capabilities, which like the set-ID bits are not
// handed on; trusted.*) stay as the new file has them. Most files carry
// none, which one call finds out.
void copyExtendedAttributes(int from, int to) {
  char shortList[1024];
  std::vector<char> longList;
  ssize_t length = ::flistxattr(from, shortList, sizeof shortList);
  const char* names = shortList;
  if (length < 0 && errno == ERANGE) {
    const ssize_t needed = ::flistxattr(from, nullptr, 0);
    if (needed <= 0) return;
    longList.resize(static_cast<std::size_t>(needed));
    length = ::flistxattr(from, longList.data(), longList.size());
    names = longList.data();
  }
  if (length <= 0) return;
  std::vector<char> value;
  for (const char* name = names; name < names + length; name += std::strlen(name) + 1) {
    const std::string_view named(name);
    if (!named.starts_with("user.") && named != "system.posix_acl_access") continue;
    const ssize_t size = ::fgetxattr(from, name, nullptr, 0);
    if (size < 0) continue;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t read = ::fgetxattr(from, name, value.data(), value.size());
    if (read < 0) continue;
    (void)::fsetxattr(to, name, value.data(), static_cast<std::size_t>(read), 0);
  }
}

class PosixFileSystem final : public FileSystem {
 public:
  OpenResult openDirectory(const std::string& path) override {
    const int fd = openAt(AT_FDCWD, path, O_PATH | O_DIRECTORY);
    if (fd >= 0) return {fd, 0, false, false};
    const int number = lastError();
    // A directory that is missing is a path not found; so is one that is
    // a file.
    return {noFile, number == ENOTDIR ? ENOENT : number, number == ENOENT || number == ENOTDIR,
            false};
  }

  OpenResult openDirectoryIn(DirectoryId parent, const std::string& name,
                             const std::string&) override {
    const int fd = openAt(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0) return {fd, 0, false, false};
    const int number = lastError();
    return {noFile, number == ENOTDIR ? ENOENT : number, false, false};
  }

  void closeDirectory(DirectoryId directory) override {
    if (directory >= 0) ::close(directory);
  }

  OpenResult openExisting(DirectoryId directory, const std::string& name) override {
    return openRegular(directory, name, O_RDWR, LOCK_EX, consoleFiles_, descriptors_);
  }

  OpenResult openForReading(DirectoryId directory, const std::string& name) override {
    return openRegular(directory, name, O_RDONLY, LOCK_SH, consoleFiles_, descriptors_);
  }

  void keepConsoleOut(DirectoryId directory, const std::string& name) override {
    struct stat existing {};
    if (::fstatat(directory, name.c_str(), &existing, 0) == 0 && S_ISREG(existing.st_mode))
      (void)keepConsoleOutOf(existing, consoleFiles_);
  }

  std::vector<FileIdentity> consoleFiles() override {
    std::vector<FileIdentity> files;
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      struct stat stream {};
      if (::fstat(fd, &stream) == 0 && S_ISREG(stream.st_mode))
        files.push_back(identityOfStat(stream));
    }
    return files;
  }

  OpenResult createNew(DirectoryId directory, const std::string& name) override {
    installHandlers();
    const int fd = openAt(directory, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
      const int number = lastError();
      // What stands there is left alone; if the console writes to it, the
      // console is put away from it, so not even the line that says so
      // reaches it.
      struct stat existing {};
      if (number == EEXIST && ::fstatat(directory, name.c_str(), &existing, 0) == 0 &&
          S_ISREG(existing.st_mode))
        (void)keepConsoleOutOf(existing, consoleFiles_);
      return openFailure(number);
    }
    const OpenResult made = madePrivate(fd, directory, name);
    if (made.file == noFile) return made;
    return lockForUse(made, LOCK_EX, true);
  }

  OpenResult openLocked(DirectoryId directory, const std::string& name) override {
    installHandlers();
    const int created = openAt(directory, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (created >= 0) {
      const OpenResult made = madePrivate(created, directory, name);
      if (made.file == noFile) return made;
      return lockForUse(made, LOCK_EX, true);
    }
    if (errno != EEXIST) return openFailure(lastError());
    // What stands there is looked at, not opened: a symbolic link is
    // refused by O_NOFOLLOW, anything else but a regular file of this
    // user with one name by what it is.
    PathDescriptor path{openAt(directory, name, O_PATH | O_NOFOLLOW)};
    if (path.fd < 0) return {noFile, lastError(), false, errno == ELOOP};
    struct stat held {};
    if (::fstat(path.fd, &held) != 0) return openFailure(lastError());
    if (!S_ISREG(held.st_mode) || held.st_nlink != 1 || held.st_uid != ::geteuid() ||
        keepConsoleOutOf(held, consoleFiles_))
      return {noFile, S_ISDIR(held.st_mode) ? EISDIR : EACCES, false, true};
    // A file of this run's own name that an earlier run left without read
    // and write for its owner (made under umask 777) is given them back;
    // where that fails, the open below fails and says why.
    if ((held.st_mode & 0600) != 0600 &&
        ::fchmodat(AT_FDCWD, descriptorPath(path.fd).c_str(), 0600, 0) != 0) {
    }
    const OpenResult opened =
        reopenForUse(descriptors_, path.fd, directory, name, O_NOFOLLOW, held);
    if (opened.file == noFile) return opened;
    OpenResult locked = lockForUse(opened);
    if (locked.file == noFile) return locked;
    // Another run may have deleted the name between our open and our lock.
    struct stat named {};
    if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(named, held))
      return refused(locked.file, ENOENT);
    return locked;
  }

  IoResult read(FileId file, std::uint8_t* data, std::size_t size) override {
    for (;;) {
      const ssize_t got = ::read(file, data, size);
      if (got >= 0) return {static_cast<std::size_t>(got), 0};
      if (!mayRetry(file, POLLIN)) return {0, lastError()};
    }
  }

  int writeAll(FileId file, const std::uint8_t* data, std::size_t size) override {
    while (size > 0) {
      const ssize_t put = ::write(file, data, size);
      if (put < 0) {
        if (mayRetry(file, POLLOUT)) continue;
        return lastError();
      }
      if (put == 0) return ENOSPC;
      data += put;
      size -= static_cast<std::size_t>(put);
    }
    return 0;
  }

  int writeAt(FileId file, std::uint64_t offset, const std::uint8_t* data,
              std::size_t size) override {
    while (size > 0) {
      if (offset > static_cast<std::uint64_t>(INT64_MAX)) return EFBIG;
      const ssize_t put = ::pwrite(file, data, size, static_cast<off_t>(offset));
      if (put < 0) {
        if (errno == EINTR) continue;
        return lastError();
      }
      if (put == 0) return ENOSPC;
      data += put;
      size -= static_cast<std::size_t>(put);
      offset += static_cast<std::uint64_t>(put);
    }
    return 0;
  }

  int cutAtPosition(FileId file) override {
    const off_t position = ::lseek(file, 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(file, position) != 0) return lastError();
    return 0;
  }

  int rewind(FileId file) override { return ::lseek(file, 0, SEEK_SET) < 0 ? lastError() : 0; }

  SizeResult size(FileId file) override {
    struct stat info {};
    if (::fstat(file, &info) != 0) return {0, lastError()};
    return {static_cast<std::uint64_t>(info.st_size), 0};
  }

  bool modificationTime(FileId file, FileTime& time) override {
    struct stat info {};
    if (::fstat(file, &info) != 0) return false;
    return localTimeOf(info, time);
  }

  SizeResult sizeAndTime(FileId file, FileTime& time, bool& timeKnown) override {
    struct stat info {};
    timeKnown = false;
    if (::fstat(file, &info) != 0) return {0, lastError()};
    timeKnown = localTimeOf(info, time);
    return {static_cast<std::uint64_t>(info.st_size), 0};
  }

  void copyOwnerAndMode(const FileStatus& from, FileId fromFile, FileId to,
                        const FileStatus& made) override {
    // Each change only where it changes something: a file made by the
    // user who owns the input has its owner already, and a change of an
    // inode is one of the dearer calls of a folder of small files.
    bool modeKnown = true;
    // The owner first: a change of owner may clear permission bits. A
    // process that may not give the owner keeps its own.
    if (made.owner != from.owner || made.group != from.group) {
      if (::fchown(to, static_cast<uid_t>(from.owner), static_cast<gid_t>(from.group)) == 0)
        modeKnown = false;
    }
    if (!modeKnown || made.mode != (from.mode & 0777)) (void)::fchmod(to, from.mode & 0777);
    copyExtendedAttributes(fromFile, to);
  }

  void copyMode(FileId from, FileId to) override {
    struct stat info {};
    mode_t mode = 0;
    if (from == noFile) {
      mode = 0666 & ~currentUmask();
    } else {
      if (::fstat(from, &info) != 0) return;
      mode = info.st_mode & 0777;
    }
    (void)::fchmod(to, mode);
  }

  int sync(FileId file) override {
    int result;
    do {
      result = ::fdatasync(file);
    } while (result != 0 && errno == EINTR);
    return result != 0 ? lastError() : 0;
  }

  void startWriteBack(FileId file, std::uint64_t offset, std::uint64_t length) override {
    (void)::sync_file_range(file, static_cast<off_t>(offset), static_cast<off_t>(length),
                            SYNC_FILE_RANGE_WRITE);
  }

  int close(FileId file) override { return ::close(file) != 0 ? lastError() : 0; }

  bool identityOf(FileId file, FileIdentity& identity) override {
    struct stat info {};
    if (::fstat(file, &info) != 0) return false;
    identity = identityOfStat(info);
    return true;
  }

  bool identityThrough(DirectoryId directory, const std::string& name,
                       FileIdentity& identity) override {
    return identityAtName(directory, name, 0, identity);
  }

  bool isDeviceAt(DirectoryId directory, const std::string& name) override {
    struct stat info {};
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode);
  }

  bool identityAt(DirectoryId directory, const std::string& name, FileIdentity& identity) override {
    return identityAtName(directory, name, AT_SYMLINK_NOFOLLOW, identity);
  }

  int renameNoReplace(DirectoryId fromDirectory, const std::string& from, DirectoryId toDirectory,
                      const std::string& to) override {
    return renameAtNoReplace(fromDirectory, from.c_str(), toDirectory, to.c_str());
  }

  int renameReplacing(DirectoryId fromDirectory, const std::string& from, DirectoryId toDirectory,
                      const std::string& to) override {
    return ::renameat(fromDirectory, from.c_str(), toDirectory, to.c_str()) != 0 ? lastError() : 0;
  }

  int replaceExpected(DirectoryId fromDirectory, const std::string& from, DirectoryId toDirectory,
                      const std::string& to, const FileIdentity& expected) override {
#ifdef SYS_renameat2
    // 2 is RENAME_EXCHANGE; file systems without it say EINVAL or ENOSYS.
    constexpr unsigned exchange = 2;
    if (::syscall(SYS_renameat2, fromDirectory, from.c_str(), toDirectory, to.c_str(), exchange) ==
        0) {
      FileIdentity came;
      if (identityAtName(fromDirectory, from, AT_SYMLINK_NOFOLLOW, came) && came == expected) {
        // What the result replaces; where it cannot go, it stays under
        // from, the run's own name for its work file.
        (void)::unlinkat(fromDirectory, from.c_str(), 0);
        return 0;
      }
      if (::syscall(SYS_renameat2, toDirectory, to.c_str(), fromDirectory, from.c_str(),
                    exchange) != 0)
        return lastError();
      return notTheFileExpected;
    }
    // Nothing under one of the names: the work file is the run's own.
    if (errno == ENOENT) return notTheFileExpected;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return lastError();
#endif
    return FileSystem::replaceExpected(fromDirectory, from, toDirectory, to, expected);
  }

  int makeDirectory(DirectoryId directory, const std::string& name) override {
    // As for a file: the handler is in before the folder is made, so that
    // a signal that comes before it is noted waits and then removes it.
    installHandlers();
    return ::mkdirat(directory, name.c_str(), 0777) != 0 ? lastError() : 0;
  }

  int removeDirectory(DirectoryId directory, const std::string& name) override {
    return ::unlinkat(directory, name.c_str(), AT_REMOVEDIR) != 0 ? lastError() : 0;
  }

  FileId standardInput() override {
    return STDIN_FILENO;
  }
  bool keepConsoleOutOfStandardInput() override {
    struct stat input {};
    return ::fstat(STDIN_FILENO, &input) == 0 && S_ISREG(input.st_mode) &&
           keepConsoleOutOf(input, consoleFiles_);
  }
  FileId standardOutput() override {
    return STDOUT_FILENO;
  }

  int remove(DirectoryId directory, const std::string& name) override {
    return ::unlinkat(directory, name.c_str(), 0) != 0 ? lastError() : 0;
  }

  std::uint64_t openFileLimit() override {
    return openFileLimitNow();
  }

  bool exists(DirectoryId directory, const std::string& name) override {
    struct stat info {};
    return ::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  }

  int removeOnSignal(DirectoryId directory, const std::string& name,
                     const FileIdentity& identity) override {
    return noteForRemoval(directory, name, identity, false);
  }

  int removeDirectoryOnSignal(DirectoryId directory, const std::string& name,
                              const FileIdentity& identity) override {
    return noteForRemoval(directory, name, identity, true);
  }

  int removeLeftDirectoryOnSignal(DirectoryId directory, const std::string& name,
                                  const FileIdentity& identity) override {
    return noteForRemoval(directory, name, identity, true, true);
  }

  void releaseOnSignal(int ticket) override {
    if (ticket < 0 || ticket >= static_cast<int>(std::size(removalSlots))) return;
    removalSlots[ticket].state.store(0);
  }

 private:
  // Enters a file or directory in the table of what an interrupt removes.
  // A file takes a place among the first fileSlots, a folder of a result
  // under way one of those up to runningSlots, a folder left to the end one
  // of the rest.
  int noteForRemoval(DirectoryId directory, const std::string& name, const FileIdentity& identity,
                     bool isDirectory, bool leftToTheEnd = false) {
    if (name.size() >= sizeof removalSlots[0].name) return -1;
    installHandlers();
    const SignalBlock block;
    int ticket = -1;
    const std::size_t from = leftToTheEnd ? runningSlots : isDirectory ? fileSlots : 0;
    const std::size_t to = leftToTheEnd  ? std::size(removalSlots)
                           : isDirectory ? runningSlots
                                         : fileSlots;
    const auto first = static_cast<int>(from);
    const auto end = static_cast<int>(to);
    for (int i = first; i < end; ++i) {
      RemovalSlot& slot = removalSlots[i];
      int free = 0;
      if (!slot.state.compare_exchange_strong(free, 1)) continue;
      slot.directory = directory;
      slot.device = static_cast<dev_t>(identity.device);
      slot.inode = static_cast<ino_t>(identity.inode);
      slot.isDirectory = isDirectory;
      std::memcpy(slot.name, name.c_str(), name.size() + 1);
      slot.state.store(2);
      ticket = i;
      break;
    }
    return ticket;
  }

  // The handler of the signals that end a process goes in before the first
  // file the run makes, so that none can end the run between the file's
  // making and its entry in the table; every thread that makes one waits
  // until it is in.
  void installHandlers() {
    if (handlers_.load() == 2) return;
    // With the signals held from before the claim to after the handler is
    // in, no handler ever runs in a thread that is installing or waiting
    // for it, so none can wait for the other.
    const SignalBlock block;
    int none = 0;
    if (!handlers_.compare_exchange_strong(none, 1)) {
      while (handlers_.load() != 2) sleepAMoment();
      return;
    }
    for (const int signal : endingSignalNumbers) {
      struct sigaction action {};
      ::sigaction(signal, nullptr, &action);
      // A signal the caller set to be ignored stays ignored.
      if (action.sa_handler == SIG_IGN) continue;
      action.sa_handler = removeThenEnd;
      sigemptyset(&action.sa_mask);
      action.sa_flags = 0;
      ::sigaction(signal, &action, nullptr);
    }
    handlers_.store(2);
  }

  // 0 not installed, 1 being installed, 2 installed.
  std::atomic<int> handlers_{0};
  ConsoleFiles consoleFiles_;
  DescriptorFolder descriptors_;
};

class StandardOutput final : public ConsoleSink {
 public:
  explicit StandardOutput(int fd) : fd_(fd) {}
  int write(const char* data, std::size_t size) override {
    while (size > 0) {
      const ssize_t put = ::write(fd_, data, size);
      if (put < 0) {
        if (mayRetry(fd_, POLLOUT)) continue;
        return lastError();
      }
      data += put;
      size -= static_cast<std::size_t>(put);
    }
    return 0;
  }
  bool interactive() override { return ::isatty(fd_) == 1; }

  // Only the character-type category is read (LC_ALL, then LC_CTYPE, then
  // LANG), and it is set back at once: the program itself keeps running in
  // the C locale, so nothing else it prints changes with the environment.
  bool localeIsUtf8() override {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = current != nullptr ? current : "C";
    bool utf8 = false;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
      const char* codeset = ::nl_langinfo(CODESET);
      utf8 = codeset != nullptr &&
             (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "UTF8") == 0);
    }
    std::setlocale(LC_CTYPE, saved.c_str());
    return utf8;
  }

 private:
  int fd_;
};

class ProcessEnvironment final : public Environment {
 public:
  bool has(const std::string& name) override { return std::getenv(name.c_str()) != nullptr; }
  std::string value(const std::string& name) override {
    const char* text = std::getenv(name.c_str());
    return text != nullptr ? text : "";
  }
};

class SystemClock final : public Clock {
 public:
  std::uint64_t microsecondsSinceEpoch() override {
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
           static_cast<std::uint64_t>(now.tv_usec);
  }
  std::uint32_t processId() override { return static_cast<std::uint32_t>(::getpid()); }
  FileTime localTime() override {
    std::tm local{};
    const std::time_t seconds = std::time(nullptr);
    if (::localtime_r(&seconds, &local) == nullptr) return FileTime{};
    return {local.tm_year + 1900,
            local.tm_mon + 1,
            local.tm_mday,
            local.tm_hour,
            local.tm_min,
            local.tm_sec,
            0};
  }
};

}  // namespace

static_assert(sizeof(sigset_t) <= 128, "SignalHold keeps the mask in 128 bytes");

namespace {

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : endingSignalNumbers) sigaddset(&set, signal);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

namespace {

// The blocks alive on this thread. They nest, so only the outermost one
// changes the thread's mask: a hold within a worker, which keeps the
// signals from its start, costs no system call.
thread_local int blocksOnThread = 0;

}  // namespace

SignalBlock::SignalBlock() {
  if (blocksOnThread++ > 0) return;
  const sigset_t set = endingSignals();
  sigset_t saved;
  held_ = ::pthread_sigmask(SIG_BLOCK, &set, &saved) == 0;
  std::memcpy(saved_, &saved, sizeof saved);
}

SignalBlock::~SignalBlock() {
  --blocksOnThread;
  if (!held_) return;
  sigset_t saved;
  std::memcpy(&saved, saved_, sizeof saved);
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

SignalHold::SignalHold() {
  holdsUnderWay.fetch_add(1);
  if (!ending.load()) {
    ++holdsOnThread;
    return;
  }
  // The handler on another thread is waiting for the holds under way to
  // end before it ends the process: this one never starts.
  holdsUnderWay.fetch_sub(1);
  for (;;) sleepAMoment();
}

SignalHold::~SignalHold() {
  --holdsOnThread;
  holdsUnderWay.fetch_sub(1);
}

void removeMadeFilesOnTerminate() {
  terminateBefore = std::set_terminate(removeThenTerminate);
}

void ignoreWriteSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

int openClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is the closed one: those below it are open.
    const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened < 0) return lastError();
    if (opened != fd) {
      ::close(opened);
      return EBADF;
    }
  }
  return 0;
}

FileSystem& posixFileSystem() {
  static PosixFileSystem instance;
  return instance;
}

ConsoleSink& standardOutput() {
  static StandardOutput instance(STDOUT_FILENO);
  return instance;
}

ConsoleSink& standardError() {
  static StandardOutput instance(STDERR_FILENO);
  return instance;
}

Environment& processEnvironment() {
  static ProcessEnvironment instance;
  return instance;
}

Clock& systemClock() {
  static SystemClock instance;
  return instance;
}

}  // namespace hum::platform
