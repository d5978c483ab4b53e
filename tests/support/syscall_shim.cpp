// A library the end-to-end tests preload into the hum binary to stop it at
// one exact system call: the call fails with a chosen error, or the process
// waits there while the test changes the folder around it (swaps a file,
// sends a signal), or both. It is driven by the environment:
//
//   HUM_SHIM_CALL   the calls that count, comma-separated: renameat2 (the
//                   libc wrapper and syscall(SYS_renameat2, ...)), renameat,
//                   rename, unlinkat, unlink, mkdirat, fsync, fdatasync, fchmod,
//                   close, write,
//                   openat (openat64 and __openat_2 too), openat2 (through
//                   syscall), open (open64 and __open_2 too)
//   HUM_SHIM_PATH   only calls on this file name count: one of the call's
//                   paths, or for fsync, fdatasync, fchmod, close and write the file
//                   the descriptor is open on, ends in this name (song.HUM
//                   counts calls on song.HUM, sub/song.HUM, /x/song.HUM)
//   HUM_SHIM_NTH    the counted call that is struck, from 1 (default 1);
//                   every other call goes through untouched
//   HUM_SHIM_ERRNO  the struck call fails with this error, a name (EIO,
//                   ENOSPC, ...) or a number, without being made; close
//                   releases the descriptor all the same, as the kernel does
//   HUM_SHIM_PAUSE  a path P: at the struck call the process writes
//                   "PID CALL PATH\n" to P.stopped and waits until P.go
//                   exists (at most HUM_SHIM_WAIT seconds, default 20)
//   HUM_SHIM_WHEN   "before" (default): the pause comes before the call is
//                   made; "after": once it has returned
//   HUM_SHIM_STARVE "1": once the struck call has returned, every memory
//                   allocation of the process fails (malloc, calloc,
//                   realloc and the aligned ones give no memory), as where
//                   memory runs out for good
//
// A test runs, for instance,
//   env LD_PRELOAD=libsyscall_shim.so HUM_SHIM_CALL=renameat2,renameat,rename
//       HUM_SHIM_PATH=song.HUM HUM_SHIM_PAUSE=/ctl/p hum song.mid
// waits for /ctl/p.stopped, reads the process id from it, sends a signal,
// then creates /ctl/p.go. The control files belong outside the folder hum
// works in. Under AddressSanitizer the sanitizer's runtime must come first
// in LD_PRELOAD, before this library.
//
// The library keeps its counter in a static of its own: the process it is
// loaded into is single-threaded, and each exec starts it afresh.

// The fortified C library headers define open and openat inline; this file
// defines them itself.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace {

struct Setting {
  std::string calls;  // ",name,name,"
  std::string path;
  long nth = 1;
  int error = 0;
  std::string pause;
  bool pauseAfter = false;
  long waitSeconds = 20;
  long counted = 0;
  bool struck = false;
  bool starve = false;
};

// Set once the struck call has returned, with HUM_SHIM_STARVE.
std::atomic<bool> starved{false};

int errorNumber(const char* text) {
  static const struct {
    const char* name;
    int number;
  } known[] = {
      {"EIO", EIO},         {"ENOSPC", ENOSPC},         {"EDQUOT", EDQUOT}, {"EFBIG", EFBIG},
      {"EACCES", EACCES},   {"EPERM", EPERM},           {"EROFS", EROFS},   {"EEXIST", EEXIST},
      {"ENOENT", ENOENT},   {"EBUSY", EBUSY},           {"EXDEV", EXDEV},   {"EINTR", EINTR},
      {"EAGAIN", EAGAIN},   {"ETXTBSY", ETXTBSY},       {"EMFILE", EMFILE}, {"ENFILE", ENFILE},
      {"ENOTDIR", ENOTDIR}, {"EISDIR", EISDIR},         {"ELOOP", ELOOP},   {"ESTALE", ESTALE},
      {"ENOSYS", ENOSYS},   {"EOPNOTSUPP", EOPNOTSUPP},
  };
  for (const auto& entry : known)
    if (std::strcmp(entry.name, text) == 0) return entry.number;
  return std::atoi(text);
}

Setting& setting() {
  static Setting s = [] {
    Setting read;
    if (const char* calls = std::getenv("HUM_SHIM_CALL"))
      read.calls = std::string(",") + calls + ",";
    if (const char* path = std::getenv("HUM_SHIM_PATH")) read.path = path;
    if (const char* nth = std::getenv("HUM_SHIM_NTH")) read.nth = std::atol(nth);
    if (const char* error = std::getenv("HUM_SHIM_ERRNO")) read.error = errorNumber(error);
    if (const char* pause = std::getenv("HUM_SHIM_PAUSE")) read.pause = pause;
    if (const char* when = std::getenv("HUM_SHIM_WHEN"))
      read.pauseAfter = std::strcmp(when, "after") == 0;
    if (const char* wait = std::getenv("HUM_SHIM_WAIT")) read.waitSeconds = std::atol(wait);
    if (const char* starve = std::getenv("HUM_SHIM_STARVE")) read.starve = starve[0] == '1';
    return read;
  }();
  return s;
}

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

