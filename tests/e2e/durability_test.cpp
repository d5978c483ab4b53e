// What a run leaves on disk when the world around it misbehaves: a result
// that cannot reach the disk, a console that cannot be written, names that
// change while the run holds the files, a signal between the two renames, a
// file of someone else's under a name the run would make, a file named
// twice, a file another program holds, a FIFO put in at the last moment.
// Each row runs the built binary once, in a folder of its own, and states
// the exit status, the last console line, where every file that was there
// before is afterwards (unchanged), and every name the folder holds then.
//
// What must happen at an exact point inside the run is done with the
// preloaded system-call shim (tests/support/syscall_shim.cpp): it fails one
// call, or holds the process at it while the row acts on the folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/file_entry.h"
#include "support/scratch.h"
#include "support/smf_builder.h"

namespace hum::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Bytes song() {
  return smfFile(1, 96,
                 {meta(0, 0x01, text("Tune")) + hex("00 90 3C 40 60 80 3C 40") + endOfTrack(),
                  hex("00 91 40 40 60 40 00") + endOfTrack()});
}

Bytes otherSong() {
  return smfFile(0, 480, {hex("00 92 30 50 83 60 82 30 00") + endOfTrack()});
}

const std::string denied = "#Error05:Access denied.";
const std::string divider(79, '-');

// Every name under a folder, its subfolders' too ("sub/song.mid").
using Snapshot = std::map<std::string, Entry>;

Bytes readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Snapshot snapshot(const fs::path& folder) {
  Snapshot all;
  for (const fs::directory_entry& found : fs::recursive_directory_iterator(folder))
    if (const std::optional<Entry> entry = entryAt(found.path()))
      all[found.path().lexically_relative(folder).string()] = *entry;
  return all;
}

std::vector<std::string> namesOf(const Snapshot& all) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : all) names.push_back(name);
  return names;
}

// song.mid -> song.OLD
std::string oldName(const std::string& name) {
  return name.substr(0, name.rfind('.')) + ".OLD";
}

// What hum makes of the bytes under the name, converted alone with the
// options.
Bytes convertedAlone(const std::string& name, const Bytes& input,
                     std::vector<std::string> options = {"-S1"}) {
  const ScratchDir solo;
  solo.write(name, input);
  options.push_back(name);
  const RunOutput run = solo.run(options);
  EXPECT_EQ(run.status, 0) << run.out;
  return solo.read(name);
}

// Where the shim stops the run: the calls that count (any of them, so the
// row holds whichever the program uses), the file they are on, and what
// happens there.
struct Stop {
  std::string calls = {};
  std::string path = {};
  std::string error = {};  // the call fails with this error without being made
  bool pause = false;      // the run waits there while the row's during step acts
  bool after = false;      // the pause comes once the call has returned
};

const std::string renames = "renameat2,renameat,rename";
const std::string opens = "open,openat,openat2";
const std::string syncs = "fsync,fdatasync";

// Where standard output goes.
enum class Console {
  captured,        // a pipe the test reads
  deviceFull,      // /dev/full
  readerGone,      // a pipe nobody reads any more
  fileAtItsLimit,  // a file as large as the file-size limit allows
};

// What a row's steps see.
struct Stage {
  fs::path folder;                  // where hum runs; the folder the row checks
  fs::path control;                 // beside it: the shim's control files, a console file
  pid_t hum = -1;                   // known while the run waits at a pause
  std::vector<pid_t> helpers = {};  // other programs of the row, killed after it

  std::string at(const std::string& name) const { return (folder / name).string(); }
  void put(const std::string& name, const Bytes& bytes) const { writeBytes(folder / name, bytes); }
};

struct Row {
  std::string what = {};
  std::function<void(Stage&)> arrange = {};  // the files before the run; none: song.mid
  std::vector<std::string> args = {"-S1", "song.mid"};
  Stop stop = {};
  std::function<void(Stage&)> during = {};  // while the run waits at the stop
  Console console = Console::captured;
  bool sigpipeIgnored = false;
  mode_t umask = 022;
  bool asNobody = false;
  bool failingWriteBack = false;  // the folder lies on a disk whose write-back fails
  int status = 0;
  std::string lastLine = {};                                           // when the console is read
  std::optional<std::pair<int, std::string>> orEnding = std::nullopt;  // also acceptable
  std::string named = {};  // the line before the last names this file
  // Converted exactly once: the original under its OLD name, the result
  // under the name, as a run of it alone gives it.
  std::vector<std::string> converted = {};
  std::vector<std::string> convertedWith = {"-S1"};  // the options of that run alone
  // Where the row's own steps moved a file that was there before; "" when
  // it is gone. Every other file stays under its name, unchanged.
  std::map<std::string, std::string> moved = {};
  std::vector<std::string> names = {};          // every name in the folder afterwards
  std::function<void(Stage&)> check = nullptr;  // more, afterwards
};

// LD_PRELOAD for the shim; under the sanitizers their runtime comes first.
// Empty where it cannot be had.
std::string shimPreload() {
#ifdef HUM_SANITIZED
  const std::string runtime = HUM_SANITIZER_RUNTIME;
  if (runtime.empty() || runtime[0] != '/' || !fs::exists(runtime)) return {};
  return runtime + ":" + HUM_SYSCALL_SHIM;
#else
  return HUM_SYSCALL_SHIM;
#endif
}

