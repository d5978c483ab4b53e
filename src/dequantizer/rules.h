// The three dequantize rules and the step that applies them to one event.
// They change only note-on and note-off events, and of those only the delta
// time, the note number and the velocity. The random source is a template
// parameter so that tests can script every draw.
//
// What the draws may do is held to what a listener accepts: every note
// keeps a length, a key on the drum channel is never moved, and a moved
// note never lands on a key already sounding on its channel in the track
// (each track is read alone). Each of these only limits what a draw does;
// the draws themselves, their number and their order are the same whatever
// the notes are.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The notes sounding on the track being converted, by channel and key as
// read, for pairing each note-off with the earliest sounding note-on of
// its channel and key, as a player would: the note-ons and the note-offs
// that ended one are counted, so the next note-off ends note-on number
// `ended` and a key sounds while the counts differ; the input and output
// times of the last followedDepth note-ons of each key are kept, note-on
// number n in entry n mod followedDepth. Fixed in size whatever the file:
// when more notes of one key sound at once than that, the oldest lose their
// times, and a note-off ending one of those is left as the delta rule makes
// it (pairing stays exact, since only the counts decide it). Every key byte
// has a place of its own, 128..255 (damaged ones) included, so no key needs
// a test before it is followed. The counts run modulo 2^32, so a key with
// 2^32 notes sounding at once would count as silent.
struct SoundingNotes {
  static constexpr std::size_t keyCount = 16 * 256;
  // A power of two; more than any chord or repeated stroke holds on one key
  // in real music.
  static constexpr std::uint32_t followedDepth = 8;

  struct NoteOn {
    std::int64_t inputTime;
    std::int64_t outputTime;
  };
  struct Counts {
    std::uint32_t started;
    std::uint32_t ended;
  };
  // For each channel (0..15) and key byte, at channel * 256 + key.
  Counts counts[keyCount];
  NoteOn noteOns[keyCount][followedDepth];
  // The slots whose counts this track changed, each once (the first note-on
  // of a slot finds its count 0): a file of many short tracks touches a few
  // keys a track, and only those are set back at its end.
  std::uint16_t touched[keyCount];
  std::uint32_t touchedCount = 0;

