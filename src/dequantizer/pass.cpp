#include "dequantizer/pass.h"

#include <memory>
#include <string_view>
#include <vector>

#include "dequantizer/common_events.h"
#include "dequantizer/rules.h"
#include "smf/chunks.h"
#include "text/text.h"
#include "vocabulary/stop.h"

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
smf::SmfHeader readAndEchoHeader(smf::FileAccess& access, const DequantizeSettings& settings,
                                 ConversionResult& result) {
  smf::SmfHeader header = smf::readHeaderChunk(access);
  smf::writeHeaderChunk(access, header);
  platform::Console& console = access.console;
  console.line(" Format Type = " + text::intToText(header.format));
  console.line(" Number of Track = " + text::intToText(header.trackCount));
  console.line(" Division = " + text::intToText(header.division));
  result.deltaMax = settings.deltaMax < 0 ? defaultDeltaMax(header.division) : settings.deltaMax;
  return header;
}

// The track numbers of the -T list, kept as ",list,": each entry between
// commas is a decimal number, with any leading zeros and with blanks
// around it allowed. An entry that is anything else, or a number above
// the largest track count, names no track.
std::vector<bool> excludedTrackNumbers(const std::string& excludedTracks) {
  std::vector<bool> excluded(std::size_t{0xFFFF} + 1, false);
  std::size_t at = 0;
  while (at < excludedTracks.size()) {
    std::size_t end = excludedTracks.find(',', at);
    if (end == std::string::npos) end = excludedTracks.size();
    std::string_view entry = std::string_view(excludedTracks).substr(at, end - at);
    at = end + 1;
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!entry.empty() && isBlank(entry.front())) entry.remove_prefix(1);
    while (!entry.empty() && isBlank(entry.back())) entry.remove_suffix(1);
    if (entry.empty()) continue;
    std::uint32_t number = 0;
    bool isNumber = true;
    for (char c : entry) {
      if (c < '0' || c > '9' || number > 0xFFFFu) {
        isNumber = false;
        break;
      }
      number = number * 10u + static_cast<std::uint32_t>(c - '0');
    }
    if (isNumber && number <= 0xFFFFu) excluded[number] = true;
  }
  return excluded;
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

void runConversionPass(smf::FileAccess& access, smf::ReaderState& reader, smf::WriterState& writer,
                       const DequantizeSettings& settings, RandomSource& random,
                       ConversionResult& result) {
  platform::Console& console = access.console;
  printDivider(console);
  console.line("<Header>");
  const smf::SmfHeader header = readAndEchoHeader(access, settings, result);
  printDivider(console);

  const RuleSettings rules = ruleSettingsFor(settings, result.deltaMax);
  bool signatureDue = true;
  const std::vector<bool> excluded = excludedTrackNumbers(settings.excludedTracks);
  const std::uint32_t trackCount = header.trackCount;
  smf::MidiEvent event;
  // The source works on a copy of its own while the pass runs, so that its
  // state can stay in a register; it goes back when the pass is done.
  RandomSource draws = random;
  // Too large for the stack frame; reset for every track like the clock.
  const auto sounding = std::make_unique<SoundingNotes>();
  for (std::uint32_t track = 1; track <= trackCount; ++track) {
    const bool dequantized = !excluded[track];
    const char trackMark = dequantized ? 'o' : 'x';
    TrackClock clock;
    NoteShift shift;
    sounding->reset();
    if (smf::openChannel(access, std::string(tempFileName), 'T') != ErrorCode::none) {
      printBanner(console);
      stopWithError(console, ErrorCode::tempWrite);
    }
    console.write("<Track" + text::rightAligned(track, 2) + ">");
    console.put(trackMark);
    smf::readTrackHeader(access);
    std::int32_t remaining = smf::chunkRemaining(access);
    do {
      if (markDue(remaining)) console.put(trackMark);
      smf::readEvent(access, reader, event);
      clock.inputTime += event.delta;
      if (track == 1 && signatureDue) {
        if (isSignature(event)) {
          signatureDue = false;
        } else if (event.delta > 0) {
          smf::writeInsertedMeta(access, writer, 0, textMetaType, signatureText);
          signatureDue = false;
        }
      }
      if (dequantized) dequantizeEvent(event, clock, shift, *sounding, rules, draws);
      clock.outputTime += event.delta;
      clock.drift = clock.outputTime - clock.inputTime;
      if (track == 1 && event.isMeta()) captureTrackText(event.metaType, event.bytesText(), result);
      smf::writeEvent(access, writer, event);
      remaining = smf::chunkRemaining(access);
      // The signature of track 1 is settled before the common events run
      // on their own: they neither insert it nor capture any text.
      if (settings.fastCommonEvents && remaining != 0 && (track != 1 || !signatureDue) &&
          !writer.restateStatus) {
        remaining = convertCommonEvents(access, reader, writer, clock, shift, *sounding, rules,
                                        draws, dequantized, trackMark, remaining);
      }
    } while (remaining != 0);
    console.line();
    smf::assembleTrack(access, std::string(tempFileName));
  }
  random = draws;
  console.line("<End of File>");
  printDivider(console);
}

}  // namespace hum::dequantizer
