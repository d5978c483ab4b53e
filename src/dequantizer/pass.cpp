#include "dequantizer/pass.h"

#include "dequantizer/rules.h"
#include "shell/stop.h"
#include "smf/chunks.h"
#include "text/text.h"

namespace hum::dequantizer {

namespace {

constexpr std::uint8_t textMetaType = 1;
constexpr std::uint8_t copyrightMetaType = 2;

// Reads the header, writes it to the output and prints it; returns the
// header for its track count and settles deltaMax from its TimeBase.
smf::SmfHeader readAndEchoHeader(smf::FileAccess& access, const DequantizeSettings& settings,
                                 ConversionResult& result) {
  smf::SmfHeader header = smf::readHeaderChunk(access);
  smf::writeHeaderChunk(access, header);
  platform::Console& console = access.console;
  console.line(" Format Type = " + text::intToText(header.format));
  console.line(" Number of Track = " + text::intToText(header.trackCount));
  console.line(" Division = " + text::intToText(header.division));
  result.deltaMax = settings.deltaMax < 0 ? header.division / 8 : settings.deltaMax;
  return header;
}

bool isExcluded(const std::string& excludedTracks, int track) {
  if (excludedTracks.empty()) return false;
  return excludedTracks.find("," + text::intToText(track) + ",") != std::string::npos;
}

bool isSignature(const smf::MidiEvent& event) {
  return event.isMeta() && event.metaType == textMetaType && event.bytesText() == signatureText;
}

// A progress mark is due before an event when the count of bytes left in
// the chunk is a multiple of 80.
bool markDue(std::int32_t remaining) { return remaining % 80 == 0; }

}  // namespace

void captureTrackText(std::uint8_t type, std::string_view text, ConversionResult& result) {
  if (type == textMetaType && result.titleText.empty()) result.titleText = text;
  if (type == copyrightMetaType && result.copyrightText.empty()) result.copyrightText = text;
}

void runConversionPass(smf::FileAccess& access, smf::ReaderState& reader,
                       smf::WriterState& writer, const DequantizeSettings& settings,
                       RandomSource& random, ConversionResult& result) {
  platform::Console& console = access.console;
  printDivider(console);
  console.line("<Header>");
  const smf::SmfHeader header = readAndEchoHeader(access, settings, result);
  printDivider(console);

  const RuleSettings rules{result.deltaMax,       settings.deltaPercent,
                           settings.noteMax,      settings.notePercent,
                           settings.velocityMax,  settings.velocityPercent};
  bool signatureDue = true;
  // The count is signed: 0, or 32768 and more, convert no track.
  const auto trackCount = static_cast<std::int16_t>(header.trackCount);
  smf::MidiEvent event;
  // The source works on a copy of its own while the pass runs, so that its
  // state can stay in a register; it goes back when the pass is done.
  RandomSource draws = random;
  for (int track = 1; track <= trackCount; ++track) {
    const bool dequantized = !isExcluded(settings.excludedTracks, track);
    const char trackMark = dequantized ? 'o' : 'x';
    TrackClock clock;
    NoteShift shift;
    if (smf::openChannel(access, std::string(tempFileName), 'T') > 0) {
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
      if (dequantized) dequantizeEvent(event, clock, shift, rules, draws);
      clock.outputTime += event.delta;
      clock.drift = clock.outputTime - clock.inputTime;
      if (track == 1 && event.isMeta()) captureTrackText(event.metaType, event.bytesText(), result);
      smf::writeEvent(access, writer, event);
      remaining = smf::chunkRemaining(access);
    } while (remaining != 0);
    console.line();
    smf::assembleTrack(access, std::string(tempFileName));
  }
  random = draws;
  console.line("<End of File>");
  printDivider(console);
}

}  // namespace hum::dequantizer