// ThreadSanitizer takes every signal in a handler of its own and runs the
// program's handler later, at a call it intercepts, and not always where
// the kernel would: a run stopped at a chosen call and sent a signal there
// once went on to the end under it in CI. The rows that send a run a signal
// it may handle are left to the other builds.
#ifdef HUM_THREAD_SANITIZED
constexpr bool signalsAsTheKernelDelivers = false;
#else
constexpr bool signalsAsTheKernelDelivers = true;
#endif

// Whether a disk whose write-back fails can be made here: root, loop
// devices, mkfs.ext4 and a mount namespace.
std::string whyNoFailingDisk() {
  if (::geteuid() != 0) return "not root";
  if (!fs::exists("/dev/loop-control")) return "no loop devices";
  if (std::system("command -v mkfs.ext4 >/dev/null && command -v losetup >/dev/null && "
                  "losetup -f >/dev/null 2>&1") != 0)
    return "no mkfs.ext4 or no free loop device";
  if (std::system("unshare -m true >/dev/null 2>&1") != 0) return "no mount namespace";
  return {};
}

// Run with cwd in the folder, the binary and its arguments after the
// script: copies the folder onto an ext4 image on a loop device whose
// backing file lies on a tmpfs that is then shrunk to what it holds, runs
// the binary there, and copies back what a read-only mount of the image
// shows afterwards. Everything is in a mount namespace of its own; 200
// means the disk could not be made.
const char* failingWriteBackScript = R"(
set -u
w=$PWD; box=${w%/*}
mkdir "$box/back" "$box/disk" || exit 200
mount -t tmpfs -o size=64m tmpfs "$box/back" || exit 200
truncate -s 256m "$box/back/image" || exit 200
mkfs.ext4 -q -F -O ^has_journal -E lazy_itable_init=1,lazy_journal_init=1 "$box/back/image" \
  >/dev/null 2>&1 || exit 200
loop=$(losetup -f --show "$box/back/image") || exit 200
trap 'cd /; umount "$box/disk" 2>/dev/null; losetup -d "$loop"' EXIT
mount -o errors=continue "$loop" "$box/disk" || exit 200
cp -a "$w/." "$box/disk/" && sync && find "$w" -mindepth 1 -delete || exit 200
used=$(df --output=used -k "$box/back" | tail -n 1)
mount -o remount,size=$((used + 16))k "$box/back" || exit 200
cd "$box/disk" && timeout -s KILL 30 "$0" "$@"
status=$?
cd / && umount "$box/disk" && mount -o ro "$loop" "$box/disk" && cp -a "$box/disk/." "$w/" &&
  rm -rf "$w/lost+found"
exit $status
)";

struct Ending {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
};

// The control files of the shim's pause.
std::string pausePath(const Stage& stage) {
  return (stage.control / "stop").string();
}

// Waits for the run to stop at the shim's pause: true with stage.hum set,
// false when the run ended first or did not stop in time.
bool waitForPause(Stage& stage, pid_t child, std::optional<int>& reaped) {
  const auto giveUp = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < giveUp) {
    std::ifstream in(pausePath(stage) + ".stopped");
    long pid = 0;
    std::string line;
    if (std::getline(in, line) && in.good() && std::sscanf(line.c_str(), "%ld", &pid) == 1) {
      stage.hum = static_cast<pid_t>(pid);
      return true;
    }
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      reaped = status;
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Runs the row's binary in the stage's folder, with its stop, console,
// signals, umask and user, and the during step at the pause.
Ending runRow(Stage& stage, const Row& row) {
  // The failing disk's script has a time limit of its own for the run, so
  // that it can always take its disk down again.
  std::vector<std::string> command = {"timeout", "-s", "KILL", row.failingWriteBack ? "90" : "30"};
  if (row.asNobody)
    command.insert(command.end(), testing::asNobody.begin(), testing::asNobody.end());
  if (row.failingWriteBack)
    command.insert(command.end(), {"unshare", "-m", "bash", "-c", failingWriteBackScript});
  if (!row.stop.calls.empty()) {
    command.insert(command.end(),
                   {"env", "LD_PRELOAD=" + shimPreload(), "HUM_SHIM_CALL=" + row.stop.calls,
                    "HUM_SHIM_PATH=" + row.stop.path, "HUM_SHIM_ERRNO=" + row.stop.error,
                    std::string("HUM_SHIM_WHEN=") + (row.stop.after ? "after" : "before")});
    if (row.stop.pause) command.push_back("HUM_SHIM_PAUSE=" + pausePath(stage));
  }
  command.push_back(HUM_BINARY);
  command.insert(command.end(), row.args.begin(), row.args.end());

  const std::string consoleFile = (stage.control / "console").string();
  if (row.console == Console::fileAtItsLimit) writeBytes(consoleFile, Bytes(1024, '.'));
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, row.sigpipeIgnored ? SIG_IGN : SIG_DFL);
    ::umask(row.umask);
    const struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    int out = pipeEnds[1];
    switch (row.console) {
      case Console::captured:
        break;
      case Console::deviceFull:
        out = ::open("/dev/full", O_WRONLY);
        break;
      case Console::readerGone: {
        int gone[2];
        if (::pipe(gone) != 0) ::_exit(127);
        ::close(gone[0]);
        out = gone[1];
        break;
      }
      case Console::fileAtItsLimit: {
        out = ::open(consoleFile.c_str(), O_WRONLY | O_APPEND);
        const struct rlimit limit = {1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);
        break;
      }
    }
    ::dup2(out, STDOUT_FILENO);
    if (out != STDOUT_FILENO) ::close(out);
    if (out != pipeEnds[1]) ::close(pipeEnds[1]);
    ::close(pipeEnds[0]);
    if (::chdir(stage.folder.c_str()) != 0) ::_exit(127);
    std::vector<char*> argv;
    for (std::string& part : command) argv.push_back(part.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  std::optional<int> reaped;
  if (row.stop.pause) {
    if (waitForPause(stage, child, reaped)) {
      if (row.during) row.during(stage);
      writeBytes(pausePath(stage) + ".go", {});
    } else {
      ADD_FAILURE() << "the run never stopped at " << row.stop.calls << " on " << row.stop.path;
    }
  }
  Ending ending;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
    ending.out.append(buffer, static_cast<std::size_t>(got));
  ::close(pipeEnds[0]);
  int status = 0;
  if (reaped) {
    status = *reaped;
  } else {
    ::waitpid(child, &status, 0);
  }
  ending.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ending;
}

// The last line of the console, and the one before it.
std::pair<std::string, std::string> lastTwoLines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    lines.push_back(out.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (lines.empty()) return {};
  if (lines.size() == 1) return {lines[0], ""};
  return {lines.back(), lines[lines.size() - 2]};
}

// A helper that holds a read lease on the file until it is killed: an open
// for writing by anyone else then has to wait for the lease to be broken.
pid_t holdLease(const std::string& path) {
  int ready[2];
  if (::pipe(ready) != 0) std::abort();
  const pid_t helper = ::fork();
  if (helper == 0) {
    ::close(ready[0]);
    // The lease break is announced by SIGIO, which would end the helper.
    ::signal(SIGIO, SIG_IGN);
    const int fd = ::open(path.c_str(), O_RDONLY);
    const char held = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &held, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char held = 'n';
  (void)!::read(ready[0], &held, 1);
  ::close(ready[0]);
  EXPECT_EQ(held, 'y') << "no lease on " << path;
  return helper;
}

// A helper that opens the FIFO for writing, which blocks until a reader
// opens it, and ends as soon as its open returns. Returns once the helper
// is blocked in that open.
pid_t writeInto(const std::string& fifo) {
  const pid_t helper = ::fork();
  if (helper == 0) {
    ::open(fifo.c_str(), O_WRONLY);
    ::_exit(0);
  }
  const std::string where = "/proc/" + std::to_string(helper) + "/syscall";
  const std::string openAt = std::to_string(SYS_openat) + " ";
  const auto giveUp = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    std::ifstream in(where);
    std::string line;
    if (!in) {
      // No word from the kernel on where the helper is: give it time.
      std::this_thread::sleep_for(100ms);
      break;
    }
    if (std::getline(in, line) && line.starts_with(openAt)) break;
    if (std::chrono::steady_clock::now() > giveUp) {
      ADD_FAILURE() << "the writer did not block on the FIFO";
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  return helper;
}

// Whether the helper is still there a little while later.
bool stillBlocked(pid_t helper) {
  const auto until = std::chrono::steady_clock::now() + 300ms;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(helper, &status, WNOHANG) == helper) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

unsigned modeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
}

// Runs hum on the arguments in the stage's folder, as the row's user.
Ending runAgain(Stage& stage, const std::vector<std::string>& args, bool asNobody) {
  Row again{.what = "again", .args = args, .asNobody = asNobody};
  return runRow(stage, again);
}

std::vector<Row> durabilityRows() {
  std::vector<Row> rows;
  // The result reaches the disk and is closed before it takes the input's
  // name; a failure there leaves the input under its name and nothing else.
  rows.push_back({.what = "the sync of the result fails",
                  .stop = {.calls = syncs, .path = "song.HUM", .error = "EIO"},
                  .status = EIO,
                  .lastLine = "Runtime error 005 at syncing song.HUM.",
                  .names = {"song.mid"}});
  rows.push_back({.what = "the close of the result fails",
                  .stop = {.calls = "close", .path = "song.HUM", .error = "EIO"},
                  .status = EIO,
                  .lastLine = "Runtime error 005 at closing song.HUM.",
                  .names = {"song.mid"}});
  // A file system that keeps no mode of a file's own (FAT, where the mount
  // sets every file's) refuses the result's private mode, which umask 277
  // makes the run set: the result is made all the same. A mode that cannot
  // be set for another reason leaves no song.HUM.
  for (const char* refusal : {"EPERM", "ENOSYS", "EOPNOTSUPP"})
    rows.push_back({.what = std::string("the result's mode is refused, ") + refusal,
                    .stop = {.calls = "fchmod", .path = "song.HUM", .error = refusal},
                    .umask = 0277,
                    .status = 0,
                    .lastLine = divider,
                    .converted = {"song.mid"},
                    .names = {"song.OLD", "song.mid"}});
  rows.push_back({.what = "the result's mode cannot be set",
                  .stop = {.calls = "fchmod", .path = "song.HUM", .error = "EIO"},
                  .umask = 0277,
                  .status = 5,
                  .lastLine = "#Error05:Access denied.",
                  .names = {"song.mid"}});
  rows.push_back({.what = "--no-sync makes no sync at all",
                  .args = {"--no-sync", "-S1", "song.mid"},
                  .stop = {.calls = syncs, .error = "EIO"},
                  .status = 0,
                  .lastLine = divider,
                  .converted = {"song.mid"},
                  .names = {"song.OLD", "song.mid"}});
  rows.push_back({.what = "the disk's write-back fails",
                  // Larger than what the tmpfs lets pass over its size: its
                  // count of used pages is kept per processor.
                  .arrange = [](Stage& s) { s.put("song.mid", notePairFile(2, 3 << 20)); },
                  .failingWriteBack = true,
                  .status = EIO,
                  .lastLine = "Runtime error 005 at syncing song.HUM.",
                  .orEnding = std::pair{ENOSPC, "Runtime error 028 at syncing song.HUM."},
                  .names = {"song.mid"}});

  // The console is written out before the renames: one that fails leaves
  // the input under its name, and SIGPIPE never ends the run.
  rows.push_back({.what = "the console is a full device",
                  .console = Console::deviceFull,
                  .status = ENOSPC,
                  .names = {"song.mid"}});
  rows.push_back({.what = "the console's reader is gone, SIGPIPE ignored",
                  .console = Console::readerGone,
                  .sigpipeIgnored = true,
                  .status = EPIPE,
                  .names = {"song.mid"}});
  rows.push_back({.what = "the console's reader is gone, SIGPIPE as it comes",
                  .console = Console::readerGone,
                  .status = EPIPE,
                  .names = {"song.mid"}});
  rows.push_back({.what = "the console file is at the file-size limit",
                  .console = Console::fileAtItsLimit,
                  .status = EFBIG,
                  .names = {"song.mid"}});

  // Names that change while the run holds the files, all done once the
  // run has written the whole result and before it renames anything.
  const Stop heldOpen = {.calls = syncs, .path = "song.HUM", .pause = true};
  rows.push_back({.what = "another file is moved onto song.mid",
                  .arrange =
                      [](Stage& s) {
                        s.put("song.mid", song());
                        s.put("other.mid", otherSong());
                      },
                  .stop = heldOpen,
                  .during = [](Stage& s) { fs::rename(s.at("other.mid"), s.at("song.mid")); },
                  .status = 5,
                  .lastLine = denied,
                  .named = "song.mid",
                  .moved = {{"song.mid", ""}, {"other.mid", "song.mid"}},
                  .names = {"song.mid"}});
  rows.push_back({.what = "another file is moved onto song.HUM",
                  .arrange =
                      [](Stage& s) {
                        s.put("song.mid", song());
                        s.put("notes.txt", text("mine\n"));
                      },
                  .stop = heldOpen,
                  .during = [](Stage& s) { fs::rename(s.at("notes.txt"), s.at("song.HUM")); },
                  .status = 5,
                  .lastLine = denied,
                  .named = "song.HUM",
                  .moved = {{"notes.txt", "song.HUM"}},
                  .names = {"song.HUM", "song.mid"}});
  // A conversion in place writes its tracks into the result itself and
  // never opens HUM.TMP: a file moved there is left alone.
  rows.push_back({.what = "another file is moved onto HUM.TMP",
                  .arrange =
                      [](Stage& s) {
                        s.put("song.mid", song());
                        s.put("notes.txt", text("mine\n"));
                      },
                  .stop = heldOpen,
                  .during = [](Stage& s) { fs::rename(s.at("notes.txt"), s.at("HUM.TMP")); },
                  .status = 0,
                  .lastLine = divider,
                  .converted = {"song.mid"},
                  .moved = {{"notes.txt", "HUM.TMP"}},
                  .names = {"HUM.TMP", "song.OLD", "song.mid"}});
  // The run works in the folder it opened, under whatever name it has by
  // then; the folder that took its old name is not touched.
  rows.push_back({.what = "the input's folder is moved and another takes its name",
                  .arrange =
                      [](Stage& s) {
                        fs::create_directory(s.at("sub"));
                        s.put("sub/song.mid", song());
                      },
                  .args = {"-S1", "sub/song.mid"},
                  .stop = heldOpen,
                  .during =
                      [](Stage& s) {
                        fs::rename(s.at("sub"), s.at("sub2"));
                        fs::create_directory(s.at("sub"));
                        s.put("sub/song.mid", otherSong());
                      },
                  .status = 0,
                  .lastLine = divider,
                  .moved = {{"sub", "sub2"}, {"sub/song.mid", "sub2/song.OLD"}},
                  .names = {"sub", "sub/song.mid", "sub2", "sub2/song.OLD", "sub2/song.mid"},
                  .check =
                      [](Stage& s) {
                        EXPECT_EQ(readBytes(s.at("sub2/song.mid")),
                                  convertedAlone("song.mid", song()));
                        EXPECT_EQ(readBytes(s.at("sub/song.mid")), otherSong());
                      }});

  rows.push_back(
      {.what = "the input is written to during the run",
       .stop = heldOpen,
       .during =
           [](Stage& s) {
             std::ofstream(s.at("song.mid"), std::ios::binary | std::ios::app) << '!';
           },
       .status = 5,
       .lastLine = denied,
       .named = "song.mid",
       .moved = {{"song.mid", ""}},  // the row's own write; checked below
       .names = {"song.mid"},
       .check = [](Stage& s) { EXPECT_EQ(readBytes(s.at("song.mid")), song() + text("!")); }});
  // The renames refuse to replace a file and say where both files are.
  rows.push_back(
      {.what = "song.OLD appears during the run",
       .stop = heldOpen,
       .during = [](Stage& s) { s.put("song.OLD", text("theirs\n")); },
       .status = EEXIST,
       .lastLine = "Runtime error 017 at renaming song.mid to song.OLD.",
       .names = {"song.OLD", "song.mid"},
       .check = [](Stage& s) { EXPECT_EQ(readBytes(s.at("song.OLD")), text("theirs\n")); }});
  rows.push_back({.what = "the input's rename fails",
                  .stop = {.calls = renames, .path = "song.OLD", .error = "EIO"},
                  .status = EIO,
                  .lastLine = "Runtime error 005 at renaming song.mid to song.OLD.",
                  .names = {"song.mid"}});
  rows.push_back({.what = "the result's rename fails",
                  .stop = {.calls = renames, .path = "song.HUM", .error = "EIO"},
                  .status = EIO,
                  .lastLine = "Runtime error 005 at renaming song.HUM to song.mid (the original "
                              "is now song.OLD, the result song.HUM).",
                  .moved = {{"song.mid", "song.OLD"}},
                  .names = {"song.HUM", "song.OLD"},
                  .check = [](Stage& s) {
                    EXPECT_EQ(readBytes(s.at("song.HUM")), convertedAlone("song.mid", song()));
                  }});

  // A signal between the two renames takes effect after the second; SIGPIPE
  // is ignored throughout.
  const Stop secondRename = {.calls = renames, .path = "song.HUM", .pause = true};
  for (const auto& [name, number] :
       {std::pair{"SIGINT", SIGINT}, std::pair{"SIGTERM", SIGTERM}, std::pair{"SIGHUP", SIGHUP},
        std::pair{"SIGQUIT", SIGQUIT}, std::pair{"SIGPIPE", SIGPIPE}, std::pair{"SIGUSR1", SIGUSR1},
        std::pair{"SIGXCPU", SIGXCPU}}) {
    if (!signalsAsTheKernelDelivers) break;
    const int signalNumber = number;
    rows.push_back({.what = std::string(name) + " between the renames",
                    .stop = secondRename,
                    .during = [signalNumber](Stage& s) { ::kill(s.hum, signalNumber); },
                    .status = signalNumber == SIGPIPE ? 0 : 128 + signalNumber,
                    .lastLine = divider,
                    .converted = {"song.mid"},
                    .names = {"song.OLD", "song.mid"}});
  }
  // With --jobs a worker makes the renames and the first thread takes the
  // signal: it waits for the pair under way. The job's text may not be
  // out yet when the run ends.
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    if (!signalsAsTheKernelDelivers) break;
    rows.push_back({.what = std::string(strsignal(signalNumber)) + " between the renames of a job",
                    .args = {"-S1", "--jobs=2", "song.mid"},
                    .stop = secondRename,
                    .during = [signalNumber](Stage& s) { ::kill(s.hum, signalNumber); },
                    .status = 128 + signalNumber,
                    .converted = {"song.mid"},
                    .convertedWith = {"-S1", "--jobs=2"},
                    .names = {"song.OLD", "song.mid"}});
  }

  // A file under a name the run would make is never emptied; a run that
  // stops takes away what it made.
  rows.push_back({.what = "song.HUM is a file of the user's",
                  .arrange =
                      [](Stage& s) {
                        s.put("song.mid", song());
                        s.put("song.HUM", text("a score\n"));
                      },
                  .status = 5,
                  .lastLine = denied,
                  .named = "song.HUM",
                  .names = {"song.HUM", "song.mid"}});
  rows.push_back({.what = "the input ends in its second track",
                  .arrange =
                      [](Stage& s) {
                        Bytes cut = song();
                        cut.resize(cut.size() - 3);
                        s.put("song.mid", cut);
                      },
                  .status = 15,
                  .lastLine = "#Error15:Unexpected end of file.",
                  .names = {"song.mid"}});

  rows.push_back({.what = "a later file of the run ends in its second track",
                  .arrange =
                      [](Stage& s) {
                        s.put("a.mid", song());
                        Bytes cut = song();
                        cut.resize(cut.size() - 3);
                        s.put("bad.mid", cut);
                      },
                  .args = {"-S1", "a.mid", "bad.mid"},
                  .status = 15,
                  .lastLine = "#Error15:Unexpected end of file.",
                  .converted = {"a.mid"},
                  .names = {"a.OLD", "a.mid", "bad.mid"}});
  // Under umask 777 the run's own result is still readable and writable by
  // its owner: a run killed while it writes it does not block the next run
  // of another file, not even one killed the moment the result is made,
  // before its mode is set.
  const auto songAndB = [](Stage& s) {
    s.put("song.mid", song());
    s.put("b.mid", otherSong());
  };
  const auto nextRunConverts = [](Stage& s) {
    const Ending next = runAgain(s, {"-S1", "b.mid"}, canRunAsNobody());
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(readBytes(s.at("b.OLD")), otherSong());
  };
  rows.push_back({.what = "umask 777, killed while it writes song.HUM",
                  .arrange = songAndB,
                  .stop = {.calls = "write", .path = "song.HUM", .pause = true},
                  .during =
                      [](Stage& s) {
                        const unsigned resultMode = modeOf(s.at("song.HUM"));
                        EXPECT_TRUE(resultMode == 0600u || resultMode == 0644u) << resultMode;
                        ::kill(s.hum, SIGKILL);
                      },
                  .umask = 0777,
                  .asNobody = true,
                  .status = 128 + SIGKILL,
                  .names = {"b.mid", "song.HUM", "song.mid"},
                  .check = nextRunConverts});
  rows.push_back({.what = "umask 777, killed as song.HUM is made",
                  .arrange = songAndB,
                  .stop = {.calls = opens, .path = "song.HUM", .pause = true, .after = true},
                  .during = [](Stage& s) { ::kill(s.hum, SIGKILL); },
                  .umask = 0777,
                  .asNobody = true,
                  .status = 128 + SIGKILL,
                  .names = {"b.mid", "song.HUM", "song.mid"},
                  .check = nextRunConverts});

  // One file under two names in one run is converted once.
  rows.push_back({.what = "the same file twice, through a symbolic link",
                  .arrange =
                      [](Stage& s) {
                        s.put("a.mid", song());
                        fs::create_symlink("a.mid", s.at("s.mid"));
                      },
                  .args = {"-S1", "a.mid", "s.mid"},
                  .status = 5,
                  .lastLine = denied,
                  .orEnding = std::pair{21, "#Error21:Old file already exist."},
                  .named = "s.mid",
                  .converted = {"a.mid"},
                  .names = {"a.OLD", "a.mid", "s.mid"}});
  rows.push_back({.what = "the same file twice, through a hard link",
                  .arrange =
                      [](Stage& s) {
                        s.put("a.mid", song());
                        fs::create_hard_link(s.at("a.mid"), s.at("h.mid"));
                      },
                  .args = {"-S1", "a.mid", "h.mid"},
                  .status = 5,
                  .lastLine = denied,
                  .orEnding = std::pair{21, "#Error21:Old file already exist."},
                  .named = "h.mid",
                  .converted = {"a.mid"},
                  .names = {"a.OLD", "a.mid", "h.mid"}});

  // A file another program holds is in use: error 5, and the run does not
  // wait for it.
  rows.push_back({.what = "another program holds a lease on the input",
                  .arrange =
                      [](Stage& s) {
                        s.put("song.mid", song());
                        s.helpers.push_back(holdLease(s.at("song.mid")));
                      },
                  .status = 5,
                  .lastLine = denied,
                  .names = {"song.mid"}});

  // Nothing but a regular file is opened: a FIFO put under the input's name
  // just before its open is never opened, so its writer stays blocked.
  rows.push_back({.what = "a FIFO takes the input's name just before the open",
                  .stop = {.calls = opens, .path = "song.mid", .pause = true},
                  .during =
                      [](Stage& s) {
                        fs::rename(s.at("song.mid"), s.at("kept.mid"));
                        ASSERT_EQ(::mkfifo(s.at("song.mid").c_str(), 0644), 0);
                        s.helpers.push_back(writeInto(s.at("song.mid")));
                      },
                  .status = 5,
                  .lastLine = denied,
                  .moved = {{"song.mid", "kept.mid"}},
                  .names = {"kept.mid", "song.mid"},
                  .check =
                      [](Stage& s) {
                        ASSERT_FALSE(s.helpers.empty());
                        EXPECT_TRUE(stillBlocked(s.helpers.back())) << "the FIFO was opened";
                      }});
  return rows;
}

// Kills and reaps the row's helpers, however the row ends.
struct HelpersEnd {
  Stage& stage;
  ~HelpersEnd() {
    for (const pid_t helper : stage.helpers) {
      ::kill(helper, SIGKILL);
      ::waitpid(helper, nullptr, 0);
    }
  }
};

// Runs one row and checks all it states.
void runAndCheck(const Row& row) {
  static const std::string noFailingDisk = whyNoFailingDisk();
  if (!row.stop.calls.empty() && shimPreload().empty()) {
    std::printf("skipped, no sanitizer runtime to preload before the shim: %s\n", row.what.c_str());
    return;
  }
  if (row.failingWriteBack && !noFailingDisk.empty()) {
    std::printf("skipped, %s: %s\n", noFailingDisk.c_str(), row.what.c_str());
    return;
  }
  const bool asNobody = row.asNobody && canRunAsNobody();
  if (row.asNobody && !asNobody)
    std::printf("as root, no unprivileged user can run the binary: %s\n", row.what.c_str());

  const ScratchDir box;
  Stage stage{.folder = box.path() / "w", .control = box.path() / "c"};
  fs::create_directory(stage.folder);
  fs::create_directory(stage.control);
  if (row.arrange) {
    row.arrange(stage);
  } else {
    stage.put("song.mid", song());
  }
  if (asNobody) {
    fs::permissions(box.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(stage.control, fs::perms::all);
    for (const auto& [name, entry] : snapshot(stage.folder))
      ASSERT_EQ(::lchown(stage.at(name).c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(stage.folder.c_str(), 65534, 65534), 0);
  }
  const Snapshot before = snapshot(stage.folder);

  Row effective = row;
  effective.asNobody = asNobody;
  const HelpersEnd helpersEnd{stage};
  const Ending run = runRow(stage, effective);
  if (row.failingWriteBack && run.status == 200) {
    std::printf("skipped, the failing disk could not be made: %s\n", row.what.c_str());
    return;
  }

  const bool other = row.orEnding && run.status == row.orEnding->first;
  EXPECT_EQ(run.status, other ? row.orEnding->first : row.status) << run.out;
  const auto [last, beforeLast] = lastTwoLines(run.out);
  if (row.console != Console::captured) {
    EXPECT_EQ(run.out, "");
  } else if (!row.lastLine.empty()) {
    const std::string& wanted = other ? row.orEnding->second : row.lastLine;
    EXPECT_TRUE(last.ends_with(wanted)) << "the last line: " << last << "\nwanted: " << wanted;
  }
  if (!row.named.empty()) {
    EXPECT_NE(beforeLast.find(row.named), std::string::npos)
        << "the line before the last names " << row.named << ": " << beforeLast;
  }

  const Snapshot after = snapshot(stage.folder);
  for (const auto& [name, entry] : before) {
    SCOPED_TRACE(name);
    std::string now = name;
    if (const auto found = row.moved.find(name); found != row.moved.end()) {
      now = found->second;
    } else if (std::find(row.converted.begin(), row.converted.end(), name) != row.converted.end()) {
      now = oldName(name);
    }
    if (now.empty()) continue;
    if (!after.count(now)) {
      ADD_FAILURE() << "gone from " << now;
      continue;
    }
    EXPECT_TRUE(after.at(now) == entry) << "changed under " << now;
  }
  for (const std::string& name : row.converted) {
    SCOPED_TRACE(name);
    if (!after.count(name)) {
      ADD_FAILURE() << "no result";
      continue;
    }
    EXPECT_EQ(after.at(name).bytes, convertedAlone(name, before.at(name).bytes, row.convertedWith));
    EXPECT_EQ(after.at(name).mode, before.at(name).mode);
  }
  std::vector<std::string> expected = row.names;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(namesOf(after), expected);
  if (row.check) row.check(stage);
}

// The same, with the row named in every failure and once more at its end.
void checkRow(const Row& row) {
  SCOPED_TRACE(row.what);
  const ::testing::TestResult& result =
      *::testing::UnitTest::GetInstance()->current_test_info()->result();
  const int failuresBefore = result.total_part_count();
  runAndCheck(row);
  if (result.total_part_count() != failuresBefore)
    std::printf("row failed: %s\n", row.what.c_str());
}

// Waits (up to 20 s) until the process has ended, before it is reaped.
void endedBySignal(pid_t process) {
  const std::string stat = "/proc/" + std::to_string(process) + "/stat";
  for (int waited = 0; waited < 20000; ++waited) {
    std::ifstream in(stat);
    std::string pid, name, state;
    if (!(in >> pid >> name >> state) || state == "Z" || state == "X") return;
    ::usleep(1000);
  }
}

TEST(Durability, EveryRowEndsAsStatedAndKeepsEveryFile) {
  for (const Row& row : durabilityRows()) checkRow(row);
}

// A folder the run has just made for a result is opened where it was
// made: where another program puts it away at once and a link to another
// folder takes its name, the result is not written there (error 5), and
// the folder it links to stays empty.
TEST(Durability, AFolderJustMadeThatGivesWayToALinkTakesNoResult) {
  checkRow({.what = "the new folder gives way to a link",
            .arrange =
                [](Stage& s) {
                  s.put("song.mid", song());
                  fs::create_directory(s.at("elsewhere"));
                },
            .args = {"-S1", "--output-dir=new", "song.mid"},
            .stop = {.calls = "mkdirat", .path = "new", .pause = true, .after = true},
            .during =
                [](Stage& s) {
                  fs::rename(s.at("new"), s.at("new.made"));
                  fs::create_directory_symlink("elsewhere", s.at("new"));
                },
            .status = 5,
            .lastLine = denied,
            .named = "new: changed during the run",
            .names = {"elsewhere", "new", "new.made", "song.mid"},
            .check = [](Stage& s) { EXPECT_TRUE(fs::is_empty(s.at("elsewhere"))); }});
}

// Each rename in place is looked at once made: a file that another
// program puts under the input's name, or the work file's, just before the
// rename goes back under that name, and the run stops with error 5, the
// original under its own name.
TEST(Durability, AFileThatTakesANameJustBeforeItsRenameGoesBack) {
  checkRow({.what = "another file takes the input's name before it is moved aside",
            .stop = {.calls = renames, .path = "song.OLD", .pause = true},
            .during =
                [](Stage& s) {
                  s.put("newer", text("newer"));
                  fs::rename(s.at("newer"), s.at("song.mid"));
                },
            .status = 5,
            .lastLine = denied,
            .named = "song.mid: changed during the run; left as it is, the result removed",
            .moved = {{"song.mid", ""}},
            .names = {"song.mid"},
            .check = [](Stage& s) { EXPECT_EQ(readBytes(s.at("song.mid")), text("newer")); }});
  checkRow({.what = "another file takes the work file's name before the result takes its name",
            .stop = {.calls = renames, .path = "song.HUM", .pause = true},
            .during =
                [](Stage& s) {
                  s.put("other", text("other"));
                  fs::rename(s.at("other"), s.at("song.HUM"));
                },
            .status = 5,
            .lastLine = denied,
            .named = "song.HUM: changed during the run; left as it is, song.mid not replaced",
            .names = {"song.HUM", "song.mid"},
            .check = [](Stage& s) { EXPECT_EQ(readBytes(s.at("song.HUM")), text("other")); }});
}

// --force replaces the file that stood under FILE when the run started,
// and no other: another program (a second run) that puts its file there
// at the very moment of the rename keeps it, and the run stops with
// error 5, its result removed.
TEST(Durability, ForceNeverReplacesAFilePutThereAtTheRename) {
  checkRow({.what = "another file takes the result's name at the rename",
            .arrange =
                [](Stage& s) {
                  s.put("song.mid", song());
                  s.put("r.mid", text("old"));
                },
            .args = {"-S1", "--force", "--output=r.mid", "song.mid"},
            .stop = {.calls = renames, .path = "r.mid", .pause = true},
            .during =
                [](Stage& s) {
                  s.put("theirs", text("theirs"));
                  fs::rename(s.at("theirs"), s.at("r.mid"));
                },
            .status = 5,
            .lastLine = denied,
            .named = "r.mid: changed during the run",
            .moved = {{"r.mid", ""}},
            .names = {"r.mid", "song.mid"},
            .check = [](Stage& s) { EXPECT_EQ(readBytes(s.at("r.mid")), text("theirs")); }});
}

// With --jobs a folder made for a result that failed goes at the run's
// end, in the folder it was made in, known by its identity: where that
// folder is put away just then and a link to another place takes its name
// (another user can, in a folder of theirs below a shared DIR), the run
// removes its own folder and not the one of the same name there.
TEST(Durability, AFolderLeftToTheEndGoesOnlyWhereItWasMade) {
  checkRow({.what = "the parent of a folder left to the end gives way to a link",
            .arrange =
                [](Stage& s) {
                  fs::create_directories(s.at("music/sub"));
                  s.put("music/sub/bad.mid", Bytes(200, 'x'));
                  fs::create_directories(s.at("shared/music"));
                  fs::create_directories(s.at("victim/sub"));
                },
            .args = {"-S1", "--jobs=1", "--output-dir=shared", "music/sub/bad.mid"},
            .stop = {.calls = "unlinkat", .path = "sub", .pause = true},
            .during =
                [](Stage& s) {
                  fs::rename(s.at("shared/music"), s.at("shared/music.old"));
                  fs::create_directory_symlink("../victim", s.at("shared/music"));
                },
            .status = 8,
            .moved = {{"shared/music", "shared/music.old"}},
            .names = {"music", "music/sub", "music/sub/bad.mid", "shared", "shared/music",
                      "shared/music.old", "victim", "victim/sub"}});
}

// An interrupt while the result is written is a run that stops like any
// other: the input under its name and nothing left behind, so that the
// next run is not refused for a song.HUM of this one.
TEST(Durability, AnInterruptedRunLeavesNothingBehind) {
  if (!signalsAsTheKernelDelivers) GTEST_SKIP() << "signals under ThreadSanitizer";
  // So do the signals a limit, a timer or another program sends.
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2}) {
    checkRow({.what = std::string(strsignal(signalNumber)) + " while the result is written",
              .stop = {.calls = "write", .path = "song.HUM", .pause = true},
              .during = [signalNumber](Stage& s) { ::kill(s.hum, signalNumber); },
              .status = 128 + signalNumber,
              .names = {"song.mid"},
              .check =
                  [](Stage& s) {
                    const Ending next = runAgain(s, {"-S1", "song.mid"}, false);
                    EXPECT_EQ(next.status, 0) << next.out;
                  }});
  }
  // A result written into folders the run made: an interrupt removes the
  // result and the folders, as a failure does.
  checkRow({.what = "SIGTERM while a result in new folders is synced",
            .args = {"-S1", "--output-dir=new/deeper", "song.mid"},
            .stop = {.calls = syncs, .pause = true},
            .during = [](Stage& s) { ::kill(s.hum, SIGTERM); },
            .status = 128 + SIGTERM,
            .names = {"song.mid"}});
  // With --jobs a folder made for a result that failed waits for the end
  // of the run, where another job may write in it; an interrupt before
  // then takes it too.
  checkRow({.what = "SIGTERM once a failed result's folder waits for the end",
            .arrange =
                [](Stage& s) {
                  s.put("bad.mid", Bytes(200, 'x'));
                  s.put("song.mid", song());
                },
            .args = {"-S1", "--jobs=1", "--keep-going", "--output-dir=new", "bad.mid", "song.mid"},
            .stop = {.calls = renames, .pause = true},
            // The job waits at the rename while the first thread takes the
            // signal: the run has ended before the job may go on.
            .during =
                [](Stage& s) {
                  ::kill(s.hum, SIGTERM);
                  endedBySignal(s.hum);
                },
            .status = 128 + SIGTERM,
            .names = {"bad.mid", "song.mid"}});
  // Just as song.HUM is made, before the run has noted it for removal: the
  // signal waits until it is noted, with or without jobs (where a worker
  // makes it and the first thread takes the signal).
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-S1", "song.mid"}, {"-S1", "--jobs=2", "song.mid"}}) {
    checkRow({.what = "SIGTERM as song.HUM is made, " + args[args.size() - 2],
              .args = args,
              .stop = {.calls = opens, .path = "song.HUM", .pause = true, .after = true},
              // With jobs the first thread takes the signal while the worker
              // waits at the pause: the worker goes on only once the
              // signal has surely been taken, else a busy machine could let
              // it finish the file first.
              .during =
                  [](Stage& s) {
                    ::kill(s.hum, SIGTERM);
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  },
              .status = 128 + SIGTERM,
              .names = {"song.mid"}});
  }
}

}  // namespace
}  // namespace hum::testing
