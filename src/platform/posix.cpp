#include <fcntl.h>
#include <langinfo.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/platform.h"

namespace hum::platform {

namespace {

int lastError() {
  return errno != 0 ? errno : EIO;
}

// Whether the directory part of name exists; a name without one lies in the
// current directory, which does.
bool directoryOfExists(const std::string& name) {
  const auto slash = name.rfind('/');
  if (slash == std::string::npos) return true;
  const std::string directory = slash == 0 ? "/" : name.substr(0, slash);
  struct stat info {};
  return ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

OpenResult openFailure(const std::string& name, int number) {
  return {noFile, number, number == ENOENT && !directoryOfExists(name), false};
}

OpenResult openWith(const std::string& name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return openFailure(name, lastError());
  return {fd, 0, false, false};
}

// A file that is not for this run: in use by another run, not a regular
// file, or otherwise not one the run may change. It is closed untouched.
OpenResult refused(int fd, int number) {
  ::close(fd);
  return {noFile, number, false, true};
}

// The open is done without blocking, so that a FIFO or a device cannot
// hold it up; what follows reads and writes a regular file, where the flag
// means nothing, and it is cleared all the same.
bool makeBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// False only when another open of the file holds a lock on it. A file
// system that cannot lock at all does not stop the run: the other checks
// still hold there.
bool lockExclusively(int fd) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0 || errno != EWOULDBLOCK;
}

// When the file is where standard output or error goes (hum song.mid
// >>song.mid), console lines would land in it: that stream is put on
// /dev/null, so that not even the error line that refuses the file reaches
// it, and the answer is true.
bool keepConsoleOutOf(const struct stat& file) {
  bool found = false;
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream {};
    if (::fstat(fd, &stream) != 0 || stream.st_dev != file.st_dev || stream.st_ino != file.st_ino)
      continue;
    found = true;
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

// Opens name with flags (O_RDWR, and O_CREAT|O_NOFOLLOW for a file the run
// makes) as a regular file, locked. Opening a device or a FIFO may do
// something by itself (a terminal, a tape, a writer waiting on the other
// end), so what is not a regular file is refused before it is opened, and
// again on the open descriptor, in case the name changed in between.
// ownSingleName asks for more: a file of the effective user with no other
// name, still under the name once it is locked.
OpenResult openRegularLocked(const std::string& name, int flags, bool ownSingleName) {
  const bool followLinks = (flags & O_NOFOLLOW) == 0;
  struct stat named {};
  if ((followLinks ? ::stat(name.c_str(), &named) : ::lstat(name.c_str(), &named)) == 0 &&
      !S_ISREG(named.st_mode))
    return {noFile, S_ISDIR(named.st_mode) ? EISDIR : EACCES, false, true};
  OpenResult result = openWith(name, flags, 0600);
  if (result.file == noFile) {
    // Without following links, a symbolic link under the name is refused
    // by the open itself.
    if (!followLinks && result.systemNumber == ELOOP) result.refused = true;
    return result;
  }
  // The descriptor must be a regular file that the console does not write
  // to; with ownSingleName also the effective user's, with no other name
  // (emptying it would empty the other names too).
  struct stat held {};
  if (::fstat(result.file, &held) != 0 || !S_ISREG(held.st_mode) ||
      (ownSingleName && (held.st_nlink != 1 || held.st_uid != ::geteuid())) ||
      keepConsoleOutOf(held))
    return refused(result.file, EACCES);
  if (!lockExclusively(result.file)) return refused(result.file, lastError());
  // Another run may have deleted the name between our open and our lock.
  if (ownSingleName && (::lstat(name.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
                        held.st_ino != named.st_ino))
    return refused(result.file, ENOENT);
  if (!makeBlocking(result.file)) return refused(result.file, lastError());
  return result;
}

class PosixFileSystem final : public FileSystem {
 public:
  OpenResult openExisting(const std::string& name) override {
    return openRegularLocked(name, O_RDWR, false);
  }

  OpenResult openLocked(const std::string& name) override {
    return openRegularLocked(name, O_RDWR | O_CREAT | O_NOFOLLOW, true);
  }

  IoResult read(FileId file, std::uint8_t* data, std::size_t size) override {
    for (;;) {
      const ssize_t got = ::read(file, data, size);
      if (got >= 0) return {static_cast<std::size_t>(got), 0};
      if (errno != EINTR) return {0, lastError()};
    }
  }

  int writeAll(FileId file, const std::uint8_t* data, std::size_t size) override {
    while (size > 0) {
      const ssize_t put = ::write(file, data, size);
      if (put < 0) {
        if (errno == EINTR) continue;
        return lastError();
      }
      if (put == 0) return ENOSPC;
      data += put;
      size -= static_cast<std::size_t>(put);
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
    std::tm local{};
    const std::time_t seconds = info.st_mtime;
    if (::localtime_r(&seconds, &local) == nullptr) return false;
    time = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec};
    return true;
  }

  void copyOwnerAndMode(FileId from, FileId to) override {
    struct stat info {};
    if (::fstat(from, &info) != 0) return;
    // The owner first: a change of owner may clear permission bits. A
    // process that may not give the owner keeps its own.
    if (::fchown(to, info.st_uid, info.st_gid) != 0) {
    }
    (void)::fchmod(to, info.st_mode & 0777);
  }

  int close(FileId file) override { return ::close(file) != 0 ? lastError() : 0; }

  int renameNoReplace(const std::string& from, const std::string& to) override {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1u) == 0) return 0;
    // 1 is RENAME_NOREPLACE; file systems without it say EINVAL or ENOSYS.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return lastError();
#endif
    // A hard link fails when the new name exists, so nothing is replaced.
    if (::link(from.c_str(), to.c_str()) != 0) return lastError();
    if (::unlink(from.c_str()) != 0) {
      const int number = lastError();
      ::unlink(to.c_str());
      return number;
    }
    return 0;
  }

  int remove(const std::string& name) override {
    return ::unlink(name.c_str()) != 0 ? lastError() : 0;
  }

  bool exists(const std::string& name) override {
    struct stat info {};
    return ::lstat(name.c_str(), &info) == 0;
  }

  bool isOpenFile(const std::string& name, FileId file) override {
    struct stat named {
    }, opened{};
    return ::stat(name.c_str(), &named) == 0 && ::fstat(file, &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
  }
};

class StandardOutput final : public ConsoleSink {
 public:
  int write(const char* data, std::size_t size) override {
    while (size > 0) {
      const ssize_t put = ::write(STDOUT_FILENO, data, size);
      if (put < 0) {
        if (errno == EINTR) continue;
        return lastError();
      }
      data += put;
      size -= static_cast<std::size_t>(put);
    }
    return 0;
  }
  bool interactive() override { return ::isatty(STDOUT_FILENO) == 1; }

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
};

}  // namespace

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
  static StandardOutput instance;
  return instance;
}

Clock& systemClock() {
  static SystemClock instance;
  return instance;
}

}  // namespace hum::platform
