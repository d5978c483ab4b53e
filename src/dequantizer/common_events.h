// The fast loop of the conversion pass: the common channel events (a delta
// of one to four bytes, a channel status, its data bytes) go straight from
// the input buffer into the track buffer, with every cursor, the running
// status, the clock, the shift and the random source in locals (the
// sounding notes stay where they are); so do the meta events, packets and
// escapes that lie whole in the buffers, with a length of one or two
// bytes. It carries about 99 % of the events of a real file at under half
// the instructions of the general path.
//
// It re-states, by hand, what the general path does, and must stay byte
// for byte equal to it, console included. What it re-states, and where the
// general version lives:
// - event decoding in place: smf::decodeCommonEvent (smf/events.h), which
//   smf::readEvent uses too; the loop reads the delta and the status
//   itself, and writes a note event as delta, status byte as it stood, key
//   and velocity, as smf::encodeCommonEvent would;
// - an event other than a note event of a dequantized track in its
//   shortest form is copied as it stands; a long form of a delta as read
//   (80 xx) is written anew;
// - the rules: applyNoteRules (rules.h), in its order of draws, with each
//   percentTest made as RandomSource::drawBelow against a threshold worked
//   out once for the file (the same draws, the rejected ones included), a
//   test and the draw it leads to (the delta and velocity rules) made as
//   RandomSource::passThenBelow without a branch on the test, the delta
//   moved by a signed step, a spread velocity read from a table made once
//   for the file (CommonEventRules::spreadVelocity), the pending shift held
//   as the slot of its channel and key, and the sounding notes followed
//   with the same startNote and endNote;
// - a meta event, packet or escape: smf::readEvent and smf::writeEvent
//   (smf/events.cpp): written with its delta and length in their shortest
//   forms, the running status ended, whether a packet stays open followed;
//   one that the general path refuses (a packet above sysExBufferSize) or
//   reads for its text (a meta event of track 1) is left to it;
// - the status byte left out only under running status and when no
//   inserted event stands in front: smf::writeEvent (smf/events.cpp);
// - the progress mark: one mark before an event when the bytes left in the
//   chunk are a multiple of 80: the event loop of runConversionPass
//   (pass.cpp);
// - the chunk count: the bytes left in the chunk follow the input position
//   modulo 2^32: smf::chunkRemaining (smf/stream.h);
// - the clock: inputTime, outputTime and drift after each event: the event
//   loop of runConversionPass and TrackClock (rules.h).
// The pass runs without it when DequantizeSettings::fastCommonEvents is
// false; the model test and the fuzz harness run every input both ways and
// require the same bytes and the same console text.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "dequantizer/random.h"
#include "dequantizer/rules.h"
#include "smf/conversion.h"
#include "vocabulary/events.h"

namespace hum::dequantizer {

// The rules' settings as the fast loop applies them: the thresholds of its
// percent tests (RandomSource::drawBelow) worked out once for a file.
struct CommonEventRules {
  RuleSettings settings;
  std::uint64_t deltaThreshold = 0;
  std::uint64_t noteThreshold = 0;
  std::uint64_t velocityThreshold = 0;
  // The draw of the velocity rule: random(2 * velocityMax).
  std::uint32_t velocitySpan = 0;
  // The largest velocityMax whose spread the loop takes from spreadVelocity.
  static constexpr std::int32_t tabledVelocityMax = 127;
  // A sounding note-on's velocity v (1..255) after the velocity rule: at v
  // where its test fails, v itself; spread by a draw d (0..2 * velocityMax
  // - 1) where it passes, at spreadOffset + v + d: clamp(v + d -
  // velocityMax, 1, 127), as applyVelocityRule makes it. So the loop reads
  // the velocity it writes at v plus a draw that is 0 where the test fails.
  // Filled where velocityMax is at most tabledVelocityMax.
  static constexpr std::uint32_t spreadOffset = 256;
  std::array<std::uint8_t, spreadOffset + 256 + 2 * tabledVelocityMax> spreadVelocity{};
};

inline CommonEventRules commonEventRules(const RuleSettings& settings) {
  CommonEventRules rules{
      .settings = settings,
      .deltaThreshold = RandomSource::percentThreshold(settings.deltaPercent),
      .noteThreshold = RandomSource::percentThreshold(settings.notePercent),
      .velocityThreshold = RandomSource::percentThreshold(settings.velocityPercent),
      .velocitySpan = static_cast<std::uint32_t>(2 * settings.velocityMax)};
  if (settings.velocityMax <= CommonEventRules::tabledVelocityMax) {
    constexpr std::size_t offset = CommonEventRules::spreadOffset;
    for (std::size_t at = 0; at < offset; ++at)
      rules.spreadVelocity[at] = static_cast<std::uint8_t>(at);
    for (std::size_t at = offset; at < rules.spreadVelocity.size(); ++at)
      rules.spreadVelocity[at] = static_cast<std::uint8_t>(
          std::clamp(static_cast<int>(at - offset) - settings.velocityMax, 1, 127));
  }
  return rules;
}

// Converts events from the input position on while they are common ones,
// or meta events, packets and escapes it takes (see above), that lie
// wholly in the input buffer, with room for them in the temporary buffer;
// stops at the first event of another kind, near a block
// end, or when the chunk ends, with everything stored back for the general
// loop. remaining is the count of bytes left in the chunk; returns it as
// it is then. A progress mark due before the event handed over is not yet
// printed. Where metaEventsStay (track 1, whose texts the pass keeps),
// every meta event is left to the general loop; so is a note event behind
// a delta of four bytes (a pause of 2^21 ticks or more) where the rules'
// maxima let the loop draw two at a time, so that there a moved delta
// needs no upper bound.
[[gnu::noinline]] std::int32_t convertCommonEvents(smf::ConversionState& state,
                                                   ConversionEvents& events, TrackClock& trackClock,
                                                   NoteShift& trackShift, SoundingNotes& sounding,
                                                   const CommonEventRules& rules,
                                                   RandomSource& random, bool dequantized,
                                                   bool metaEventsStay, std::int32_t remaining);

}  // namespace hum::dequantizer
