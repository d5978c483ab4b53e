// What stands under a name on the real disk, for the end-to-end tests that
// check that every file outside a run's promise is left as it was.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "support/smf_builder.h"

namespace hum::testing {

// What stands under a name: its kind, mode, owner, bytes and link target.
struct Entry {
  char kind = '?';
  unsigned mode = 0;
  uid_t owner = 0;
  Bytes bytes;
  std::string target;
  bool operator==(const Entry&) const = default;
};

// The entry under path, not following a symbolic link; none where nothing
// stands there.
inline std::optional<Entry> entryAt(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  Entry entry;
  entry.mode = info.st_mode & 07777;
  entry.owner = info.st_uid;
  if (S_ISREG(info.st_mode)) {
    entry.kind = 'f';
    std::ifstream in(path, std::ios::binary);
    entry.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else if (S_ISLNK(info.st_mode)) {
    entry.kind = 'l';
    entry.target = std::filesystem::read_symlink(path).string();
  } else {
    entry.kind = S_ISFIFO(info.st_mode) ? 'p' : S_ISDIR(info.st_mode) ? 'd' : 'c';
  }
  return entry;
}

}  // namespace hum::testing
