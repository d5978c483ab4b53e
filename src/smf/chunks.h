// The header chunk "MThd" (at the start of the file or behind a 128-byte
// leading block), the track chunk headers "MTrk", and where an output
// track waits until its length is known.
#pragma once

#include <cstdint>
#include <string>

#include "smf/stream.h"
#include "vocabulary/events.h"

namespace hum::smf {

struct SmfHeader {
  std::uint16_t format = 0;
  std::uint16_t trackCount = 0;
  std::uint16_t division = 0;
  // The 128 bytes in front of "MThd", or empty.
  std::string leadingBlock;
};

// Reads and checks the header chunk: error 8 when "MThd" stands neither at
// offset 0 nor at 128, error 9 for a length of 2^31 or more, a warning for
// any other length than 6. Leaves chunkRemaining at or below 0.
SmfHeader readHeaderChunk(InputCursor& in, ConversionEvents& events);
// Writes the leading block (if any) and the header chunk with length 6,
// and flushes them.
void writeHeaderChunk(OutputBuffer& out, const SmfHeader& header);
// Reads "MTrk" (error 10 otherwise) and the length, which becomes
// chunkRemaining and is returned.
std::int32_t readTrackHeader(InputCursor& in);
void writeTrackHeader(OutputBuffer& out, std::uint32_t length);

// Copies whatever the input still holds after the last declared track to
// the end of the result, byte for byte, and flushes the result; a warning
// gives the count. These bytes are never read as chunks: a file may carry
// anything there, even a second copy of itself. An input that ends with
// its last track gets no warning.
void keepBytesAfterTracks(InputCursor& in, OutputBuffer& result, ConversionEvents& events);

// Where the bytes of one output track wait until the track is whole: a
// track's length stands in front of its bytes. The track's events are
// written to it as a sink; moveTrackTo then hands the track to the result.
class TrackStore : public ByteSink {
 public:
  // Makes the store ready for a new track, empty.
  virtual void startTrack() = 0;
  // Writes "MTrk", the length of the bytes taken since startTrack and the
  // bytes themselves to result, through its sink.
  virtual void moveTrackTo(OutputBuffer& result) = 0;
};

}  // namespace hum::smf
