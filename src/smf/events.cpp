#include "smf/events.h"

#include "smf/codec.h"
#include "vocabulary/stop.h"

namespace hum::smf {

namespace {

// Reads the first bytes of a meta event or escape of length bytes into the
// reader's buffer; the rest stays in the input for the writer to copy
// through, so that an event of any length takes the same memory, and one
// the file does not hold fails at the file's end (error 15).
void readLongBytes(FileAccess& access, ReaderState& reader, MidiEvent& event,
                   std::uint32_t length) {
  const std::uint32_t held = length < heldLongBytes ? length : heldLongBytes;
  readBytes(access, reader.longBytes.data(), held);
  event.bytes = {reader.longBytes.data(), held};
  event.unreadLength = length - held;
}

void readSysExPacket(FileAccess& access, ReaderState& reader, MidiEvent& event) {
  const std::uint32_t length = readVlq(access);
  if (length > sysExBufferSize) stopWithError(access.console, ErrorCode::sysExTooLong);
  reader.sysExLength = length;
  readBytes(access, reader.sysExBuffer.data(), length);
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

void readEvent(FileAccess& access, ReaderState& reader, MidiEvent& event) {
  event.delta = readVlq(access);
  const std::uint8_t b = readByte(access);
  event.runningStatusUsed = false;
  event.isSysEx = false;
  event.unreadLength = 0;
  if (b < 0x80) {
    // Running status carries over only from a channel message. After a
    // meta event, a system-exclusive packet or an escape, readers disagree
    // on whether it still holds; a data byte there is refused rather than
    // guessed at.
    if (!reader.runningStatusValid) stopWithError(access.console, ErrorCode::illegalRunningStatus);
    event.status = reader.runningStatus;
    event.runningStatusUsed = true;
    event.dataLength = channelDataBytes[event.status >> 4u];
    event.data[0] = b;
    if (event.dataLength == 2) event.data[1] = readByte(access);
    return;
  }
  event.status = b;
  if (b < 0xF0) {
    reader.runningStatus = b;
    reader.runningStatusValid = true;
    event.dataLength = channelDataBytes[b >> 4u];
    event.data[0] = readByte(access);
    if (event.dataLength == 2) event.data[1] = readByte(access);
    return;
  }
  reader.runningStatusValid = false;
  reader.runningStatus = 0;
  event.dataLength = 0;
  switch (b) {
    case metaStatus: {
      event.metaType = readByte(access);
      readLongBytes(access, reader, event, readVlq(access));
      return;
    }
    case sysExStatus:
      readSysExPacket(access, reader, event);
      return;
    case escapeStatus:
      if (reader.sysExContinues) {
        readSysExPacket(access, reader, event);
      } else {
        readLongBytes(access, reader, event, readVlq(access));
      }
      return;
    default:
      stopWithError(access.console, ErrorCode::midiMessage);
  }
}

void writeEvent(FileAccess& access, WriterState& writer, const MidiEvent& event) {
  writeVlq(access, event.delta);
  if (event.status < 0xF0) {
    if (!event.runningStatusUsed || writer.restateStatus) writeTempByte(access, event.status);
    writeTempByte(access, event.data[0]);
    if (event.dataLength == 2) writeTempByte(access, event.data[1]);
  } else {
    writeTempByte(access, event.status);
    if (event.isMeta()) writeTempByte(access, event.metaType);
    writeVlq(access, event.bytesLength());
    writeTempBytes(access, event.bytes.data(), event.bytes.size());
    if (event.unreadLength != 0) copyInputToTemp(access, event.unreadLength);
  }
  writer.restateStatus = false;
}

void skipEventRest(FileAccess& access, MidiEvent& event) {
  skipInput(access, event.unreadLength);
  event.unreadLength = 0;
}

void writeInsertedMeta(FileAccess& access, WriterState& writer, std::uint32_t delta,
                       std::uint8_t type, std::string_view bytes) {
  writeVlq(access, delta);
  writeTempByte(access, metaStatus);
  writeTempByte(access, type);
  writeVlq(access, static_cast<std::uint32_t>(bytes.size()));
  writeTempText(access, bytes);
  writer.restateStatus = true;
}

}  // namespace hum::smf
