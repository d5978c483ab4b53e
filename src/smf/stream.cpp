/*
 * Moves bytes between fixed buffers and a source or sink, turning a request of any length into
 * copies bounded by what the buffer holds. Input is refilled once index has caught up with filled
 * and more bytes are wanted. Output is just as lazy: a full buffer goes out when the next byte
 * arrives, so the last bytes wait until flush is called. The reset functions come first, since the
 * source and sink pointers start out null.
 */
#include "smf/stream.h"

#include <cstring>

#include "vocabulary/stop.h"

namespace hum::smf {

void resetInput(InputCursor& in, ByteSource& source) {
  in.source = &source;
  in.index = 0;
  in.filled = 0;
  in.blockStart = 0;
  in.chunkEnd = 0;
}

void resetOutput(OutputBuffer& out, ByteSink& sink, std::size_t capacity) {
  out.sink = &sink;
  out.capacity = capacity;
  out.index = 0;
}

void refillInput(InputCursor& in) {
  const std::size_t got = in.source->readBlock(in.buffer.data(), in.buffer.size());
  // Adds the old block's size before filled is overwritten, so blockStart + index keeps its value:
  // 0 + 65536 becomes 65536 + 0. This relies on index having reached filled.
  in.blockStart += in.filled;
  in.index = 0;
  in.filled = got;
  if (got == 0) stopWithError(ErrorCode::unexpectedEnd);
}

void flush(OutputBuffer& out) {
  const std::size_t waiting = out.index;
  // Cleared before the write, so if the sink throws, a later flush does not hand over the same
  // bytes again.
  out.index = 0;
  if (waiting != 0) out.sink->writeBlock(out.buffer.data(), waiting);
}

void readBytes(InputCursor& in, std::uint8_t* data, std::size_t count) {
  while (count > 0) {
    if (in.index == in.filled) refillInput(in);
    std::size_t take = in.filled - in.index;
    if (take > count) take = count;
    std::memcpy(data, in.buffer.data() + in.index, take);
    in.index += take;
    data += take;
    count -= take;
  }
}

namespace {

// Moves the input on by count bytes, a block at a time, handing each piece
// to out when there is one.
void passInput(InputCursor& in, OutputBuffer* out, std::uint64_t count) {
  while (count > 0) {
    if (in.index == in.filled) refillInput(in);
    std::size_t take = in.filled - in.index;
    // The cast loses nothing: count is smaller than take here.
    if (take > count) take = static_cast<std::size_t>(count);
    if (out != nullptr) writeBytes(*out, in.buffer.data() + in.index, take);
    in.index += take;
    count -= take;
  }
}

}  // namespace

void copyInput(InputCursor& in, OutputBuffer& out, std::uint64_t count) {
  passInput(in, &out, count);
}

void skipInput(InputCursor& in, std::uint64_t count) {
  passInput(in, nullptr, count);
}

std::uint64_t copyRestOfInput(InputCursor& in, OutputBuffer& out) {
  // The loop below bypasses out's buffer, so bytes already waiting there must go first to keep
  // their order.
  flush(out);
  std::uint64_t copied = 0;
  for (;;) {
    if (const std::size_t waiting = in.filled - in.index; waiting != 0) {
      out.sink->writeBlock(in.buffer.data() + in.index, waiting);
      copied += waiting;
      in.index = in.filled;
    }
    // Not refillInput, which treats the end of the input as an error.
    const std::size_t got = in.source->readBlock(in.buffer.data(), in.buffer.size());
    in.blockStart += in.filled;
    in.index = 0;
    in.filled = got;
    if (got == 0) return copied;
  }
}

std::string readText(InputCursor& in, std::size_t count) {
  std::string result(count, '\0');
  readBytes(in, reinterpret_cast<std::uint8_t*>(result.data()), count);
  return result;
}

void writeBytes(OutputBuffer& out, const std::uint8_t* data, std::size_t count) {
  while (count > 0) {
    if (out.index == out.capacity) flush(out);
    std::size_t take = out.capacity - out.index;
    if (take > count) take = count;
    std::memcpy(out.buffer.data() + out.index, data, take);
    out.index += take;
    data += take;
    count -= take;
  }
}

}  // namespace hum::smf
