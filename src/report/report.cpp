#include "report/report.h"

#include "text/text.h"
#include "vocabulary/version.h"

namespace hum::report {

namespace {

std::string twoDigits(int value) {
  return text::zeroPadded(static_cast<unsigned>(value), 2);
}

}  // namespace

void printBanner(platform::Console& console) {
  console.line("\x1b[43m HUM \x1b[0m Dequantizer for Standard MIDI file ver " HUM_VERSION);
  console.line(licenceLine);
}

void printDivider(platform::Console& console) {
  console.line(text::repeatChar(79, '-'));
}

void printErrorLine(platform::Console& console, int code) {
  std::string line = "#Error" + text::zeroPadded(static_cast<unsigned>(code), 2) + ":";
  line += errorMessage(code);
  console.line(line);
}

std::string fileInfoText(const files::FileFacts& facts) {
  const platform::FileTime& time = facts.time;
  return text::intToText(time.year) + "/" + twoDigits(time.month) + "/" + twoDigits(time.day) +
         " " + twoDigits(time.hour) + ":" + twoDigits(time.minute) + ":" + twoDigits(time.second) +
         "  " + std::to_string(facts.bytes) + "(bytes)";
}

void ConsoleReport::headerStarted() {
  printDivider(console_);
  console_.line("<Header>");
}

void ConsoleReport::warning(std::string_view text) {
  console_.line(text);
}

void ConsoleReport::headerRead(std::uint16_t format, std::uint16_t trackCount,
                               std::uint16_t division) {
  console_.line(" Format Type = " + text::intToText(format));
  console_.line(" Number of Track = " + text::intToText(trackCount));
  console_.line(" Division = " + text::intToText(division));
  printDivider(console_);
}

void ConsoleReport::trackStarted(std::uint32_t track, bool dequantized) {
  trackMark_ = dequantized ? 'o' : 'x';
  console_.write("<Track" + text::rightAligned(track, 2) + ">");
  console_.put(trackMark_);
}

void ConsoleReport::trackEnded() {
  console_.line();
}

void ConsoleReport::tracksEnded() {
  console_.line("<End of File>");
  printDivider(console_);
}

void ConsoleReport::fileDone(const files::FilePlan& plan, const files::FileFacts& input,
                             const files::FileFacts& result, const DequantizeSettings& settings,
                             const dequantizer::ConversionResult& conversion) {
  platform::Console& console = console_;
  console.line("<Dequantize Information>");
  console.line("   Original file name   :" + text::printableText(plan.backupName) + " " +
               fileInfoText(input));
  console.line("   Dequantized file name:" + text::printableText(plan.resultName) + " " +
               fileInfoText(result));
  if (!conversion.titleText.empty())
    console.line("   Title:" + text::printableText(conversion.titleText));
  if (!conversion.copyrightText.empty())
    console.line("   Copyright:" + text::printableText(conversion.copyrightText));
  console.line();
  using text::rightAligned;
  console.line("   Delta Time Max " + rightAligned(conversion.deltaMax, 3) + " (" +
               rightAligned(settings.deltaPercent, 3) + "%)");
  console.line("   Velocity   Max " + rightAligned(settings.velocityMax, 3) + " (" +
               rightAligned(settings.velocityPercent, 3) + "%)");
  console.line("   Note       Max " + rightAligned(settings.noteMax, 3) + " (" +
               rightAligned(settings.notePercent, 3) + "%)");
  console.line("   Non Dequantize Track : " + settings.excludedTracks.typed.value_or("None"));
  printDivider(console);
}

void ConsoleReport::failure(const Failure& failure) {
  if (failure.isRuntimeError()) {
    std::string line = "Runtime error " +
                       text::zeroPadded(static_cast<unsigned>(failure.systemNumber), 3) + " at ";
    line += text::printableText(failure.location);
    line += '.';
    console_.line(line);
    console_.flushQuietly();
    return;
  }
  if (!failure.detail.empty()) console_.line(text::printableText(failure.detail));
  if (failure.code == ErrorCode::tempWrite) printBanner(console_);
  if (failure.code != ErrorCode::none) printErrorLine(console_, exitStatusOf(failure.code));
  console_.flush();
}

}  // namespace hum::report
