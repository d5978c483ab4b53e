// The byte streams of the file format: an input cursor that reads blocks
// from a ByteSource and counts the current chunk down, and output buffers
// that hand blocks to a ByteSink. Neither knows which file it is on; a
// source or sink that fails ends the run itself. Bytes move in blocks of
// blockSize (resultBlockSize for the result and a long track); a single
// byte never goes to a source or sink on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace hum::smf {

// The size of the input's buffer, and so of each read, and of the track's
// buffer while the track may still be held in memory: the kernel's page
// cache takes a 64 KiB write in large folios, which costs a third less a
// byte than four writes of 16 KiB.
inline constexpr std::size_t blockSize = 65536;

// The size of the result's buffer, where the short tracks of a file meet,
// and of the track's once the track is too long to hold: the page cache
// takes a write of 256 KiB for less again than four of 64 KiB. A track is
// held up to twice blockSize, a limit that does not grow with this.
inline constexpr std::size_t resultBlockSize = 4 * blockSize;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to size bytes into data and returns the count; 0 at the end.
  virtual std::size_t readBlock(std::uint8_t* data, std::size_t size) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all size bytes.
  virtual void writeBlock(const std::uint8_t* data, std::size_t size) = 0;
  // Whether a reader sees the bytes as they are taken (a stream), so that
  // what a conversion that fails on the way wrote stays there; a file the
  // run made is removed when it fails.
  virtual bool showsBytesAsTaken() const { return false; }
};

struct InputCursor {
  ByteSource* source = nullptr;
  // Position of the next byte to deliver in buffer.
  std::size_t index = 0;
  // Bytes the last block read delivered.
  std::size_t filled = 0;
  // Input offset of buffer[0].
  std::uint64_t blockStart = 0;
  // Input offset at which the current chunk ends, modulo 2^32 against the
  // read position: chunkRemaining is derived from it, so every byte read
  // counts the chunk down without a counter of its own in readByte.
  std::uint64_t chunkEnd = 0;
  std::array<std::uint8_t, blockSize> buffer;
};

struct OutputBuffer {
  ByteSink* sink = nullptr;
  // Bytes waiting in buffer.
  std::size_t index = 0;
  // The bytes that go out at once: blockSize, or resultBlockSize for the
  // result and a long track. The array holds the larger; the pages a
  // buffer of blockSize never reaches are never touched, so they take no
  // memory.
  std::size_t capacity = blockSize;
  std::array<std::uint8_t, resultBlockSize> buffer;
};

// Empties the cursor and sets it on source, with chunkRemaining 0.
void resetInput(InputCursor& in, ByteSource& source);
// Empties the buffer and sets it on sink, to go out capacity bytes at a
// time (at most resultBlockSize).
void resetOutput(OutputBuffer& out, ByteSink& sink, std::size_t capacity = blockSize);

// Reads the next block; stops with error 15 at the end of the input.
[[gnu::noinline]] void refillInput(InputCursor& in);
// Hands the waiting bytes to the sink.
[[gnu::noinline]] void flush(OutputBuffer& out);

// Bytes left in the current chunk; negative once more bytes were read than
// the chunk announced.
inline std::int32_t chunkRemaining(const InputCursor& in) {
  const std::uint64_t position = in.blockStart + in.index;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(in.chunkEnd - position));
}

inline void setChunkRemaining(InputCursor& in, std::int32_t remaining) {
  in.chunkEnd = in.blockStart + in.index + static_cast<std::uint32_t>(remaining);
}

// The next input byte; error 15 when the input has none left.
inline std::uint8_t readByte(InputCursor& in) {
  if (in.index == in.filled) [[unlikely]]
    refillInput(in);
  return in.buffer[in.index++];
}

// Reads count bytes into data, as count calls of readByte would.
void readBytes(InputCursor& in, std::uint8_t* data, std::size_t count);
std::string readText(InputCursor& in, std::size_t count);
// Moves count input bytes to out a block at a time, as count calls of
// readByte and writeByte would.
void copyInput(InputCursor& in, OutputBuffer& out, std::uint64_t count);
// Passes over count input bytes, as count calls of readByte would.
void skipInput(InputCursor& in, std::uint64_t count);
// Flushes out, then hands every input byte from the read position to the
// end of the input straight to out's sink, a block at a time; returns the
// count. Reaching the end of the input is no error here.
std::uint64_t copyRestOfInput(InputCursor& in, OutputBuffer& out);

inline void writeByte(OutputBuffer& out, std::uint8_t b) {
  if (out.index == out.capacity) [[unlikely]]
    flush(out);
  out.buffer[out.index++] = b;
}
void writeBytes(OutputBuffer& out, const std::uint8_t* data, std::size_t count);
inline void writeText(OutputBuffer& out, std::string_view text) {
  writeBytes(out, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// For a loop that works in the buffers themselves: the bytes read but not
// yet delivered, and the free part of an output buffer. What such a loop
// takes or fills it hands back with advanceInput and commitOutput.
inline std::span<const std::uint8_t> unreadBytes(const InputCursor& in) {
  return {in.buffer.data() + in.index, in.filled - in.index};
}
inline void advanceInput(InputCursor& in, std::size_t count) {
  in.index += count;
}
inline std::span<std::uint8_t> freeBytes(OutputBuffer& out) {
  return {out.buffer.data() + out.index, out.capacity - out.index};
}
inline void commitOutput(OutputBuffer& out, std::size_t count) {
  out.index += count;
}

}  // namespace hum::smf
