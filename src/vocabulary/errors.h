// hum's numbered errors: their codes, their messages byte for byte, and
// which code a failure the system reports stands for.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace hum {

enum class ErrorCode : std::int16_t {
  none = 0,
  unexpected = 1,
  fileNotFound = 2,
  pathNotFound = 3,
  diskRead = 4,
  accessDenied = 5,
  diskWrite = 6,
  diskIo = 7,
  notStandardMidi = 8,
  headerTooLong = 9,
  trackTypeMissing = 10,
  illegalRunningStatus = 11,
  midiMessage = 12,
  tempRead = 13,
  tempWrite = 14,
  unexpectedEnd = 15,
  lengthMismatch = 16,
  extensionNotMid = 17,
  sysExTooLong = 18,
  fileNotCreated = 19,
  parameterWrong = 20,
  oldFileExists = 21,
};

// The message of codes 1..25; empty for any other code.
std::string_view errorMessage(int code);
inline std::string_view errorMessage(ErrorCode code) {
  return errorMessage(static_cast<int>(code));
}
// The exit status of a numbered error: its code.
inline int exitStatusOf(ErrorCode code) {
  return static_cast<int>(code);
}

// The code for an operating-system error number (0 for none): a missing
// file 2, a missing directory 3, too many open files 4, a refusal or a
// file in use 5, an I/O error 7, anything else 1.
ErrorCode errorCodeOf(int systemNumber);
// The code for an open as the platform reports it: a missing file whose
// directory is missing too is 3, a file the platform refused is 5.
ErrorCode errorCodeOf(const platform::OpenResult& opened);

}  // namespace hum
