// The event reader (running status, meta events, system-exclusive packets
// and the 0xF7 escape) and the event writer that gives every event back in
// the form it was read, with its quantities in their shortest form.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "smf/channels.h"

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
void readEvent(FileAccess& access, ReaderState& reader, MidiEvent& event);

// Writes event into the temporary channel as it was read, with its delta,
// note and velocity as they are now; the bytes of a long meta event or
// escape still in the input are copied through from there.
void writeEvent(FileAccess& access, WriterState& writer, const MidiEvent& event);

// Passes over the bytes of a meta event or escape that its read left in
// the input, for an event that is not written.
void skipEventRest(FileAccess& access, MidiEvent& event);

// Writes a meta event of the pass's own: delta, 0xFF, type, length, bytes.
void writeInsertedMeta(FileAccess& access, WriterState& writer, std::uint32_t delta,
                       std::uint8_t type, std::string_view bytes);

}  // namespace hum::smf
