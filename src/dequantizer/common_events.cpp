#include "dequantizer/common_events.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

namespace hum::dequantizer {

namespace {

template <bool dequantized>
[[gnu::flatten]] std::int32_t convertEvents(smf::ConversionState& state, ConversionEvents& events,
                                            TrackClock& trackClock, NoteShift& trackShift,
                                            SoundingNotes& sounding,
                                            const RuleSettings& ruleSettings, RandomSource& random,
                                            std::int32_t remaining) {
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
  std::uint8_t* written = smf::freeBytes(out).data();
  // 0 while no running status is in effect: every status is 0x80 or more.
  std::uint32_t running = state.reader.runningStatusValid ? state.reader.runningStatus : 0u;
  TrackClock clock = trackClock;
  NoteShift shift = trackShift;
  RandomSource draws = random;
  const RuleSettings rules = ruleSettings;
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
        if (!smf::isCommonEvent(at, running)) break;
        events.progressMarks(1);
        mark += 80;
      }
      stop = input + std::min({limit, end, mark});
    }
    smf::CommonEvent event;
    if (!smf::decodeCommonEvent(at, running, event)) break;
    const std::uint8_t* const p = at;
    at += event.length;
    running = event.status;
    clock.inputTime += event.delta;
    const bool noteEvent = dequantized && (event.status >> 4u) - std::uint32_t{noteOffType} < 2u;
    // A delta of 80 xx is longer than it needs to be; it is written anew,
    // in its shortest form, below.
    if (!noteEvent && event.shortestDelta) {
      // Left as it was read, so its bytes go over as they stand: 8 at
      // once, the ones beyond the event into the free part of the buffer.
      std::memcpy(to, p, 8);
      to += event.length;
      continue;
    }
    const std::uint32_t inputDelta = event.delta;
    if (noteEvent) {
      // As dequantizeEvent, for an event known to be a note event.
      const int type = static_cast<int>(event.status >> 4u);
      int note = event.first;
      int velocity = event.second;
      applyNoteRules(type, static_cast<int>(event.status & 0x0Fu) + 1, note, velocity, event.delta,
                     clock, shift, sounding, rules, draws);
      event.first = static_cast<std::uint8_t>(note);
      event.second = static_cast<std::uint8_t>(velocity);
    }
    // outputTime - inputTime, kept up to date without outputTime itself.
    clock.drift += std::int64_t{event.delta} - std::int64_t{inputDelta};
    if (event.delta > smf::commonDeltaLimit) [[unlikely]] {
      smf::MidiEvent general;
      general.delta = event.delta;
      general.status = static_cast<std::uint8_t>(event.status);
      general.runningStatusUsed = event.runningStatusUsed;
      general.dataLength = static_cast<std::uint8_t>(event.dataLength);
      general.data = {event.first, event.second};
      smf::commitOutput(out, static_cast<std::size_t>(to - written));
      smf::writeEvent(out, in, state.writer, general);
      // It may have handed the buffer over, or taken more than 7 bytes.
      written = to = smf::freeBytes(out).data();
      limit = 0;
      stop = at;
    } else {
      to += smf::encodeCommonEvent(to, event, !event.runningStatusUsed);
    }
  }
  const auto consumed = static_cast<std::size_t>(at - input);
  smf::advanceInput(in, consumed);
  smf::commitOutput(out, static_cast<std::size_t>(to - written));
  if (running != 0) {
    state.reader.runningStatus = static_cast<std::uint8_t>(running);
    state.reader.runningStatusValid = true;
  }
  clock.outputTime = clock.inputTime + clock.drift;
  trackClock = clock;
  trackShift = shift;
  random = draws;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(remaining) -
                                   static_cast<std::uint32_t>(consumed));
}

}  // namespace

std::int32_t convertCommonEvents(smf::ConversionState& state, ConversionEvents& events,
                                 TrackClock& trackClock, NoteShift& trackShift,
                                 SoundingNotes& sounding, const RuleSettings& ruleSettings,
                                 RandomSource& random, bool dequantized, std::int32_t remaining) {
  return dequantized ? convertEvents<true>(state, events, trackClock, trackShift, sounding,
                                           ruleSettings, random, remaining)
                     : convertEvents<false>(state, events, trackClock, trackShift, sounding,
                                            ruleSettings, random, remaining);
}

}  // namespace hum::dequantizer
