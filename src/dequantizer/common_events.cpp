#include "dequantizer/common_events.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>

namespace hum::dequantizer {

namespace {

// The key of no pending pitch change: no slot of SoundingNotes.
constexpr std::uint32_t noShift = 0xFFFFFFFFu;

// smf::encodeLongDelta, out of line: a delta of three or four bytes is rare
// beside one of one or two.
[[gnu::noinline]] std::size_t writeLongDelta(std::uint8_t* q, std::uint32_t delta) {
  return smf::encodeLongDelta(q, delta);
}

// The output delta of a note event at q, of which at least 8 bytes must be
// free, in its shortest form (at most commonDeltaLimit, as the rules keep
// it); returns its bytes.
inline std::size_t writeDelta(std::uint8_t* q, std::uint32_t delta) {
  if (delta < 0x80u) [[likely]] {
    q[0] = static_cast<std::uint8_t>(delta);
    return 1;
  }
  if (delta < 0x4000u) [[likely]] {
    q[0] = static_cast<std::uint8_t>(0x80u | delta >> 7u);
    q[1] = static_cast<std::uint8_t>(delta & 0x7Fu);
    return 2;
  }
  return writeLongDelta(q, delta);
}

// Writes at q an event other than a note event whose delta stood in a
// longer form than it needs (80 xx): the delta in its shortest form, then
// the rest of the event as it stood at rest, restBytes of it. Returns the
// bytes written. Out of line: few files hold such a delta.
[[gnu::noinline]] std::size_t writeShortestForm(std::uint8_t* q, std::uint32_t delta,
                                                const std::uint8_t* rest, std::size_t restBytes) {
  const std::size_t deltaBytes = writeDelta(q, delta);
  std::memcpy(q + deltaBytes, rest, 4);
  return deltaBytes + restBytes;
}

// Where copyLongEvent leaves an event: the bytes read from its status on
// and the bytes written; read is 0 for an event it leaves alone.
struct LongEventCopy {
  std::size_t read = 0;
  std::size_t written = 0;
};

// Copies the meta event, system-exclusive packet or escape whose status
// byte stands at status, behind a delta of delta, to q, as smf::readEvent
// and smf::writeEvent take it through: the delta and the length in their
// shortest forms, the rest as it stands; follows in reader whether the
// next 0xF7 continues a packet. inputLeft bytes can be read from status on
// and room bytes written at q. Leaves alone, for the general loop, another
// status or a data byte, a length of three bytes or more, an event the
// buffers do not hold whole, a packet longer than sysExBufferSize (an
// error there) and, where metaEventsStay, every meta event. Out of line:
// most events are channel events.
[[gnu::noinline]] LongEventCopy copyLongEvent(const std::uint8_t* status, std::size_t inputLeft,
                                              std::uint8_t* q, std::size_t room,
                                              std::uint32_t delta, smf::ReaderState& reader,
                                              bool metaEventsStay) {
  const std::uint32_t b = status[0];
  const bool meta = b == smf::metaStatus;
  if (meta ? metaEventsStay : b != smf::sysExStatus && b != smf::escapeStatus) return {};
  // Behind the status byte, and a meta event's type byte.
  std::size_t at = meta ? 2 : 1;
  std::uint32_t length = status[at];
  if (length < 0x80u) {
    at += 1;
  } else {
    const std::uint32_t second = status[at + 1];
    if (second >= 0x80u) return {};
    length = (length & 0x7Fu) << 7u | second;
    at += 2;
  }
  const bool packet = b == smf::sysExStatus || (b == smf::escapeStatus && reader.sysExContinues);
  if (packet && length > smf::sysExBufferSize) return {};
  const std::size_t read = at + length;
  // The delta, the status and type bytes and the length take 8 bytes at
  // most in front of the bytes.
  if (read > inputLeft || length + 16 > room) return {};
  std::size_t written = writeDelta(q, delta);
  q[written++] = static_cast<std::uint8_t>(b);
  if (meta) q[written++] = status[1];
  if (length < 0x80u) {
    q[written++] = static_cast<std::uint8_t>(length);
  } else {
    q[written++] = static_cast<std::uint8_t>(0x80u | length >> 7u);
    q[written++] = static_cast<std::uint8_t>(length & 0x7Fu);
  }
  std::memcpy(q + written, status + at, length);
  if (packet) reader.sysExContinues = length == 0 || status[read - 1] != 0xF7u;
  return {read, written + length};
}

// What the loop needs to know of a status byte, from one table: the status
// (bits 0..7), its channel shifted to the place it takes in a slot of
// SoundingNotes (bits 8..11), whether it starts a note-off or note-on
// (noteKind) and its count of data bytes (bits 13..14); 0 for a byte that
// starts no channel event.
constexpr std::uint32_t noteKind = 0x1000u;
constexpr auto statusKinds = [] {
  std::array<std::uint16_t, 256> kinds{};
  for (std::uint32_t status = 0x80; status < 0xF0; ++status) {
    const std::uint32_t type = status >> 4u;
    const bool note = type == noteOffType || type == noteOnType;
    kinds[status] =
        static_cast<std::uint16_t>(status | (status & 0x0Fu) << 8u | (note ? noteKind : 0u) |
                                   std::uint32_t{smf::channelDataBytes[type]} << 13u);
  }
  return kinds;
}();

// Whether the event at p, under the running status whose statusKinds entry
// is running, is a note event behind a delta of four bytes: the loop with
// the table's draws leaves one to the general loop, so that a delta it
// moves always stays below deltaLimit (see convertCommonEvents).
inline bool noteBehindFourByteDelta(const std::uint8_t* p, std::uint32_t running) {
  if ((p[0] & p[1] & p[2] & 0x80u) == 0 || p[3] >= 0x80u) return false;
  const std::uint32_t b = p[4];
  return ((b >= 0x80u ? std::uint32_t{statusKinds[b]} : running) & noteKind) != 0;
}

// The key of the note-off that ends the pending pitch change, which it
// settles. Out of line, so that the test in front of it stays a branch.
[[gnu::cold, gnu::noinline]] std::uint32_t settleShift(std::uint32_t& shiftSlot,
                                                       std::uint32_t shiftedNote) {
  shiftSlot = noShift;
  return shiftedNote;
}

// The key a note-on of slot is written with when it starts a pitch change,
// after the draws of applyNoteRule for it: as read on the drum channel,
// where the moved key is sounding and where its own key sounds from an
// earlier stroke. Out of line: it runs for about one note in a hundred.
[[gnu::cold, gnu::noinline]] std::uint32_t shiftedKey(RandomSource& draws, std::uint32_t noteMax,
                                                      std::uint32_t slot,
                                                      const SoundingNotes& sounding) {
  const auto key = static_cast<int>(slot & 0xFFu);
  const int channel = static_cast<int>(slot >> 8u) + 1;
  int distance = static_cast<int>(draws.random(noteMax)) + 1;
  if (draws.random(2) == 0) distance = -distance;
  const int moved = clampMidiValue(key + distance);
  if (channel == drumChannel || sounding.isSounding(channel, moved) || sounding.soundsAgain(slot))
    return static_cast<std::uint32_t>(key);
  return static_cast<std::uint32_t>(moved);
}

// random(n) for the maxima of the rules; spared the test of n = 0 where no
// maximum is 0. The loop takes its general draws (generalDraws) where a
// maximum is 0, where the velocity maximum is above the table of spreads
// and where the delta maximum is above tabledDeltaMax; else the draws two
// at a time and the table.
template <bool generalDraws>
std::uint32_t randomForMax(RandomSource& draws, std::uint32_t n) {
  if constexpr (generalDraws) {
    return draws.random(n);
  } else {
    return draws.randomBelow(n);
  }
}

// The largest delta maximum the loop takes with the table's draws: a delta
// of three bytes at most moved by it stays within deltaLimit.
constexpr std::int32_t tabledDeltaMax = std::int32_t{deltaLimit} - 0x200000;

template <bool dequantized, bool generalDraws>
[[gnu::flatten]] std::int32_t convertEvents(smf::ConversionState& state, ConversionEvents& events,
                                            TrackClock& trackClock, NoteShift& trackShift,
                                            SoundingNotes& sounding,
                                            const CommonEventRules& commonRules,
                                            RandomSource& random, bool metaEventsStay,
                                            std::int32_t remaining) {
  // The draws two at a time and the table of spreads (see randomForMax).
  constexpr bool tableDraws = dequantized && !generalDraws;
  // Below, the count is followed as a plain number, which holds while it
  // cannot wrap around from -2^31 to 2^31-1 within a buffer; a count that
  // close to it is left to the general loop.
  if (remaining < std::numeric_limits<std::int32_t>::min() + 4 * std::int32_t{smf::blockSize})
    return remaining;
  smf::InputCursor& in = state.input;
  smf::OutputBuffer& out = state.track;
  const std::span<const std::uint8_t> unread = smf::unreadBytes(in);
  const std::uint8_t* const input = unread.data();
  const std::size_t filled = unread.size();
  // Where the bytes written since the last hand-over to the buffer begin.
  std::uint8_t* const written = smf::freeBytes(out).data();
  // The statusKinds entry of the running status; 0 while none is in effect.
  std::uint32_t running =
      state.reader.runningStatusValid ? statusKinds[state.reader.runningStatus] : 0u;
  // The times, as read and as written, of the last event taken: their
  // difference is the drift the rules steer by.
  std::int64_t inputTime = trackClock.inputTime;
  std::int64_t outputTime = trackClock.inputTime + trackClock.drift;
  // The pending pitch change as the slot of its channel and key as read.
  std::uint32_t shiftSlot = trackShift.channel == -1
                                ? noShift
                                : static_cast<std::uint32_t>(SoundingNotes::slot(
                                      trackShift.channel, trackShift.originalNote));
  std::uint32_t shiftedNote = static_cast<std::uint32_t>(trackShift.shiftedNote);
  RandomSource draws = random;
  // The rules' numbers in locals; the table of spreads stays where it is.
  const RuleSettings rules = commonRules.settings;
  const std::uint64_t deltaThreshold = commonRules.deltaThreshold;
  const std::uint64_t noteThreshold = commonRules.noteThreshold;
  const std::uint64_t velocityThreshold = commonRules.velocityThreshold;
  const std::uint64_t velocitySpan = commonRules.velocitySpan;
  const std::uint8_t* const spreadVelocity = commonRules.spreadVelocity.data();
  const auto deltaMax = std::uint64_t{static_cast<std::uint32_t>(rules.deltaMax)};
  // Three things happen at input offsets known ahead, so one comparison
  // with the nearest of them, stop, serves them all in the common case:
  // - limit: events the buffers surely hold were counted before any test.
  //   An event takes 7 bytes at most (4 delta bytes, a status, 2 data
  //   bytes) in either buffer and 2 bytes at least to read, and 8 bytes
  //   are read or written at its start, so budget events are safe before
  //   the offset reaches limit.
  // - end: the chunk's count reaches 0 (never, once it went past 0).
  // - mark: the count is a multiple of 80, a progress mark is due.
  constexpr std::size_t never = std::numeric_limits<std::size_t>::max();
  std::size_t limit = 0;
  std::size_t end = remaining > 0 ? static_cast<std::size_t>(remaining) : never;
  std::size_t mark = static_cast<std::size_t>((remaining % 80 + 80) % 80);
  const std::uint8_t* at = input;
  std::uint8_t* to = written;
  const std::uint8_t* stop = at;
  for (;;) {
    if (at >= stop) [[unlikely]] {
      const auto i = static_cast<std::size_t>(at - input);
      if (i >= limit) {
        const std::size_t room = std::min(
            filled - i, smf::freeBytes(out).size() - static_cast<std::size_t>(to - written));
        if (room < 8) break;
        const std::size_t budget = (room - 1) / 7;
        limit = i + 2 * budget;
      }
      if (i >= end) {
        if (i == end) break;
        end = never;
      }
      if (i > mark) mark += 80;
      if (i == mark) {
        // The mark is reported here only when this loop takes the event;
        // the general loop reports it before an event it is handed.
        if (!smf::isCommonEvent(at, running & 0xFFu) ||
            (tableDraws && noteBehindFourByteDelta(at, running)))
          break;
        events.progressMarks(1);
        mark += 80;
      }
      stop = input + std::min({limit, end, mark});
    }
    // The delta: one or two bytes in the common case, else three or four.
    const std::uint8_t* const start = at;
    std::uint32_t delta = at[0];
    if (delta < 0x80u) {
      ++at;
    } else if (const std::uint32_t b1 = at[1]; b1 < 0x80u) [[likely]] {
      delta = (delta & 0x7Fu) << 7u | b1;
      at += 2;
    } else {
      const std::uint32_t b2 = at[2];
      delta = (delta & 0x7Fu) << 14u | (b1 & 0x7Fu) << 7u | (b2 & 0x7Fu);
      if (b2 < 0x80u) {
        at += 3;
      } else {
        const std::uint32_t b3 = at[3];
        if (b3 >= 0x80u) break;  // five bytes or more
        if (tableDraws && noteBehindFourByteDelta(start, running)) {
          at = start;
          break;
        }
        delta = delta << 7u | b3;
        at += 4;
      }
    }
    const std::uint8_t* const tail = at;
    // 1 when the event has a status byte of its own.
    const std::uint32_t statusBytes = tail[0] >> 7u;
    const std::uint32_t kind = statusBytes != 0 ? std::uint32_t{statusKinds[tail[0]]} : running;
    if (!dequantized || (kind & noteKind) == 0) {
      if (kind == 0) {
        // A data byte without a running status, or a system status.
        const LongEventCopy copy =
            copyLongEvent(tail, filled - static_cast<std::size_t>(tail - input), to,
                          smf::freeBytes(out).size() - static_cast<std::size_t>(to - written),
                          delta, state.reader, metaEventsStay);
        if (copy.read == 0) {
          at = start;
          break;
        }
        // It ends the running status, may take more bytes than the buffers
        // were counted for, and may pass over several marks.
        running = 0;
        inputTime += delta;
        outputTime += delta;
        at = tail + copy.read;
        to += copy.written;
        limit = 0;
        stop = at;
        if (const auto i = static_cast<std::size_t>(at - input); i > mark)
          mark += (i - mark + 79) / 80 * 80;
        continue;
      }
      running = kind;
      inputTime += delta;
      outputTime += delta;
      at = tail + statusBytes + (kind >> 13u);
      // Left as it was read; in its shortest form (not 80 xx) its bytes
      // go over as they stand: 8 at once, the ones beyond the event into
      // the free part of the buffer.
      if (start[0] != 0x80u) [[likely]] {
        std::memcpy(to, start, 8);
        to += at - start;
      } else {
        to += writeShortestForm(to, delta, tail, static_cast<std::size_t>(at - tail));
      }
      continue;
    }
    // A note event: as applyNoteRules, with the draws of RandomSource. It
    // keeps its status, channel and form; its delta, key and velocity may
    // change.
    running = kind;
    // Later while the output is not behind the input, as of the event in
    // front; chosen by a mask, not a branch, as it is as random as the
    // draws before it.
    const std::uint64_t earlier = std::uint64_t{0} - std::uint64_t{outputTime > inputTime};
    inputTime += delta;
    at = tail + statusBytes + 2;
    const std::uint32_t key = at[-2];
    std::uint32_t velocity = at[-1];
    const std::uint32_t slot = (kind & 0x0F00u) | key;
    if (std::uint32_t step = 0;
        tableDraws && draws.passThenBelow(deltaThreshold, deltaMax, 1, step)) [[likely]] {
      // step is 0 where the test failed; it goes against the drift as a
      // signed offset. The delta has three bytes at most here and the
      // step is at most tabledDeltaMax + 1, so their sum stays below
      // deltaLimit and only 0 bounds it.
      const auto offset = static_cast<std::int64_t>((std::uint64_t{step} ^ earlier) - earlier);
      delta = static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t{delta} + offset, 0));
    } else if (draws.drawBelow(deltaThreshold)) {
      step = randomForMax<generalDraws>(draws, static_cast<std::uint32_t>(deltaMax)) + 1u;
      if (earlier != 0) {
        delta = delta > step ? delta - step : 0u;
      } else {
        delta = std::min(delta + step, deltaLimit);
      }
    }
    std::uint32_t keyOut = key;
    if (velocity == 0 || (kind & 0x10u) == 0) {  // a velocity of 0 or 0x8n
      endNoteAt(slot, delta, outputTime, inputTime, sounding);
      outputTime += delta;
      if (slot == shiftSlot) [[unlikely]]
        keyOut = settleShift(shiftSlot, shiftedNote);
    } else {
      outputTime += delta;
      startNoteAt(slot, outputTime, inputTime, sounding);
      if (draws.drawBelow(noteThreshold) && shiftSlot == noShift) [[unlikely]] {
        shiftSlot = slot;
        // Through a copy, so that the loop's source never has its address
        // taken and keeps its state in a register.
        RandomSource moveDraws = draws;
        keyOut = shiftedKey(moveDraws, static_cast<std::uint32_t>(rules.noteMax), slot, sounding);
        draws = moveDraws;
        shiftedNote = keyOut;
      }
      if (std::uint32_t amount = 0;
          tableDraws && draws.passThenBelow(velocityThreshold, velocitySpan,
                                            CommonEventRules::spreadOffset, amount)) [[likely]] {
        // amount is the draw plus the table's offset of the spreads, 0
        // where the test failed: then the table gives the velocity back.
        velocity = spreadVelocity[velocity + amount];
      } else if (draws.drawBelow(velocityThreshold)) {
        const int drawn = static_cast<int>(
            randomForMax<generalDraws>(draws, static_cast<std::uint32_t>(velocitySpan)));
        velocity = static_cast<std::uint32_t>(
            std::clamp(static_cast<int>(velocity) + drawn - rules.velocityMax, 1, 127));
      }
    }
    // The delta anew, then the status byte as it stood, the key and the
    // velocity.
    to += writeDelta(to, delta);
    to[0] = static_cast<std::uint8_t>(kind);
    to += statusBytes;
    to[0] = static_cast<std::uint8_t>(keyOut);
    to[1] = static_cast<std::uint8_t>(velocity);
    to += 2;
  }
  const auto consumed = static_cast<std::size_t>(at - input);
  smf::advanceInput(in, consumed);
  smf::commitOutput(out, static_cast<std::size_t>(to - written));
  state.reader.runningStatus = static_cast<std::uint8_t>(running);
  state.reader.runningStatusValid = running != 0;
  trackClock.inputTime = inputTime;
  trackClock.outputTime = outputTime;
  trackClock.drift = outputTime - inputTime;
  if (shiftSlot == noShift) {
    trackShift.channel = -1;
  } else {
    trackShift.channel = static_cast<std::int16_t>((shiftSlot >> 8u) + 1);
    trackShift.originalNote = static_cast<std::int16_t>(shiftSlot & 0xFFu);
    trackShift.shiftedNote = static_cast<std::int16_t>(shiftedNote);
  }
  random = draws;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(remaining) -
                                   static_cast<std::uint32_t>(consumed));
}

}  // namespace

std::int32_t convertCommonEvents(smf::ConversionState& state, ConversionEvents& events,
                                 TrackClock& trackClock, NoteShift& trackShift,
                                 SoundingNotes& sounding, const CommonEventRules& rules,
                                 RandomSource& random, bool dequantized, bool metaEventsStay,
                                 std::int32_t remaining) {
  if (!dequantized)
    return convertEvents<false, true>(state, events, trackClock, trackShift, sounding, rules,
                                      random, metaEventsStay, remaining);
  const RuleSettings& settings = rules.settings;
  if (settings.deltaMax == 0 || settings.deltaMax > tabledDeltaMax || settings.noteMax == 0 ||
      settings.velocityMax == 0 || settings.velocityMax > CommonEventRules::tabledVelocityMax)
    return convertEvents<true, true>(state, events, trackClock, trackShift, sounding, rules, random,
                                     metaEventsStay, remaining);
  return convertEvents<true, false>(state, events, trackClock, trackShift, sounding, rules, random,
                                    metaEventsStay, remaining);
}

}  // namespace hum::dequantizer
