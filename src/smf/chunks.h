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

// Where an output track goes while it is written: a track's length stands
// in front of its bytes. A track whose bytes all fit in the track buffer
// goes straight behind its header into the result. A longer one hands its
// buffers to the store as they fill (writeBlock), and the store keeps them
// where they can wait until the length is known: in the result itself,
// behind a header whose length is written afterwards, or in a file of
// their own.
class TrackStore : public ByteSink {
 public:
  // Makes the store ready for a new track, whose chunk goes to result.
  void startTrack(OutputBuffer& result) {
    result_ = &result;
    longTrack_ = false;
  }
  // A full buffer of a track that has outgrown the track buffer.
  void writeBlock(const std::uint8_t* data, std::size_t size) final;
  // Ends the track: "MTrk", the length of all its bytes and the bytes
  // themselves go to the result, those the store kept first, then the
  // ones still waiting in track, which is left empty.
  void endTrack(OutputBuffer& track);

 protected:
  // The track outgrows the track buffer; its first buffer follows.
  virtual void startLongTrack(OutputBuffer& result) = 0;
  // Keeps a buffer of the long track, in the order written.
  virtual void keepBlock(OutputBuffer& result, const std::uint8_t* data, std::size_t size) = 0;
  // Writes the long track to result, its last bytes, tail, behind those
  // kept.
  virtual void endLongTrack(OutputBuffer& result, const std::uint8_t* tail, std::size_t size) = 0;

 private:
  OutputBuffer* result_ = nullptr;
  bool longTrack_ = false;
};

}  // namespace hum::smf
