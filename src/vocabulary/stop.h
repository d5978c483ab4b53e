// The one way a run ends early: a Failure, thrown where the failure is
// found and caught by the run, which hands it to the report to print and
// ends with its exit status. Nothing below the run prints it, and nothing
// is flushed, renamed or cleaned up on its way out.
#pragma once

#include <string>

#include "vocabulary/errors.h"

namespace hum {

struct Failure {
  // A numbered error (1..25), or ErrorCode::none for a run-time error or
  // for a quiet stop.
  ErrorCode code = ErrorCode::none;
  // A run-time error: the system's number (never 0) and where it happened,
  // as "<operation> <file>".
  int systemNumber = 0;
  std::string location;
  // A line in front of the error line that names the file it is about and
  // what was found there; empty for none.
  std::string detail;

  bool isRuntimeError() const { return systemNumber != 0; }
  // The code for a numbered error, the system's number for a run-time
  // error, 0 for a quiet stop.
  int exitStatus() const { return isRuntimeError() ? systemNumber : exitStatusOf(code); }
};

// Ends the run with a numbered error; a code of 0 or below ends it quietly
// with exit status 0.
[[noreturn]] void stopWithError(int code);
[[noreturn]] inline void stopWithError(ErrorCode code) {
  stopWithError(exitStatusOf(code));
}
// The same, with a line in front of the error line that says which file
// it is about: "<name>: <what was found>".
[[noreturn]] void stopWithError(ErrorCode code, std::string detail);

// Ends the run with the run-time error report "Runtime error NNN at
// <location>."; a number of 0 or below counts as 1.
[[noreturn]] void stopWithRuntimeError(int number, std::string location);

}  // namespace hum
