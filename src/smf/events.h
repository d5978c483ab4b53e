// The event reader (running status, meta events, system-exclusive packets
// and the 0xF7 escape) and the event writer that gives every event back in
// the form it was read, with its quantities in their shortest form.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "smf/stream.h"

namespace hum::smf {

inline constexpr std::uint32_t sysExBufferSize = 8192;
// The bytes of a meta event or an escape that the reader holds: enough for
// the signature test and for the title shown in the report. The rest is
// copied through by the writer as it is read.
inline constexpr std::uint32_t heldLongBytes = 255;

// Data bytes of a channel message by the high nibble of its status; 0 for
// the system statuses 0xF0..0xFF.
inline constexpr std::array<std::uint8_t, 16> channelDataBytes = {0, 0, 0, 0, 0, 0, 0, 0,
                                                                  2, 2, 2, 2, 1, 1, 2, 0};

inline constexpr std::uint8_t metaStatus = 0xFF;
inline constexpr std::uint8_t sysExStatus = 0xF0;
inline constexpr std::uint8_t escapeStatus = 0xF7;

// One event as read.
struct MidiEvent {
  // Ticks in front of the event, as read (the low 32 bits of the quantity).
  std::uint32_t delta = 0;
  // The status byte; for an event without one, the running status.
  std::uint8_t status = 0;
  // Channel messages: the 1 or 2 data bytes (note number and velocity for
  // note events).
  std::uint8_t dataLength = 0;
  std::array<std::uint8_t, 2> data{};
  // The event stood in the file without its own status byte.
  bool runningStatusUsed = false;
  // A system-exclusive packet: 0xF0, or 0xF7 continuing a packet.
  bool isSysEx = false;
  // Meta events: the type byte.
  std::uint8_t metaType = 0;
  // Meta events, system-exclusive packets and 0xF7 escapes: the bytes
  // behind the length, or for a meta event or escape the first
  // heldLongBytes of them. Valid until the next readEvent.
  std::span<const std::uint8_t> bytes;
  // Meta events and escapes: the bytes behind those held, still in the
  // input. The writer copies them through, or skipEventRest passes them.
  std::uint32_t unreadLength = 0;

