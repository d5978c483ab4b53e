// The three dequantize rules and the step that applies them to one event.
// They change only note-on and note-off events, and of those only the delta
// time, the note number and the velocity. The random source is a template
// parameter so that tests can script every draw.
#pragma once

#include <algorithm>
#include <cstdint>

#include "smf/events.h"

namespace hum::dequantizer {

// The running times of the track being converted. 64 bits, so no track is
// long enough to overflow them; the rules read only drift.
struct TrackClock {
  std::int64_t inputTime = 0;
  std::int64_t outputTime = 0;
  // outputTime - inputTime as of the previous event; positive when the
  // output runs later than the input.
  std::int64_t drift = 0;
};

// The one pending pitch change of the track, whatever the channel.
struct NoteShift {
  std::int16_t channel = -1;  // -1: none pending; else 1..16
  std::int16_t originalNote = 0;
  std::int16_t shiftedNote = 0;
};

// The settings as the rules use them: deltaMax resolved for the file.
struct RuleSettings {
  std::int32_t deltaMax = 0;
  std::int32_t deltaPercent = 0;
  std::int32_t noteMax = 0;
  std::int32_t notePercent = 0;
  std::int32_t velocityMax = 0;
  std::int32_t velocityPercent = 0;
};

inline constexpr int noteOffType = 8;
inline constexpr int noteOnType = 9;

inline bool isChannelStatus(int status) {
  return status >> 4 <= 14;
}

inline int clampMidiValue(int value) {
  return std::clamp(value, 0, 127);
}

// One draw of random(100): passes with probability percent/100.
template <class Random>
bool percentTest(Random& random, int percent) {
  return static_cast<int>(random.random(100)) + 1 <= percent;
}

// random.random(n) when draw is true, else 0 without a draw. A source that
// has randomIf (the run's RandomSource) does it without a branch.
template <class Random>
std::uint32_t randomIf(Random& random, bool draw, std::uint32_t n) {
  if constexpr (requires { random.randomIf(draw, n); })
    return random.randomIf(draw, n);
  else
    return draw ? random.random(n) : 0u;
}

// a when choose is true, else b: a select without a branch, for the coin
// tosses of the rules, which no branch predictor can learn.
inline std::uint32_t chooseIf(bool choose, std::uint32_t a, std::uint32_t b) {
  const std::uint32_t mask = 0u - static_cast<std::uint32_t>(choose);
  return b ^ ((a ^ b) & mask);
}
inline int chooseIf(bool choose, int a, int b) {
  return static_cast<int>(
      chooseIf(choose, static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)));
}

// Moves a note event by 1..deltaMax ticks (one tick when deltaMax is 0),
// always against the drift: later while the output is not behind the
// input, earlier while it is. A delta never goes below 0.
template <class Random>
void applyDeltaRule(std::uint32_t& delta, const TrackClock& clock, const RuleSettings& settings,
                    Random& random) {
  const bool moved = percentTest(random, settings.deltaPercent);
  const std::uint32_t step =
      randomIf(random, moved, static_cast<std::uint32_t>(settings.deltaMax)) + 1u;
  const std::uint32_t difference = delta - step;
  const std::uint32_t earlier = difference & (0u - static_cast<std::uint32_t>(delta > step));
  const std::uint32_t sum = delta + step;
  const std::uint32_t later = sum | (0u - static_cast<std::uint32_t>(sum < delta));  // saturates
  delta = chooseIf(moved, chooseIf(clock.drift > 0, earlier, later), delta);
}

// Now and then moves a sounding note-on up or down by 1..noteMax semitones
// and remembers it, so the first matching note-off moves with it. Only one
// change is pending at a time.
template <class Random>
void applyNoteRule(int type, int channel, int& note, int velocity, NoteShift& shift,
                   const RuleSettings& settings, Random& random) {
  if (type == noteOffType || velocity == 0) {
    if (channel == shift.channel && note == shift.originalNote) {
      note = shift.shiftedNote;
      shift.channel = -1;
    }
    return;
  }
  if (!percentTest(random, settings.notePercent)) return;
  if (shift.channel != -1) return;
  shift.channel = static_cast<std::int16_t>(channel);
  shift.originalNote = static_cast<std::int16_t>(note);
  int distance = static_cast<int>(random.random(static_cast<std::uint32_t>(settings.noteMax))) + 1;
  if (random.random(2) == 0) distance = -distance;
  note = clampMidiValue(note + distance);
  shift.shiftedNote = static_cast<std::int16_t>(note);
}

// Spreads a sounding note-on's velocity by -velocityMax..velocityMax-1. The
// result stays within 1..127: a note that sounded is never silenced.
template <class Random>
void applyVelocityRule(int type, int& velocity, const RuleSettings& settings, Random& random) {
  if (type != noteOnType || velocity == 0) return;
  const bool spread = percentTest(random, settings.velocityPercent);
  const int amount = static_cast<int>(
      randomIf(random, spread, static_cast<std::uint32_t>(2 * settings.velocityMax)));
  const int changed = std::clamp(velocity + amount - settings.velocityMax, 1, 127);
  velocity = chooseIf(spread, changed, velocity);
}

// Applies the rules, in the order delta, note, velocity, to a note-on or
// note-off; every other event is left as it is and draws nothing.
template <class Random>
void dequantizeEvent(smf::MidiEvent& event, const TrackClock& clock, NoteShift& shift,
                     const RuleSettings& settings, Random& random) {
  const int status = event.status;
  if (!isChannelStatus(status)) return;
  const int type = status >> 4;
  if (type != noteOffType && type != noteOnType) return;
  const int channel = (status & 0x0F) + 1;
  int note = event.data[0];
  int velocity = event.data[1];
  applyDeltaRule(event.delta, clock, settings, random);
  applyNoteRule(type, channel, note, velocity, shift, settings, random);
  applyVelocityRule(type, velocity, settings, random);
  event.data[0] = static_cast<std::uint8_t>(note);
  event.data[1] = static_cast<std::uint8_t>(velocity);
}

}  // namespace hum::dequantizer
