// The three dequantize rules and the step that applies them to one event.
// They change only note-on and note-off events, and of those only the delta
// time, the note number and the velocity. The random source is a template
// parameter so that tests can script every draw.
#pragma once

#include <algorithm>
#include <cstdint>

#include "smf/events.h"
#include "vocabulary/settings.h"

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

// The rules' settings for one file: the run's settings, with the delta
// maximum this file applies (the setting, or the default of its division).
inline RuleSettings ruleSettingsFor(const DequantizeSettings& settings, std::int32_t deltaMax) {
  return {.deltaMax = deltaMax,
          .deltaPercent = settings.deltaPercent,
          .noteMax = settings.noteMax,
          .notePercent = settings.notePercent,
          .velocityMax = settings.velocityMax,
          .velocityPercent = settings.velocityPercent};
}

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

// The largest delta a variable-length quantity of four bytes holds, and so
// the largest a MIDI file may carry.
inline constexpr std::uint32_t deltaLimit = 0x0FFFFFFFu;

// Moves a note event by 1..deltaMax ticks (one tick when deltaMax is 0),
// always against the drift: later while the output is not behind the
// input, earlier while it is. A delta never goes below 0, and a lengthened
// one stops at deltaLimit unless it was read beyond it already (only a
// malformed file holds such a delta; that one saturates at 2^32-1). Either
// stop moves the event by less than the step, so the drift stays in bound.
template <class Random>
void applyDeltaRule(std::uint32_t& delta, const TrackClock& clock, const RuleSettings& settings,
                    Random& random) {
  if (!percentTest(random, settings.deltaPercent)) return;
  const std::uint32_t step = random.random(static_cast<std::uint32_t>(settings.deltaMax)) + 1u;
  if (clock.drift > 0) {
    delta = delta > step ? delta - step : 0u;
  } else if (delta <= deltaLimit) {
    delta = std::min(delta + step, deltaLimit);  // no wrap: step is at most 2^31
  } else {
    const std::uint32_t sum = delta + step;
    delta = sum < delta ? 0xFFFFFFFFu : sum;
  }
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
  if (!percentTest(random, settings.velocityPercent)) return;
  const int amount =
      static_cast<int>(random.random(static_cast<std::uint32_t>(2 * settings.velocityMax)));
  velocity = std::clamp(velocity + amount - settings.velocityMax, 1, 127);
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
