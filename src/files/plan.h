// What one input file's conversion is to do, worked out once before any
// file is opened: which file is read, where the result is written and
// what name it takes at the end, where the input goes, which temporary
// file holds the tracks, and which random sequence it draws from. The
// shell makes it; one class of files.h for each kind carries it out; the
// report prints from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hum::files {

enum class PlanKind {
  // The result takes the input's name, the input moves to its backup name.
  inPlace,
  // The result becomes a file of its own; the input is not touched.
  newFile,
  // The result goes to standard output; the input is not touched.
  standardOutput,
};

struct FilePlan {
  PlanKind kind = PlanKind::inPlace;
  // Every check and the whole console text, but nothing written, made or
  // renamed.
  bool dryRun = false;
  // The input is standard input, read once front to back; inputName is
  // then "-".
  bool fromStandardInput = false;
  // A new file may replace what stands under its result name.
  bool replaceExisting = false;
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

// The names the report shows for where the original is after the run and
// where the result is.
inline std::string originalShown(const FilePlan& plan) {
  if (plan.kind == PlanKind::inPlace) return plan.backupName;
  return plan.fromStandardInput ? "(standard input)" : plan.inputName;
}
inline std::string resultShown(const FilePlan& plan) {
  return plan.kind == PlanKind::standardOutput ? "(standard output)" : plan.resultName;
}

}  // namespace hum::files
