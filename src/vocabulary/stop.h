// The numbered error stop and the run-time error report: the two ways a run
// ends early. Both print their line, flush the console and throw RunStopped,
// which the run turns into the exit status. Nothing else is flushed, renamed
// or cleaned up on the way out.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/console.h"
#include "vocabulary/errors.h"

namespace hum {

// The exit status a stopped run ends with.
struct RunStopped {
  int exitStatus;
};

// Prints "#Error", the code in two digits, ":" and its message.
void printErrorLine(platform::Console& console, int code);

// Prints the error line of a code above 0 and ends the run with that code
// as the exit status; a code of 0 or below prints nothing and exits 0.
[[noreturn]] void stopWithError(platform::Console& console, int code);
[[noreturn]] inline void stopWithError(platform::Console& console, ErrorCode code) {
  stopWithError(console, exitStatusOf(code));
}

// Prints "Runtime error NNN at <location>." and ends the run with the
// failure number as the exit status (never 0).
[[noreturn]] void stopWithRuntimeError(platform::Console& console, int number,
                                       std::string_view location);

// The licence line, the banner's second line and the version's.
inline constexpr std::string_view licenceLine = "Free software under the MIT License; no warranty.";

// The two banner lines.
void printBanner(platform::Console& console);
// 79 "-" characters.
void printDivider(platform::Console& console);

}  // namespace hum
