// The header chunk "MThd" (at the start of the file or behind a 128-byte
// leading block), the track chunk headers "MTrk", and the assembly of each
// output track through the temporary file.
#pragma once

#include <cstdint>
#include <string>

#include "smf/channels.h"

namespace hum::smf {

struct SmfHeader {
  std::uint16_t format = 0;
  std::uint16_t trackCount = 0;
  std::uint16_t division = 0;
  // The 128 bytes in front of "MThd", or empty.
  std::string leadingBlock;
};

// Reads and checks the header chunk: error 8 when "MThd" stands neither at
// offset 0 nor at 128, error 9 for a length of 2^31 or more, a warning line
// for any other length than 6. Leaves chunkRemaining at or below 0.
SmfHeader readHeaderChunk(FileAccess& access);
// Writes the leading block (if any) and the header chunk with length 6 to
// the output, and flushes it.
void writeHeaderChunk(FileAccess& access, const SmfHeader& header);
// Reads "MTrk" (error 10 otherwise) and the length, which becomes
// chunkRemaining and is returned.
std::int32_t readTrackHeader(FileAccess& access);
void writeTrackHeader(FileAccess& access, std::uint32_t length);

// Appends the finished track in the temporary file to the output: "MTrk",
// the temporary file's size, its bytes. Error 13 when the temporary file
// cannot be read back; a copy that cannot be completed ends the run.
void assembleTrack(FileAccess& access, const std::string& tempName);

}  // namespace hum::smf