using OpenAtFunction = int (*)(int, const char*, int, ...);
using CloseFunction = int (*)(int);

bool endsInName(std::string_view path, std::string_view name) {
  if (path.size() < name.size() || path.substr(path.size() - name.size()) != name) return false;
  return path.size() == name.size() || path[path.size() - name.size() - 1] == '/';
}

// The path a descriptor is open on, without the mark of a deleted file.
std::string pathOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  if (length <= 0) return {};
  std::string path(target, static_cast<std::size_t>(length));
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

// Whether this call is the one to strike: named in HUM_SHIM_CALL, on the
// file of HUM_SHIM_PATH, and the n-th such call.
bool strikes(const char* call, const char* first, const char* second = nullptr) {
  Setting& s = setting();
  if (s.struck || s.calls.find(std::string(",") + call + ",") == std::string::npos) return false;
  if (!s.path.empty() && !(first != nullptr && endsInName(first, s.path)) &&
      !(second != nullptr && endsInName(second, s.path)))
    return false;
  if (++s.counted != s.nth) return false;
  s.struck = true;
  return true;
}

bool strikesOnDescriptor(const char* call, int fd) {
  Setting& s = setting();
  if (s.struck || s.calls.find(std::string(",") + call + ",") == std::string::npos) return false;
  return strikes(call, pathOf(fd).c_str());
}

// Tells the test where the process stands and waits for its word; errno is
// kept for the caller.
void pauseAt(const char* call, const char* path) {
  const Setting& s = setting();
  if (s.pause.empty()) return;
  const int savedErrno = errno;
  static const auto openAt = real<OpenAtFunction>("openat");
  static const auto closeFd = real<CloseFunction>("close");
  const std::string stopped = s.pause + ".stopped";
  const int fd = openAt(AT_FDCWD, stopped.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) {
    char line[4300];
    const int length =
        std::snprintf(line, sizeof line, "%ld %s %s\n", static_cast<long>(::getpid()), call,
                      path != nullptr ? path : "");
    static const auto writeFd = real<ssize_t (*)(int, const void*, std::size_t)>("write");
    if (length > 0) (void)!writeFd(fd, line, static_cast<std::size_t>(length));
    closeFd(fd);
  }
  const std::string go = s.pause + ".go";
  const struct timespec step = {0, 1000000};
  for (long waited = 0; waited < s.waitSeconds * 1000 && ::access(go.c_str(), F_OK) != 0;
       ++waited) {
    struct timespec rest = step;
    while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
  }
  errno = savedErrno;
}

// Runs a struck call: pause, then the chosen failure or the call itself,
// then the pause that comes after it.
template <typename Call>
long strike(const char* name, const char* path, Call call) {
  const Setting& s = setting();
  if (!s.pauseAfter) pauseAt(name, path);
  long result;
  if (s.error != 0) {
    result = -1;
    errno = s.error;
  } else {
    result = call();
  }
  if (s.pauseAfter) pauseAt(name, path);
  if (s.starve) starved.store(true);
  return result;
}

