#include "smf/events.h"

#include "shell/stop.h"
#include "smf/codec.h"

namespace hum::smf {

namespace {

// Reads length bytes into the reader's growing buffer, a block at a time,
// so that a length the file does not hold fails at its end (error 15)
// without reserving the length up front.
void readLongBytes(FileAccess& access, ReaderState& reader, std::uint32_t length) {
  FileChannel& in = access.input;
  reader.longBytes.clear();
  std::uint64_t left = length;
  while (left > 0) {
    if (in.index == in.filled) refillInput(access);
    std::size_t take = in.filled - in.index;
    if (take > left) take = static_cast<std::size_t>(left);
    reader.longBytes.insert(reader.longBytes.end(),
                            in.buffer.begin() + static_cast<std::ptrdiff_t>(in.index),
                            in.buffer.begin() + static_cast<std::ptrdiff_t>(in.index + take));
    in.index += take;
    left -= take;
  }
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
  reader.longBytes.clear();
}

void readAnyEvent(FileAccess& access, ReaderState& reader, MidiEvent& event) {
  event.delta = readVlq(access);
  const std::uint8_t b = readByte(access);
  event.runningStatusUsed = false;
  event.isSysEx = false;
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
      readLongBytes(access, reader, readVlq(access));
      event.bytes = reader.longBytes;
      return;
    }
    case sysExStatus:
      readSysExPacket(access, reader, event);
      return;
    case escapeStatus:
      if (reader.sysExContinues) {
        readSysExPacket(access, reader, event);
      } else {
        readLongBytes(access, reader, readVlq(access));
        event.bytes = reader.longBytes;
      }
      return;
    default:
      stopWithError(access.console, ErrorCode::midiMessage);
  }
}

void writeAnyEvent(FileAccess& access, WriterState& writer, const MidiEvent& event) {
  writeVlq(access, event.delta);
  if (event.status < 0xF0) {
    if (!event.runningStatusUsed || writer.restateStatus) writeTempByte(access, event.status);
    writeTempByte(access, event.data[0]);
    if (event.dataLength == 2) writeTempByte(access, event.data[1]);
  } else {
    writeTempByte(access, event.status);
    if (event.isMeta()) writeTempByte(access, event.metaType);
    writeVlq(access, static_cast<std::uint32_t>(event.bytes.size()));
    writeTempBytes(access, event.bytes.data(), event.bytes.size());
  }
  writer.restateStatus = false;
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
