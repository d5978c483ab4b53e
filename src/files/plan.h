// What one input file's conversion is to do, worked out once before any
// file is opened: which file is read, where the result is written and
// what name it takes at the end, where the input goes, which temporary
// file holds the tracks, and which random sequence it draws from. The
// shell makes it; the replacement carries it out; the report prints from
// it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hum::files {

struct FilePlan {
  // The input, as it is opened.
  std::string inputName;
  // The result while it is written.
  std::string workName;
  // The name the result takes at the end.
  std::string resultName;
  // Where the input is moved aside at the end; it must not exist before.
  std::string backupName;
  // The temporary file that holds one output track at a time.
  std::string tempName;
  // A random sequence of the file's own; without one the run's sequence
  // goes on from the file before.
  std::optional<std::uint64_t> seed;
};

}  // namespace hum::files
