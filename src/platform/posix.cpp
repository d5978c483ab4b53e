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
  int code = failureCodeOf(number);
  if (number == ENOENT && !directoryOfExists(name)) code = 3;
  return {noFile, code, number};
}

OpenResult openWith(const std::string& name, int flags) {
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return openFailure(name, lastError());
  return {fd, 0, 0};
}

class PosixFileSystem final : public FileSystem {
 public:
  OpenResult openExisting(const std::string& name) override { return openWith(name, O_RDWR); }

  OpenResult createTruncated(const std::string& name) override {
    return openWith(name, O_RDWR | O_CREAT | O_TRUNC);
  }

  OpenResult openLocked(const std::string& name) override {
    OpenResult result = openWith(name, O_RDWR | O_CREAT | O_NOFOLLOW);
    if (result.failure != 0) return result;
    // Another run may hold the file, or may have deleted it between our open
    // and our lock: either way the file is not ours to use. Nor is a file
    // that has other names: emptying it would empty them too.
    struct stat held {
    }, named{};
    if (::flock(result.file, LOCK_EX | LOCK_NB) != 0 || ::fstat(result.file, &held) != 0 ||
        ::lstat(name.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino || !S_ISREG(held.st_mode) || held.st_nlink != 1) {
      const int number = errno == 0 ? EWOULDBLOCK : errno;
      ::close(result.file);
      return {noFile, failureCodeOf(number), number};
    }
    return result;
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

  void copyPermissions(FileId from, FileId to) override {
    struct stat info {};
    if (::fstat(from, &info) == 0) (void)::fchmod(to, info.st_mode & 07777);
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

int failureCodeOf(int systemNumber) {
  switch (systemNumber) {
    case 0:
      return 0;
    case ENOENT:
      return 2;
    case ENOTDIR:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return 5;
    case EIO:
      return 7;
    default:
      return 1;
  }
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
