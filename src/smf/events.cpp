#include "smf/events.h"

#include "smf/codec.h"
#include "vocabulary/stop.h"

namespace hum::smf {

namespace {

// Reads the first bytes of a meta event or escape of length bytes into the
// reader's buffer; the rest stays in the input for the writer to copy
// through, so that an event of any length takes the same memory, and one
// the file does not hold fails at the file's end (error 15).
void readLongBytes(InputCursor& in, ReaderState& reader, MidiEvent& event, std::uint32_t length) {
  const std::uint32_t held = length < heldLongBytes ? length : heldLongBytes;
  readBytes(in, reader.longBytes.data(), held);
  event.bytes = {reader.longBytes.data(), held};
  event.unreadLength = length - held;
}

void readSysExPacket(InputCursor& in, ReaderState& reader, MidiEvent& event) {
  const std::uint32_t length = readVlq(in);
  if (length > sysExBufferSize) stopWithError(ErrorCode::sysExTooLong);
  reader.sysExLength = length;
  readBytes(in, reader.sysExBuffer.data(), length);
  reader.sysExContinues = length == 0 || reader.sysExBuffer[length - 1] != 0xF7;
  event.isSysEx = true;
  event.bytes = {reader.sysExBuffer.data(), length};
}

}  // namespace

void resetReader(ReaderState& reader) {
  reader.runningStatusValid = false;
  reader.runningStatus = 0;
  reader.sysExContinues = false;
  reader.sysExLength = 0;
}

void readEvent(InputCursor& in, ReaderState& reader, MidiEvent& event) {
  event.runningStatusUsed = false;
  event.isSysEx = false;
  event.unreadLength = 0;
  // A channel event that lies whole in the buffer is decoded in place.
  if (const std::span<const std::uint8_t> unread = unreadBytes(in); unread.size() >= 8) {
    CommonEvent common;
    if (decodeCommonEvent(unread.data(), reader.runningStatusValid ? reader.runningStatus : 0u,
                          common)) {
      advanceInput(in, common.length);
      event.delta = common.delta;
      event.status = static_cast<std::uint8_t>(common.status);
      event.runningStatusUsed = common.runningStatusUsed;
      event.dataLength = static_cast<std::uint8_t>(common.dataLength);
      event.data = {common.first, common.second};
      reader.runningStatus = event.status;
      reader.runningStatusValid = true;
      return;
    }
  }
  event.delta = readVlq(in);
  const std::uint8_t b = readByte(in);
  if (b < 0x80) {
    // Running status carries over only from a channel message. After a
    // meta event, a system-exclusive packet or an escape, readers disagree
    // on whether it still holds; a data byte there is refused rather than
    // guessed at.
    if (!reader.runningStatusValid) stopWithError(ErrorCode::illegalRunningStatus);
    event.status = reader.runningStatus;
    event.runningStatusUsed = true;
    event.dataLength = channelDataBytes[event.status >> 4u];
    event.data[0] = b;
    if (event.dataLength == 2) event.data[1] = readByte(in);
    return;
  }
  event.status = b;
  if (b < 0xF0) {
    reader.runningStatus = b;
    reader.runningStatusValid = true;
    event.dataLength = channelDataBytes[b >> 4u];
    event.data[0] = readByte(in);
    if (event.dataLength == 2) event.data[1] = readByte(in);
    return;
  }
  reader.runningStatusValid = false;
  reader.runningStatus = 0;
  event.dataLength = 0;
  switch (b) {
    case metaStatus: {
      event.metaType = readByte(in);
      readLongBytes(in, reader, event, readVlq(in));
      return;
    }
    case sysExStatus:
      readSysExPacket(in, reader, event);
      return;
    case escapeStatus:
      if (reader.sysExContinues) {
        readSysExPacket(in, reader, event);
      } else {
        readLongBytes(in, reader, event, readVlq(in));
      }
      return;
    default:
      stopWithError(ErrorCode::midiMessage);
  }
}

void writeEvent(OutputBuffer& out, InputCursor& in, WriterState& writer, const MidiEvent& event) {
  const bool writeStatus = !event.runningStatusUsed || writer.restateStatus;
  writer.restateStatus = false;
  if (event.status < 0xF0) {
    // A channel event that fits the free part of the buffer is encoded in
    // place.
    if (event.delta <= commonDeltaLimit && freeBytes(out).size() >= 8) {
      CommonEvent common;
      common.delta = event.delta;
      common.status = event.status;
      common.first = event.data[0];
      common.second = event.data[1];
      common.dataLength = event.dataLength;
      commitOutput(out, encodeCommonEvent(freeBytes(out).data(), common, writeStatus));
      return;
    }
    writeVlq(out, event.delta);
    if (writeStatus) writeByte(out, event.status);
    writeByte(out, event.data[0]);
    if (event.dataLength == 2) writeByte(out, event.data[1]);
  } else {
    writeVlq(out, event.delta);
    writeByte(out, event.status);
    if (event.isMeta()) writeByte(out, event.metaType);
    writeVlq(out, event.bytesLength());
    writeBytes(out, event.bytes.data(), event.bytes.size());
    if (event.unreadLength != 0) copyInput(in, out, event.unreadLength);
  }
}

void skipEventRest(InputCursor& in, MidiEvent& event) {
  skipInput(in, event.unreadLength);
  event.unreadLength = 0;
}

void writeInsertedMeta(OutputBuffer& out, WriterState& writer, std::uint32_t delta,
                       std::uint8_t type, std::string_view bytes) {
  writeVlq(out, delta);
  writeByte(out, metaStatus);
  writeByte(out, type);
  writeVlq(out, static_cast<std::uint32_t>(bytes.size()));
  writeText(out, bytes);
  writer.restateStatus = true;
}

}  // namespace hum::smf