bool takesMode(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// Makes the call, or strikes it when it is the one.
template <typename Call>
long counted(const char* name, const char* first, const char* second, Call call) {
  if (!strikes(name, first, second)) return call();
  return strike(name, first, call);
}

template <typename Call>
long countedOnDescriptor(const char* name, int fd, Call call) {
  if (!strikesOnDescriptor(name, fd)) return call();
  return strike(name, pathOf(fd).c_str(), call);
}

int openAtCounted(const char* name, int dirfd, const char* path, int flags, mode_t mode) {
  static const auto openAt = real<OpenAtFunction>("openat");
  return static_cast<int>(
      counted(name, path, nullptr, [&] { return long{openAt(dirfd, path, flags, mode)}; }));
}

// The mode argument of an open, present only when it creates a file.
mode_t modeOf(int flags, va_list& list) {
  return takesMode(flags) ? static_cast<mode_t>(va_arg(list, unsigned)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list list;
  va_start(list, flags);
  const mode_t mode = modeOf(flags, list);
  va_end(list);
  return openAtCounted("open", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list list;
  va_start(list, flags);
  const mode_t mode = modeOf(flags, list);
  va_end(list);
  return openAtCounted("open", AT_FDCWD, path, flags, mode);
}

int __open_2(const char* path, int flags) {
  return openAtCounted("open", AT_FDCWD, path, flags, 0);
}

int __open64_2(const char* path, int flags) {
  return openAtCounted("open", AT_FDCWD, path, flags, 0);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list list;
  va_start(list, flags);
  const mode_t mode = modeOf(flags, list);
  va_end(list);
  return openAtCounted("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list list;
  va_start(list, flags);
  const mode_t mode = modeOf(flags, list);
  va_end(list);
  return openAtCounted("openat", dirfd, path, flags, mode);
}

int __openat_2(int dirfd, const char* path, int flags) {
  return openAtCounted("openat", dirfd, path, flags, 0);
}

int __openat64_2(int dirfd, const char* path, int flags) {
  return openAtCounted("openat", dirfd, path, flags, 0);
}

int rename(const char* from, const char* to) noexcept {
  static const auto call = real<int (*)(const char*, const char*)>("rename");
  return static_cast<int>(counted("rename", from, to, [&] { return long{call(from, to)}; }));
}

int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
  static const auto call = real<int (*)(int, const char*, int, const char*)>("renameat");
  return static_cast<int>(
      counted("renameat", from, to, [&] { return long{call(fromDir, from, toDir, to)}; }));
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) noexcept {
  static const auto call = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return static_cast<int>(
      counted("renameat2", from, to, [&] { return long{call(fromDir, from, toDir, to, flags)}; }));
}

int mkdirat(int dirfd, const char* path, mode_t mode) noexcept {
  static const auto call = real<int (*)(int, const char*, mode_t)>("mkdirat");
  return static_cast<int>(
      counted("mkdirat", path, nullptr, [&] { return long{call(dirfd, path, mode)}; }));
}

int unlink(const char* path) noexcept {
  static const auto call = real<int (*)(const char*)>("unlink");
  return static_cast<int>(counted("unlink", path, nullptr, [&] { return long{call(path)}; }));
}

int unlinkat(int dirfd, const char* path, int flags) noexcept {
  static const auto call = real<int (*)(int, const char*, int)>("unlinkat");
  return static_cast<int>(
      counted("unlinkat", path, nullptr, [&] { return long{call(dirfd, path, flags)}; }));
}

int fsync(int fd) {
  static const auto call = real<int (*)(int)>("fsync");
  return static_cast<int>(countedOnDescriptor("fsync", fd, [&] { return long{call(fd)}; }));
}

int fchmod(int fd, mode_t mode) noexcept {
  static const auto call = real<int (*)(int, mode_t)>("fchmod");
  return static_cast<int>(countedOnDescriptor("fchmod", fd, [&] { return long{call(fd, mode)}; }));
}

int fdatasync(int fd) {
  static const auto call = real<int (*)(int)>("fdatasync");
  return static_cast<int>(countedOnDescriptor("fdatasync", fd, [&] { return long{call(fd)}; }));
}

ssize_t write(int fd, const void* data, std::size_t size) {
  static const auto call = real<ssize_t (*)(int, const void*, std::size_t)>("write");
  return countedOnDescriptor("write", fd, [&] { return long{call(fd, data, size)}; });
}

int close(int fd) {
  static const auto call = real<CloseFunction>("close");
  if (!strikesOnDescriptor("close", fd)) return call(fd);
  const std::string path = pathOf(fd);
  const Setting& s = setting();
  if (!s.pauseAfter) pauseAt("close", path.c_str());
  // A close that fails has released the descriptor all the same.
  int result = call(fd);
  if (s.error != 0) {
    result = -1;
    errno = s.error;
  }
  if (s.pauseAfter) pauseAt("close", path.c_str());
  return result;
}

// syscall() is variadic; the kernel takes at most six arguments, all read
// as long, which is how the C library passes them on as well.
long syscall(long number, ...) noexcept {
  static const auto call = real<long (*)(long, ...)>("syscall");
  va_list list;
  va_start(list, number);
  long a[6];
  for (long& argument : a) argument = va_arg(list, long);
  va_end(list);
  const auto pass = [&] { return call(number, a[0], a[1], a[2], a[3], a[4], a[5]); };
  const char* path = reinterpret_cast<const char*>(a[1]);
#ifdef SYS_renameat2
  if (number == SYS_renameat2)
    return counted("renameat2", path, reinterpret_cast<const char*>(a[3]), pass);
#endif
#ifdef SYS_openat2
  if (number == SYS_openat2) return counted("openat2", path, nullptr, pass);
#endif
  return pass();
}

}  // extern "C"

// The allocations, which fail once the process is starved and otherwise go
// to the C library's own.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* old, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size) {
  if (starved.load(std::memory_order_relaxed)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  if (starved.load(std::memory_order_relaxed)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}

void* realloc(void* old, std::size_t size) {
  if (starved.load(std::memory_order_relaxed)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(old, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  if (starved.load(std::memory_order_relaxed)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  return aligned_alloc(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  void* const memory = aligned_alloc(alignment, size);
  if (memory == nullptr) return ENOMEM;
  *result = memory;
  return 0;
}
}
