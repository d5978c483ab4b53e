// The three buffered byte channels of a conversion: the input (the MIDI file
// read), the output (the result, extension HUM) and the temporary file
// (HUM.TMP, one output track at a time). Files move in blocks of 16384
// bytes; a single byte never goes to the platform on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/platform.h"
#include "vocabulary/errors.h"

namespace hum::smf {

inline constexpr std::size_t channelBlockSize = 16384;

struct FileChannel {
  platform::FileId file = platform::noFile;
  std::string name;
  // Input: position of the next byte to deliver. Output and temporary:
  // number of bytes waiting in the buffer.
  std::size_t index = 0;
  // Input only: bytes the last block read delivered.
  std::size_t filled = 0;
  // Input only: file offset of buffer[0].
  std::uint64_t blockStart = 0;
  std::array<std::uint8_t, channelBlockSize> buffer;
};

// The file-access state of one conversion. A test starts fresh by making a
// new one.
struct FileAccess {
  FileAccess(platform::FileSystem& files, platform::Console& console)
      : files(files), console(console) {}
  FileAccess(const FileAccess&) = delete;
  FileAccess& operator=(const FileAccess&) = delete;

  platform::FileSystem& files;
  platform::Console& console;
  FileChannel input;
  FileChannel output;
  FileChannel temp;
  // Input offset at which the current chunk ends, modulo 2^32 against the
  // read position: chunkRemaining is derived from it, so every byte read
  // counts the chunk down without a counter of its own in readByte.
  std::uint64_t chunkEnd = 0;
  // The failure number a close left waiting for the next request.
  int pendingFailure = 0;
};

// Sets the input channel empty and the output and temporary buffers empty,
// and chunkRemaining to 0. Files stay as they are.
void initFileAccess(FileAccess& access);

// Opens a channel's file by role letter, in either case: "R" the input (an
// existing regular file, read and write access, locked until it is closed;
// refused with 5 when it is anything else or in use by another run), "W"
// the output (opened without following a link, locked, then emptied;
// refused with 5, and left as it was, when the name holds anything but a
// regular file of this user with one name, when it is in use by another
// run, or when it leads to the open input), "T" the temporary
// file (created if missing and written from its start, the track before
// being cut off by assembleTrack; locked for the whole run; refused when
// reached through a link or when it is the input or the result), "U" the temporary
// file again for reading it back. Returns ErrorCode::none, or the code of
// the failure; a failure that a close left waiting is returned first, even when
// this open succeeds.
ErrorCode openChannel(FileAccess& access, const std::string& name, char role);

// Closes the input ("R") or output ("W") file without writing out buffered
// bytes; a failure stays waiting. "T" ends the writing of the temporary
// file but keeps it open and locked for the next track.
void closeChannel(FileAccess& access, char role);

// Closes and deletes the temporary file, if one was created. Failures end
// the run through the run-time error report.
void deleteTempFile(FileAccess& access);

// Returns the waiting failure number and clears it.
int takePendingFailure(FileAccess& access);

// Reads the next input block; stops with error 15 at the end of the file.
[[gnu::noinline]] void refillInput(FileAccess& access);
// Writes a channel's waiting bytes to its file; a failure ends the run.
[[gnu::noinline]] void writeOutBuffer(FileAccess& access, FileChannel& channel);

// Bytes left in the current input chunk; negative once more bytes were read
// than the chunk announced.
inline std::int32_t chunkRemaining(const FileAccess& access) {
  const std::uint64_t position = access.input.blockStart + access.input.index;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(access.chunkEnd - position));
}

inline void setChunkRemaining(FileAccess& access, std::int32_t remaining) {
  access.chunkEnd =
      access.input.blockStart + access.input.index + static_cast<std::uint32_t>(remaining);
}

// The next input byte; error 15 when the file has none left.
inline std::uint8_t readByte(FileAccess& access) {
  FileChannel& in = access.input;
  if (in.index == in.filled) [[unlikely]]
    refillInput(access);
  return in.buffer[in.index++];
}

// Reads count bytes into data, as count calls of readByte would.
void readBytes(FileAccess& access, std::uint8_t* data, std::size_t count);
std::string readText(FileAccess& access, std::size_t count);
// Moves count input bytes into the temporary channel a block at a time, as
// count calls of readByte and writeTempByte would.
void copyInputToTemp(FileAccess& access, std::uint64_t count);
// Passes over count input bytes, as count calls of readByte would.
void skipInput(FileAccess& access, std::uint64_t count);

inline void writeChannelByte(FileAccess& access, FileChannel& channel, std::uint8_t b) {
  if (channel.index == channelBlockSize) [[unlikely]]
    writeOutBuffer(access, channel);
  channel.buffer[channel.index++] = b;
}
inline void writeOutputByte(FileAccess& access, std::uint8_t b) {
  writeChannelByte(access, access.output, b);
}
inline void writeTempByte(FileAccess& access, std::uint8_t b) {
  writeChannelByte(access, access.temp, b);
}

void writeChannelBytes(FileAccess& access, FileChannel& channel, const std::uint8_t* data,
                       std::size_t count);
inline void writeTempBytes(FileAccess& access, const std::uint8_t* data, std::size_t count) {
  writeChannelBytes(access, access.temp, data, count);
}
inline void writeOutputText(FileAccess& access, std::string_view text) {
  writeChannelBytes(access, access.output, reinterpret_cast<const std::uint8_t*>(text.data()),
                    text.size());
}
inline void writeTempText(FileAccess& access, std::string_view text) {
  writeTempBytes(access, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void flushOutput(FileAccess& access);
void flushTemp(FileAccess& access);

// Ends the run through the run-time error report for a failed operation on
// a channel's file.
[[noreturn]] void failFileOperation(FileAccess& access, int number, std::string_view what,
                                    const FileChannel& channel);

}  // namespace hum::smf