  SoundingNotes() {
    std::memset(counts, 0, sizeof counts);
    touchedCount = 0;
  }
  // Nothing sounds: the start of a track.
  void reset() {
    if (touchedCount > keyCount / 8) {
      std::memset(counts, 0, sizeof counts);
    } else {
      for (std::uint32_t i = 0; i < touchedCount; ++i) counts[touched[i]] = {0, 0};
    }
    touchedCount = 0;
  }
  static std::size_t slot(int channel, int key) {
    return static_cast<std::size_t>(channel - 1) * 256 + static_cast<std::size_t>(key);
  }
  // Whether a note-on of key (0..255) on channel (1..16) has not ended yet.
  bool isSounding(int channel, int key) const {
    const Counts& count = counts[slot(channel, key)];
    return count.started != count.ended;
  }
  // Whether the slot sounds more than once: the note-on just counted, and
  // an earlier one of its channel and key struck before and not yet ended.
  bool soundsAgain(std::size_t slot) const {
    const Counts& count = counts[slot];
    return count.started - count.ended > 1u;
  }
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

// The percussion channel of General MIDI, GS and XG: there a key is an
// instrument, not a pitch.
inline constexpr int drumChannel = 10;

// Now and then moves a sounding note-on up or down by 1..noteMax semitones
// and remembers it, so the first matching note-off moves with it. Only one
// change is pending at a time. On the drum channel, where the new key is
// sounding on the channel already, and where the note's own key still
// sounds from an earlier stroke (the first note-off of the key would end
// that one, not the moved note), the note keeps its key, yet the draws are
// made and the change counts as pending all the same, so every other note
// comes out as it would have. sounding has the note-on counted already.
template <class Random>
void applyNoteRule(int type, int channel, int& note, int velocity, NoteShift& shift,
                   const SoundingNotes& sounding, const RuleSettings& settings, Random& random) {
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
  // No other change is pending, so the keys sounding on the channel in the
  // output are those sounding as read.
  const int moved = clampMidiValue(note + distance);
  if (channel != drumChannel && !sounding.isSounding(channel, moved) &&
      !sounding.soundsAgain(SoundingNotes::slot(channel, note)))
    note = moved;
  shift.shiftedNote = static_cast<std::int16_t>(note);
}

// The output time of the event in front of the one in hand, whose delta as
// read is deltaAsRead; clock as the pass holds it before the event is
// written (inputTime up to this event, drift as of the one in front).
inline std::int64_t previousOutputTime(const TrackClock& clock, std::uint32_t deltaAsRead) {
  return clock.inputTime - std::int64_t{deltaAsRead} + clock.drift;
}

// Ends the earliest sounding note of channel and key as read, and keeps its
// length: a note that lasted at least one tick as read ends at least one
// tick after its note-on's output time. The output never runs backwards,
// so only a note-off written with delta 0 on its note-on's tick can lose
// its note; its delta becomes 1. Stays within the drift bound: the note-on
// was written within max of its time as read, and the note-off read at
// least a tick later. slot is SoundingNotes::slot(channel, key).
inline void endNoteAt(std::size_t slot, std::uint32_t& delta, std::int64_t previousOutput,
                      std::int64_t inputTime, SoundingNotes& sounding) {
  SoundingNotes::Counts& count = sounding.counts[slot];
  const std::uint32_t ended = count.ended;
  const std::uint32_t sounds = count.started - ended;
  // A note-off of a silent key ends nothing.
  count.ended = ended + static_cast<std::uint32_t>(sounds != 0);
  // Whether a note-off ends a note, and whether it falls on its note-on's
  // tick, is as random as the music: all of it is worked out without a
  // branch, the entry read whatever it holds, as it counts only for a key
  // sounding at most followedDepth times.
  const SoundingNotes::NoteOn& on = sounding.noteOns[slot][ended % SoundingNotes::followedDepth];
  delta |= static_cast<std::uint32_t>(delta == 0) &
           static_cast<std::uint32_t>(sounds - 1u < SoundingNotes::followedDepth) &
           static_cast<std::uint32_t>(previousOutput == on.outputTime) &
           static_cast<std::uint32_t>(inputTime > on.inputTime);
}

// endNoteAt with the times as the pass holds them: previousOutput is the
// output time of the event in front, inputTime this event's time as read.
inline void endNote(std::size_t slot, std::uint32_t& delta, std::uint32_t deltaAsRead,
                    const TrackClock& clock, SoundingNotes& sounding) {
  endNoteAt(slot, delta, previousOutputTime(clock, deltaAsRead), clock.inputTime, sounding);
}

inline void endNote(int channel, int key, std::uint32_t& delta, std::uint32_t deltaAsRead,
                    const TrackClock& clock, SoundingNotes& sounding) {
  endNote(SoundingNotes::slot(channel, key), delta, deltaAsRead, clock, sounding);
}

// Counts a sounding note-on of the slot of its channel and key as read,
// read at inputTime and written at outputTime, and keeps its times.
inline void startNoteAt(std::size_t slot, std::int64_t outputTime, std::int64_t inputTime,
                        SoundingNotes& sounding) {
  SoundingNotes::Counts& count = sounding.counts[slot];
  const std::uint32_t started = count.started;
  // A track holds fewer than 2^32 note-ons, so a count of 0 is the slot's
  // first one since the reset.
  if (started == 0 && sounding.touchedCount < SoundingNotes::keyCount) [[unlikely]]
    sounding.touched[sounding.touchedCount++] = static_cast<std::uint16_t>(slot);
  sounding.noteOns[slot][started % SoundingNotes::followedDepth] = {inputTime, outputTime};
  count.started = started + 1;
}

// Counts a sounding note-on of channel and key as read, now written with
// delta, and keeps its times.
inline void startNote(int channel, int key, std::uint32_t delta, std::uint32_t deltaAsRead,
                      const TrackClock& clock, SoundingNotes& sounding) {
  startNoteAt(SoundingNotes::slot(channel, key), previousOutputTime(clock, deltaAsRead) + delta,
              clock.inputTime, sounding);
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
// note-off of type and channel (1..16) whose note, velocity and delta are
// as read, and follows the notes it starts and ends. clock holds the times
// of the track with inputTime up to this event and drift as of the one in
// front of it; its outputTime is not read.
template <class Random>
void applyNoteRules(int type, int channel, int& note, int& velocity, std::uint32_t& delta,
                    const TrackClock& clock, NoteShift& shift, SoundingNotes& sounding,
                    const RuleSettings& settings, Random& random) {
  const std::uint32_t deltaAsRead = delta;
  applyDeltaRule(delta, clock, settings, random);
  if (type == noteOffType || velocity == 0) {
    endNote(channel, note, delta, deltaAsRead, clock, sounding);
    applyNoteRule(type, channel, note, velocity, shift, sounding, settings, random);
    return;
  }
  // Counted before the note rule looks at the keys sounding: a move never
  // lands on the note's own key, unless clamped, and then changes nothing.
  startNote(channel, note, delta, deltaAsRead, clock, sounding);
  applyNoteRule(type, channel, note, velocity, shift, sounding, settings, random);
  applyVelocityRule(type, velocity, settings, random);
}

// Applies the rules to a note-on or note-off (applyNoteRules); every other
// event is left as it is and draws nothing.
template <class Random>
void dequantizeEvent(smf::MidiEvent& event, const TrackClock& clock, NoteShift& shift,
                     SoundingNotes& sounding, const RuleSettings& settings, Random& random) {
  const int status = event.status;
  if (!isChannelStatus(status)) return;
  const int type = status >> 4;
  if (type != noteOffType && type != noteOnType) return;
  int note = event.data[0];
  int velocity = event.data[1];
  applyNoteRules(type, (status & 0x0F) + 1, note, velocity, event.delta, clock, shift, sounding,
                 settings, random);
  event.data[0] = static_cast<std::uint8_t>(note);
  event.data[1] = static_cast<std::uint8_t>(velocity);
}

}  // namespace hum::dequantizer
