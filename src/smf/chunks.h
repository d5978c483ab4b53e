// The header chunk "MThd" (at the start of the file or behind a 128-byte
// leading block), the track chunk headers "MTrk", and where an output
// track waits until its length is known.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
// Writes the leading block (if any) and the header chunk with length 6 to
// out, where they wait with what follows until it is flushed.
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

// A track of up to this many bytes is held in memory whole, in the track
// buffer and the store's own, and goes to the result behind its header as
// it stands; the tracks of real songs are rarely longer.
inline constexpr std::size_t heldTrackBytes = 2 * blockSize;

// Where an output track goes while it is written: a track's length stands
// in front of its bytes. The track hands the store its buffers as they
// fill (writeBlock). A track that fits in heldTrackBytes goes straight
// behind its header into the result; the store keeps a longer one where
// it can wait until its length is known: in the result itself, behind a
// header whose length is written afterwards, or in a file of its own.
class TrackStore : public ByteSink {
 public:
  TrackStore() { held_.reserve(heldTrackBytes - blockSize); }
  // Makes the store ready for a new track, whose chunk goes to result.
  // track is the buffer that hands the store its blocks, where there is
  // one: once the track is too long to hold, the buffer goes out
  // resultBlockSize bytes at a time, as the result does, until endTrack.
  void startTrack(OutputBuffer& result, OutputBuffer* track = nullptr) {
    result_ = &result;
    track_ = track;
    longTrack_ = false;
    held_.clear();
  }
  // A full buffer of the track.
  void writeBlock(const std::uint8_t* data, std::size_t size) final;
  // Ends the track: "MTrk", the length of all its bytes and the bytes
  // themselves go to the result, those handed over first, then the ones
  // still waiting in track, which is left empty and goes out blockSize
  // bytes at a time again.
  void endTrack(OutputBuffer& track);

 protected:
  // The track is longer than heldTrackBytes; its bytes follow.
  virtual void startLongTrack(OutputBuffer& result) = 0;
  // Keeps bytes of the long track, in the order written.
  virtual void keepBlock(OutputBuffer& result, const std::uint8_t* data, std::size_t size) = 0;
  // Writes the long track to result, its last bytes, tail, behind those
  // kept.
  virtual void endLongTrack(OutputBuffer& result, const std::uint8_t* tail, std::size_t size) = 0;

 private:
  OutputBuffer* result_ = nullptr;
  OutputBuffer* track_ = nullptr;
  bool longTrack_ = false;
  // The buffers handed over while the track may still fit in memory.
  std::vector<std::uint8_t> held_;
};

}  // namespace hum::smf
