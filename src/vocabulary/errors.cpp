/*
 * Maps system failures to ErrorCode values and code numbers to message texts. An open is judged
 * first by what the platform reports about it, and then by its system number through the same
 * switch that serves other failures. The message table and the enum are tied together by position
 * alone.
 */
#include "vocabulary/errors.h"

#include <array>
#include <cerrno>

namespace hum {

namespace {

// Code n stands at index n - 1, so inserting an entry shifts the message of each later code. Codes
// 22 to 25 have texts but no enumerator.
constexpr std::array<std::string_view, 25> errorMessages = {
    "Unexpected error.",
    "File not found.",
    "Path not found.",
    "Disk read error.",
    "Access denied.",
    "Disk write error.",
    "Disk I/O error.",
    "Not Standard MIDI file.",
    "Too long MThd Block.",
    "Block type(MTrk) not found.",
    "Illegal running status.",
    "MIDI message error.",
    "Temporary file read error.",
    "Temporary file write error.",
    "Unexpected end of file.",
    "Data length mismatch.",
    "File extention must be \"MID\".",
    "Too long System Excluseive.",
    "File was not created.",
    "Parameter is wrong.",
    "Old file already exist.",
    "Unknown error.",
    "Unknown error.",
    "Unknown error.",
    "Unknown error.",
};

}  // namespace

std::string_view errorMessage(int code) {
  // Must precede the subtraction: code 0 would turn into a huge index.
  if (code < 1 || code > static_cast<int>(errorMessages.size())) return {};
  return errorMessages[static_cast<std::size_t>(code - 1)];
}

ErrorCode errorCodeOf(int systemNumber) {
  switch (systemNumber) {
    case 0:
      return ErrorCode::none;
    case ENOENT:
      return ErrorCode::fileNotFound;
    case ENOTDIR:
      return ErrorCode::pathNotFound;
    case EMFILE:
    case ENFILE:
      return ErrorCode::diskRead;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    // A file that another program holds a lease on, or otherwise in use.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both names share one value, a second label would not compile.
    case EWOULDBLOCK:
#endif
      return ErrorCode::accessDenied;
    // A full disk, or a full quota: no room for the file's name.
    case ENOSPC:
    case EDQUOT:
      return ErrorCode::diskWrite;
    case EIO:
      return ErrorCode::diskIo;
    default:
      return ErrorCode::unexpected;
  }
}

ErrorCode errorCodeOf(const platform::OpenResult& opened) {
  if (opened.file != platform::noFile) return ErrorCode::none;
  if (opened.refused) return ErrorCode::accessDenied;
  // Comes before the general mapping, which would make any ENOENT fileNotFound.
  if (opened.systemNumber == ENOENT && opened.directoryMissing) return ErrorCode::pathNotFound;
  const ErrorCode code = errorCodeOf(opened.systemNumber);
  // No file was opened, so a system number of 0 must not come out as success.
  return code != ErrorCode::none ? code : ErrorCode::unexpected;
}

}  // namespace hum
