#include "dequantizer/pass.h"

#include <memory>
#include <string_view>

#include "dequantizer/common_events.h"
#include "dequantizer/rules.h"
#include "smf/chunks.h"

namespace hum::dequantizer {

namespace {

constexpr std::uint8_t textMetaType = 1;
constexpr std::uint8_t copyrightMetaType = 2;

// The default deltaMax of a file: TimeBase/8 for a division in ticks per
// quarter note. A division with its top bit set counts frames instead (the
// high byte minus the frames a second, the low byte the ticks a frame);
// there it is a sixteenth of a second, what TimeBase/8 comes to at 120
// beats a minute.
std::int32_t defaultDeltaMax(std::uint16_t division) {
  if ((division & 0x8000u) == 0) return division / 8;
  const std::uint32_t framesPerSecond = 0x100u - (division >> 8u);
  const std::uint32_t ticksPerFrame = division & 0xFFu;
  return static_cast<std::int32_t>(framesPerSecond * ticksPerFrame / 16u);
}

// Reads the header, writes it to the output and prints it; returns the
// header for its track count and settles deltaMax from its division.
smf::SmfHeader readAndEchoHeader(smf::ConversionState& state, ConversionEvents& events,
                                 const DequantizeSettings& settings, ConversionResult& result) {
  events.headerStarted();
  smf::SmfHeader header = smf::readHeaderChunk(state.input, events);
  smf::writeHeaderChunk(state.result, header);
  // A stream takes the header at once; a result file takes it with the
  // first tracks, in the same write.
  if (state.result.sink->showsBytesAsTaken()) smf::flush(state.result);
  events.headerRead(header.format, header.trackCount, header.division);
  result.deltaMax = settings.deltaMax ? static_cast<std::int32_t>(*settings.deltaMax)
                                      : defaultDeltaMax(header.division);
  return header;
}

bool isSignature(const smf::MidiEvent& event) {
  return event.isMeta() && event.metaType == textMetaType && event.bytesText() == signatureText;
}

// A progress mark is due before an event when the count of bytes left in
// the chunk is a multiple of 80.
bool markDue(std::int32_t remaining) {
  return remaining % 80 == 0;
}

}  // namespace

void captureTrackText(std::uint8_t type, std::string_view text, ConversionResult& result) {
  text = text.substr(0, smf::heldLongBytes);
  if (type == textMetaType && result.titleText.empty()) result.titleText = text;
  if (type == copyrightMetaType && result.copyrightText.empty()) result.copyrightText = text;
}

void runConversionPass(smf::ConversionState& state, ConversionEvents& events,
                       const DequantizeSettings& settings, RandomSource& random,
                       ConversionResult& result) {
  // Too large for the stack frame.
  const auto sounding = std::make_unique<SoundingNotes>();
  runConversionPass(state, events, settings, random, result, *sounding);
}

void runConversionPass(smf::ConversionState& state, ConversionEvents& events,
                       const DequantizeSettings& settings, RandomSource& random,
                       ConversionResult& result, SoundingNotes& soundingNotes) {
  SoundingNotes* const sounding = &soundingNotes;
  const smf::SmfHeader header = readAndEchoHeader(state, events, settings, result);
  const RuleSettings rules = ruleSettingsFor(settings, result.deltaMax);
  const CommonEventRules commonRules = commonEventRules(rules);
  bool signatureDue = true;
  const std::uint32_t trackCount = header.trackCount;
  smf::InputCursor& in = state.input;
  smf::OutputBuffer& out = state.track;
  smf::WriterState& writer = state.writer;
  smf::MidiEvent event;
  // The source works on a copy of its own while the pass runs, so that its
  // state can stay in a register; it goes back when the pass is done.
  RandomSource draws = random;
  // Reset for every track, like the clock.
  for (std::uint32_t track = 1; track <= trackCount; ++track) {
    const bool dequantized = !settings.excludedTracks.contains(track);
    TrackClock clock;
    NoteShift shift;
    sounding->reset();
    state.trackStore->startTrack(state.result, &state.track);
    events.trackStarted(track, dequantized);
    smf::readTrackHeader(in);
    std::int32_t remaining = smf::chunkRemaining(in);
    do {
      if (markDue(remaining)) events.progressMarks(1);
      smf::readEvent(in, state.reader, event);
      clock.inputTime += event.delta;
      if (track == 1 && signatureDue) {
        if (isSignature(event)) {
          signatureDue = false;
        } else if (event.delta > 0) {
          smf::writeInsertedMeta(out, writer, 0, textMetaType, signatureText);
          signatureDue = false;
        }
      }
      if (dequantized) dequantizeEvent(event, clock, shift, *sounding, rules, draws);
      clock.outputTime += event.delta;
      clock.drift = clock.outputTime - clock.inputTime;
      if (track == 1 && event.isMeta()) captureTrackText(event.metaType, event.bytesText(), result);
      smf::writeEvent(out, in, writer, event);
      remaining = smf::chunkRemaining(in);
      // The signature of track 1 is settled before the common events run
      // on their own: they neither insert it nor capture any text.
      if (settings.fastCommonEvents && remaining != 0 && (track != 1 || !signatureDue) &&
          !writer.restateStatus) {
        remaining = convertCommonEvents(state, events, clock, shift, *sounding, commonRules, draws,
                                        dequantized, track == 1, remaining);
      }
    } while (remaining != 0);
    events.trackEnded();
    state.trackStore->endTrack(out);
  }
  random = draws;
  smf::keepBytesAfterTracks(in, state.result, events);
  events.tracksEnded();
}

}  // namespace hum::dequantizer
