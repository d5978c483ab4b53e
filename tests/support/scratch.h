// End-to-end helpers: a fresh scratch directory per test, files in it, and
// the built hum binary run inside it with its output and exit status.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hum::testing {

struct RunOutput {
  std::string out;
  int status = -1;  // exit status, or 128 + signal
};

// The peak memory, in KiB, of a run through HUM_PEAK_MEMORY: the last line
// it printed.
inline long peakKiBOf(const RunOutput& run) {
  const std::size_t lastLine = run.out.rfind('\n', run.out.size() - 2);
  return std::stol(run.out.substr(lastLine + 1));
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hum-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<std::uint8_t> read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool exists(const std::string& name) const {
    struct stat info {};
    return ::lstat(file(name).c_str(), &info) == 0;
  }
  // Names in the directory, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      all.push_back(entry.path().filename().string());
    std::sort(all.begin(), all.end());
    return all;
  }

  // Runs the hum binary with arguments in this directory, its output into a
  // pipe. prefix goes in front of the binary (for example a command that
  // drops privileges or sets the environment).
  RunOutput run(const std::vector<std::string>& arguments,
                const std::vector<std::string>& prefix = {}) const {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) std::abort();
    return runWithOutput(pipeEnds[0], pipeEnds[1], arguments, prefix);
  }

  // The same with the output on a pseudo-terminal in raw mode, so that the
  // bytes arrive as written (no "\r" before each line end).
  RunOutput runOnTerminal(const std::vector<std::string>& arguments,
                          const std::vector<std::string>& prefix = {}) const {
    int master = -1, terminal = -1;
    struct termios raw {};
    ::cfmakeraw(&raw);
    if (::openpty(&master, &terminal, nullptr, &raw, nullptr) != 0) std::abort();
    return runWithOutput(master, terminal, arguments, prefix);
  }

 private:
  // Runs hum with its standard output on writeEnd and collects what arrives
  // at readEnd until the last writer is gone; closes both ends.
  RunOutput runWithOutput(int readEnd, int writeEnd, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& prefix) const {
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(writeEnd, STDOUT_FILENO);
      ::close(readEnd);
      ::close(writeEnd);
      if (::chdir(path_.c_str()) != 0) ::_exit(127);
      std::vector<std::string> all = prefix;
      all.push_back(HUM_BINARY);
      all.insert(all.end(), arguments.begin(), arguments.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(writeEnd);
    RunOutput output;
    char buffer[4096];
    ssize_t got;
    // A terminal's reading end says EIO, a pipe's 0, once the child is gone.
    while ((got = ::read(readEnd, buffer, sizeof buffer)) > 0)
      output.out.append(buffer, static_cast<std::size_t>(got));
    ::close(readEnd);
    int status = 0;
    ::waitpid(child, &status, 0);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return output;
  }

  std::filesystem::path path_;
};

inline constexpr std::string_view bannerText =
    "\x1b[43m HUM \x1b[0m Dequantizer for Standard MIDI file ver 0.75\n"
    "Free software under the MIT License; no warranty.\n";

// The command in front of a run as the unprivileged user 65534.
inline const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                                  "--clear-groups"};

// Whether a test may run the binary as that user: it runs as root,
// setpriv is there, and that user can reach the built binary (a build
// inside a folder that only root may enter, as mktemp -d makes it, cannot
// be run by others). It is tried the way the tests run it: through the
// shell, without root's capabilities, which setpriv alone would keep.
inline bool canRunAsNobody() {
  static const bool can = [] {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) return false;
    const ScratchDir dir;
    std::vector<std::string> prefix = asNobody;
    prefix.insert(prefix.end(), {"bash", "-c", "exec \"$0\" \"$@\""});
    return dir.run({"--version"}, prefix).status == 0;
  }();
  return can;
}

}  // namespace hum::testing
