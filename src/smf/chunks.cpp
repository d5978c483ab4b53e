/*
 * Frames the chunks of a Standard MIDI File on both sides of a conversion: it checks and rewrites
 * the header, reads and writes track headers, and carries over what follows the last track. A
 * track's length precedes its bytes, so TrackStore collects the blocks of a short track and writes
 * header and bytes together at endTrack. The first block that no longer fits switches the track to
 * the startLongTrack, keepBlock and endLongTrack hooks of the derived store.
 */
#include "smf/chunks.h"

#include "smf/codec.h"
#include "text/text.h"
#include "vocabulary/stop.h"

namespace hum::smf {

SmfHeader readHeaderChunk(InputCursor& in, ConversionEvents& events) {
  SmfHeader header;
  const std::string start = readText(in, 4);
  if (start != "MThd") {
    const std::string block = readText(in, 128);
    // start holds offsets 0 to 3 and block 4 to 131, so block's last four bytes are offsets 128 to
    // 131; the 124 before them complete the leading 128.
    if (text::rightText(block, 4) != "MThd") stopWithError(ErrorCode::notStandardMidi);
    header.leadingBlock = start + block.substr(0, 124);
  }
  const std::uint32_t length = readBe32(in);
  setChunkRemaining(in, static_cast<std::int32_t>(length));
  if (length >= 0x80000000u) stopWithError(ErrorCode::headerTooLong);
  if (length != 6) events.warning("#Warning:Illegal MThd block length.");
  // All three fields are read whatever the length says: length 4 leaves chunkRemaining at -2 and
  // the loop reads nothing, length 10 leaves 4 bytes to pass over.
  header.format = readBe16(in);
  header.trackCount = readBe16(in);
  header.division = readBe16(in);
  while (chunkRemaining(in) > 0) (void)readByte(in);
  return header;
}

void writeHeaderChunk(OutputBuffer& out, const SmfHeader& header) {
  writeText(out, header.leadingBlock);
  writeText(out, "MThd");
  writeBe32(out, 6);
  writeBe16(out, header.format);
  writeBe16(out, header.trackCount);
  writeBe16(out, header.division);
}

std::int32_t readTrackHeader(InputCursor& in) {
  if (readText(in, 4) != "MTrk") stopWithError(ErrorCode::trackTypeMissing);
  const auto length = static_cast<std::int32_t>(readBe32(in));
  setChunkRemaining(in, length);
  return length;
}

void writeTrackHeader(OutputBuffer& out, std::uint32_t length) {
  writeText(out, "MTrk");
  writeBe32(out, length);
}

void keepBytesAfterTracks(InputCursor& in, OutputBuffer& result, ConversionEvents& events) {
  const std::uint64_t kept = copyRestOfInput(in, result);
  if (kept != 0)
    events.warning("#Warning:" + std::to_string(kept) +
                   " byte(s) after the last track kept as they are.");
}

void TrackStore::writeBlock(const std::uint8_t* data, std::size_t size) {
  if (!longTrack_) {
    // The track's last bytes wait in the track buffer, which holds a block.
    if (held_.size() + size <= heldTrackBytes - blockSize) {
      held_.insert(held_.end(), data, data + size);
      return;
    }
    longTrack_ = true;
    // The track's length is now written afterwards, whatever it is, so
    // nothing depends on the size of its blocks any more: they go out as
    // large as the result's, which the page cache takes for less.
    if (track_ != nullptr) track_->capacity = resultBlockSize;
    startLongTrack(*result_);
    // The held bytes precede data in the track, so they must be handed on first.
    if (!held_.empty()) keepBlock(*result_, held_.data(), held_.size());
    held_.clear();
  }
  keepBlock(*result_, data, size);
}

void TrackStore::endTrack(OutputBuffer& track) {
  const std::size_t waiting = track.index;
  // Only the index is reset; the waiting bytes stay in the buffer and are written below.
  track.index = 0;
  track.capacity = blockSize;
  if (longTrack_) {
    endLongTrack(*result_, track.buffer.data(), waiting);
    longTrack_ = false;
    return;
  }
  writeTrackHeader(*result_, static_cast<std::uint32_t>(held_.size() + waiting));
  writeBytes(*result_, held_.data(), held_.size());
  writeBytes(*result_, track.buffer.data(), waiting);
  held_.clear();
}

}  // namespace hum::smf