  bool isMeta() const { return status == metaStatus; }
  bool isEscape() const { return status == escapeStatus && !isSysEx; }
  // The length of the bytes behind the length, held or not.
  std::uint32_t bytesLength() const {
    return static_cast<std::uint32_t>(bytes.size()) + unreadLength;
  }
  std::string_view bytesText() const {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
};

// A channel event in its common form: a delta of one to four bytes, a
// channel status (given or running) and its data bytes. Decoded and
// encoded straight in the buffers by the reader, the writer and the
// conversion's fast loop alike.
struct CommonEvent {
  std::uint32_t delta = 0;
  std::uint32_t status = 0;
  std::uint8_t first = 0;
  std::uint8_t second = 0;
  std::uint32_t dataLength = 0;
  bool runningStatusUsed = false;
  // Bytes the event takes in the input.
  std::size_t length = 0;
  // The delta stood in its shortest form (not 80 xx).
  bool shortestDelta = false;
};

// The bytes of a delta of three or four bytes at p, or 0 when it takes
// five or more (or the first two bytes end it).
inline std::size_t longDeltaLength(const std::uint8_t* p) {
  if ((p[0] & p[1] & 0x80u) == 0) return 0;
  if ((p[2] & 0x80u) == 0) return 3;
  return (p[3] & 0x80u) == 0 ? 4 : 0;
}

// Whether the event at p, of which at least 8 bytes must be readable, is
// in the common form under running status running (0 while none is in
// effect): a delta of one to four bytes and a channel status.
inline bool isCommonEvent(const std::uint8_t* p, std::uint32_t running) {
  const std::uint32_t two = p[0] >> 7u;
  std::size_t used = 1 + two;
  if (two & (p[1] >> 7u)) [[unlikely]] {
    used = longDeltaLength(p);
    if (used == 0) return false;
  }
  const std::uint32_t b = p[used];
  return (b < 0x80 ? running : b) - 0x80u < 0x70u;
}

// The rest of decodeCommonEvent, behind a delta of used bytes.
inline bool decodeCommonRest(const std::uint8_t* p, std::size_t used, std::uint32_t running,
                             CommonEvent& event) {
  const std::uint32_t b = p[used];
  event.runningStatusUsed = b < 0x80;
  event.status = event.runningStatusUsed ? running : b;
  // One test for both: a data byte without a running status (0 - 0x80
  // wraps around) and a system status.
  if (event.status - 0x80u >= 0x70u) return false;
  used += event.runningStatusUsed ? 0 : 1;
  event.dataLength = channelDataBytes[event.status >> 4u];
  event.first = p[used];
  event.second = p[used + 1];
  event.length = used + event.dataLength;
  return true;
}

// Decodes the event at p, of which at least 8 bytes must be readable, under
// running status running (0 while none is in effect). False, with event
// unspecified, when the event is not in the common form: a delta of five
// bytes or more, a system status, or a data byte without running status.
inline bool decodeCommonEvent(const std::uint8_t* p, std::uint32_t running, CommonEvent& event) {
  const std::uint32_t b0 = p[0];
  const std::uint32_t b1 = p[1];
  const std::uint32_t two = b0 >> 7u;
  // A delta longer than it needs to be starts with 80.
  event.shortestDelta = b0 != 0x80u;
  if (two & (b1 >> 7u)) [[unlikely]] {
    const std::size_t used = longDeltaLength(p);
    if (used == 0) return false;
    std::uint32_t delta = (b0 & 0x7Fu) << 14u | (b1 & 0x7Fu) << 7u | (p[2] & 0x7Fu);
    if (used == 4) delta = delta << 7u | (p[3] & 0x7Fu);
    event.delta = delta;
    return decodeCommonRest(p, used, running, event);
  }
  // A select, not a branch: one- and two-byte deltas alternate at random.
  const std::uint32_t longDelta = ((b0 << 7u) | b1) & 0x3FFFu;
  event.delta = two != 0 ? longDelta : b0;
  return decodeCommonRest(p, 1 + two, running, event);
}

// The largest delta encodeCommonEvent writes: four bytes.
inline constexpr std::uint32_t commonDeltaLimit = 0x0FFFFFFFu;

// The delta of three or four bytes of encodeCommonEvent.
inline std::size_t encodeLongDelta(std::uint8_t* q, std::uint32_t delta) {
  std::size_t count = 3;
  if (delta >= 0x200000u) {
    *q++ = static_cast<std::uint8_t>(0x80u | delta >> 21u);
    count = 4;
  }
  q[0] = static_cast<std::uint8_t>(0x80u | ((delta >> 14u) & 0x7Fu));
  q[1] = static_cast<std::uint8_t>(0x80u | ((delta >> 7u) & 0x7Fu));
  q[2] = static_cast<std::uint8_t>(delta & 0x7Fu);
  return count;
}

// Writes event at q, of which at least 8 bytes must be free, with its delta
// (at most commonDeltaLimit) in its shortest form and its status byte
// unless writeStatus is false; bytes beyond the event may be written too.
// Returns the bytes the event takes.
inline std::size_t encodeCommonEvent(std::uint8_t* q, const CommonEvent& event, bool writeStatus) {
  // The second delta byte is written either way and the status overwrites
  // it when the delta has one byte.
  const std::uint32_t delta = event.delta;
  std::size_t written;
  if (delta >= 0x4000u) [[unlikely]] {
    written = encodeLongDelta(q, delta);
  } else {
    const bool twoOut = delta >= 0x80u;
    q[0] = static_cast<std::uint8_t>(twoOut ? 0x80u | (delta >> 7u) : delta);
    q[1] = static_cast<std::uint8_t>(delta & 0x7Fu);
    written = twoOut ? 2 : 1;
  }
  q[written] = static_cast<std::uint8_t>(event.status);
  written += writeStatus ? 1 : 0;
  q[written] = event.first;
  q[written + 1] = event.second;
  return written + event.dataLength;
}

struct ReaderState {
  bool runningStatusValid = false;
  std::uint8_t runningStatus = 0;
  // The last packet did not end with 0xF7, so the next 0xF7 continues it.
  bool sysExContinues = false;
  std::uint32_t sysExLength = 0;
  std::array<std::uint8_t, sysExBufferSize> sysExBuffer{};
  // The held bytes of the last meta event or escape.
  std::array<std::uint8_t, heldLongBytes> longBytes{};
};

struct WriterState {
  // A meta event made by the pass was just written, so the next event
  // carries its status byte.
  bool restateStatus = false;
};

void resetReader(ReaderState& reader);

// Reads the next event of a track into event, whatever its form and
// wherever it stands in the input buffer. A meta event or escape longer
// than heldLongBytes leaves the rest of its bytes in the input, for the
// event's write or skipEventRest to take before the next read; memory stays
// the same for an event of any length. Stops with error 11 for a data
// byte where a status is due and no running status is in effect, 12 for a
// status 0xF1..0xF6 or 0xF8..0xFE, 18 for a packet above 8192 bytes, 15
// when the input ends inside the event.
void readEvent(InputCursor& in, ReaderState& reader, MidiEvent& event);

// Writes event into out as it was read, with its delta, note and velocity
// as they are now; the bytes of a long meta event or escape still in the
// input are copied through from in.
void writeEvent(OutputBuffer& out, InputCursor& in, WriterState& writer, const MidiEvent& event);

// Passes over the bytes of a meta event or escape that its read left in
// the input, for an event that is not written.
void skipEventRest(InputCursor& in, MidiEvent& event);

// Writes a meta event of the pass's own: delta, 0xFF, type, length, bytes.
void writeInsertedMeta(OutputBuffer& out, WriterState& writer, std::uint32_t delta,
                       std::uint8_t type, std::string_view bytes);

}  // namespace hum::smf
