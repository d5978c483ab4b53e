#include "dequantizer/common_events.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace hum::dequantizer {

namespace {

template <bool dequantized>
[[gnu::flatten]] std::int32_t convertEvents(smf::FileAccess& access, smf::ReaderState& reader,
                                            smf::WriterState& writer, TrackClock& trackClock,
                                            NoteShift& trackShift, SoundingNotes& sounding,
                                            const RuleSettings& ruleSettings, RandomSource& random,
                                            char trackMark, std::int32_t remaining) {
  smf::FileChannel& in = access.input;
  smf::FileChannel& temp = access.temp;
  const std::uint8_t* const input = in.buffer.data();
  std::uint8_t* const output = temp.buffer.data();
  const std::size_t filled = in.filled;
  std::size_t i = in.index;
  std::size_t t = temp.index;
  // The chunk ends at this input index, modulo 2^32 like the count itself.
  const std::uint32_t chunkEnd =
      static_cast<std::uint32_t>(remaining) + static_cast<std::uint32_t>(i);
  // Below, the count is followed as a plain number, which holds while it
  // cannot wrap around from -2^31 to 2^31-1 within a buffer; a count that
  // close to it is left to the general loop.
  if (remaining <
      std::numeric_limits<std::int32_t>::min() + 4 * std::int32_t{smf::channelBlockSize})
    return remaining;
  // 0 while no running status is in effect: every status is 0x80 or more.
  std::uint32_t running = reader.runningStatusValid ? reader.runningStatus : 0u;
  TrackClock clock = trackClock;
  NoteShift shift = trackShift;
  RandomSource draws = random;
  const RuleSettings rules = ruleSettings;
  // Three things happen at input indexes known ahead, so one comparison
  // with the nearest of them, stop, serves them all in the common case:
  // - limit: events the buffers surely hold were counted before any test.
  //   An event takes 5 bytes at most (2 delta bytes, a status, 2 data
  //   bytes) in either buffer and 2 bytes at least to read, and 8 bytes
  //   are read or written at its start, so budget events are safe before
  //   the index reaches limit.
  // - end: the chunk's count reaches 0 (never, once it went past 0).
  // - mark: the count is a multiple of 80, a progress mark is due.
  constexpr std::size_t never = std::numeric_limits<std::size_t>::max();
  std::size_t limit = i;
  std::size_t end = remaining > 0 ? i + static_cast<std::size_t>(remaining) : never;
  std::size_t mark = i + static_cast<std::size_t>((remaining % 80 + 80) % 80);
  // The loop itself moves pointers; the indexes are worked out at stop.
  const std::uint8_t* at = input + i;
  std::uint8_t* to = output + t;
  const std::uint8_t* stop = at;
  for (;;) {
    if (at >= stop) [[unlikely]] {
      i = static_cast<std::size_t>(at - input);
      t = static_cast<std::size_t>(to - output);
      if (i >= limit) {
        const std::size_t room = std::min(filled - i, smf::channelBlockSize - t);
        if (room < 8) break;
        const std::size_t budget = (room - 3) / 5;
        limit = i + 2 * budget;
      }
      if (i >= end) {
        if (i == end) break;
        end = never;
      }
      if (i > mark) mark += 80;
      if (i == mark) {
        // The mark is printed here only when this loop takes the event;
        // the general loop prints it before an event it is handed.
        const std::uint32_t two = at[0] >> 7u;
        if (two & (at[1] >> 7u)) break;
        const std::uint32_t b = at[1 + two];
        if ((b < 0x80 ? running : b) - 0x80u >= 0x70u) break;
        access.console.put(trackMark);
        mark += 80;
      }
      stop = input + std::min({limit, end, mark});
    }
    const std::uint8_t* p = at;
    const std::uint32_t b0 = p[0];
    const std::uint32_t b1 = p[1];
    const std::uint32_t two = b0 >> 7u;
    if (two & (b1 >> 7u)) break;
    // A select, not a branch: one- and two-byte deltas alternate at random.
    const std::uint32_t longDelta = ((b0 << 7u) | b1) & 0x3FFFu;
    std::uint32_t delta = two != 0 ? longDelta : b0;
    std::size_t used = 1 + two;
    const std::uint32_t b = p[used];
    const bool runningStatusUsed = b < 0x80;
    const std::uint32_t status = runningStatusUsed ? running : b;
    // One test for both: a data byte without a running status (0 - 0x80
    // wraps around) and a system status.
    if (status - 0x80u >= 0x70u) break;
    used += runningStatusUsed ? 0 : 1;
    const std::uint8_t length = smf::channelDataBytes[status >> 4u];
    std::uint8_t first = p[used];
    std::uint8_t second = p[used + 1];
    const std::size_t eventLength = used + length;
    at += eventLength;
    running = status;
    clock.inputTime += delta;
    const bool noteEvent = dequantized && (status >> 4u) - std::uint32_t{noteOffType} < 2u;
    // A delta of 80 xx is longer than it needs to be; it is written anew,
    // in its shortest form, below.
    if (!noteEvent && b0 != 0x80u) {
      // Left as it was read, so its bytes go over as they stand: 8 at
      // once, the ones beyond the event into the free part of the buffer.
      std::memcpy(to, p, 8);
      to += eventLength;
      continue;
    }
    const std::uint32_t inputDelta = delta;
    if (noteEvent) {
      // As dequantizeEvent, for an event known to be a note event.
      const int type = static_cast<int>(status >> 4u);
      int note = first;
      int velocity = second;
      applyNoteRules(type, static_cast<int>(status & 0x0Fu) + 1, note, velocity, delta, clock,
                     shift, sounding, rules, draws);
      first = static_cast<std::uint8_t>(note);
      second = static_cast<std::uint8_t>(velocity);
    }
    // outputTime - inputTime, kept up to date without outputTime itself.
    clock.drift += std::int64_t{delta} - std::int64_t{inputDelta};
    if (delta >= 0x4000u) [[unlikely]] {
      smf::MidiEvent event;
      event.delta = delta;
      event.status = static_cast<std::uint8_t>(status);
      event.runningStatusUsed = runningStatusUsed;
      event.dataLength = length;
      event.data = {first, second};
      temp.index = static_cast<std::size_t>(to - output);
      smf::writeEvent(access, writer, event);
      to = output + temp.index;
      // It may have written the buffer out, or taken more than 5 bytes.
      limit = 0;
      stop = at;
    } else {
      // As writeEvent: the second delta byte is written either way and the
      // status overwrites it when the delta has one; bytes beyond the event
      // lie in the free part of the buffer.
      std::uint8_t* q = to;
      const bool twoOut = delta >= 0x80u;
      q[0] = static_cast<std::uint8_t>(twoOut ? 0x80u | (delta >> 7u) : delta);
      q[1] = static_cast<std::uint8_t>(delta & 0x7Fu);
      std::size_t written = twoOut ? 2 : 1;
      q[written] = static_cast<std::uint8_t>(status);
      written += runningStatusUsed ? 0 : 1;
      q[written] = first;
      q[written + 1] = second;
      to += written + length;
    }
  }
  i = static_cast<std::size_t>(at - input);
  in.index = i;
  temp.index = static_cast<std::size_t>(to - output);
  if (running != 0) {
    reader.runningStatus = static_cast<std::uint8_t>(running);
    reader.runningStatusValid = true;
  }
  clock.outputTime = clock.inputTime + clock.drift;
  trackClock = clock;
  trackShift = shift;
  random = draws;
  return static_cast<std::int32_t>(chunkEnd - static_cast<std::uint32_t>(i));
}

}  // namespace

std::int32_t convertCommonEvents(smf::FileAccess& access, smf::ReaderState& reader,
                                 smf::WriterState& writer, TrackClock& trackClock,
                                 NoteShift& trackShift, SoundingNotes& sounding,
                                 const RuleSettings& ruleSettings, RandomSource& random,
                                 bool dequantized, char trackMark, std::int32_t remaining) {
  return dequantized ? convertEvents<true>(access, reader, writer, trackClock, trackShift, sounding,
                                           ruleSettings, random, trackMark, remaining)
                     : convertEvents<false>(access, reader, writer, trackClock, trackShift,
                                            sounding, ruleSettings, random, trackMark, remaining);
}

}  // namespace hum::dequantizer
