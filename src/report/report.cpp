/*
 * Turns the events and results of a run into console lines. During a conversion the calls build on
 * each other: trackStarted opens a line and picks a mark, progressMarks in the header repeats that
 * mark, and trackEnded closes the line. The conversion's events are silenced for a quiet run by
 * handing out a different receiver, while fileDone and failure look at the style themselves. Both
 * the direct error printing and the failure path build their numbered line in errorLine, so the
 * two have the same form.
 */
#include "report/report.h"

#include "text/text.h"
#include "vocabulary/version.h"

namespace hum::report {

namespace {

// The cast to unsigned asks for a value of zero or more; a negative one would turn into a very
// large number.
std::string twoDigits(int value) {
  return text::zeroPadded(static_cast<unsigned>(value), 2);
}

}  // namespace

// HUM_VERSION is joined to the text around it at compile time, so it has to stay a string literal
// macro. The escapes set a yellow background for the name and then reset it.
void printBanner(platform::Console& console, bool colour) {
  if (colour) {
    console.line("\x1b[43m HUM \x1b[0m Dequantizer for Standard MIDI file ver " HUM_VERSION);
  } else {
    console.line(" HUM  Dequantizer for Standard MIDI file ver " HUM_VERSION);
  }
  console.line(licenceLine);
}

void printDivider(platform::Console& console) {
  console.line(text::repeatChar(79, '-'));
}

namespace {

// Code 5 gives "#Error05:" followed directly by its message, with no space added between them.
std::string errorLine(int code) {
  std::string line = "#Error" + text::zeroPadded(static_cast<unsigned>(code), 2) + ":";
  line += errorMessage(code);
  return line;
}

}  // namespace

void printErrorLine(platform::Console& console, int code) {
  console.line(errorLine(code));
}

// The run-time case is tested first because it uses the system's number instead of the error code.
// System number 13 gives "Runtime error 013 at ", then the location and a full stop.
std::string failureLine(const Failure& failure) {
  if (failure.isRuntimeError()) {
    std::string line = "Runtime error " +
                       text::zeroPadded(static_cast<unsigned>(failure.systemNumber), 3) + " at ";
    line += text::printableText(failure.location);
    line += '.';
    return line;
  }
  if (failure.code == ErrorCode::none) return {};
  return errorLine(exitStatusOf(failure.code));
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

// The mark is kept in trackMark_ because progressMarks is given only a count. The line is left
// open here so that the marks follow the track number on the same line.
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
  // QuietEvents does not stand in front of this call, so the quiet style has to be tested here.
  if (style_.quiet) return;
  platform::Console& console = console_;
  console.line("<Dequantize Information>");
  console.line("   Original file name   :" + text::printableText(files::originalShown(plan)) + " " +
               fileInfoText(input));
  console.line("   Dequantized file name:" + text::printableText(files::resultShown(plan)) + " " +
               fileInfoText(result));
  if (!conversion.titleText.empty())
    console.line("   Title:" + text::printableText(conversion.titleText));
  if (!conversion.copyrightText.empty())
    console.line("   Copyright:" + text::printableText(conversion.copyrightText));
  console.line();
  using text::rightAligned;
  // This maximum comes from the conversion, since settings.deltaMax may be unset and the value
  // then depends on the file. The other limits are the same for each file and come from the
  // settings.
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
  // A run-time error may come from the console itself, so this path flushes quietly and returns
  // before the ordinary flush.
  if (failure.isRuntimeError()) {
    console_.line(failureLine(failure));
    console_.flushQuietly();
    return;
  }
  if (!failure.detail.empty()) console_.line(text::printableText(failure.detail));
  if (failure.code == ErrorCode::tempWrite && !style_.quiet) printBanner(console_, style_.colour);
  // For a quiet stop failureLine returns an empty string; without this test it would print as a
  // blank line.
  if (failure.code != ErrorCode::none) console_.line(failureLine(failure));
  console_.flush();
}

void ConsoleReport::summary(std::uint32_t converted, const std::vector<FailedFile>& failed) {
  console_.line("<Summary> " + text::intToText(converted) + " converted, " +
                text::intToText(static_cast<std::int64_t>(failed.size())) + " failed");
  // The stored line is printed as it is, while the name, which may hold unprintable characters,
  // goes through printableText.
  for (const FailedFile& file : failed)
    console_.line("   " + text::printableText(file.name) + ": " + file.line);
  console_.flush();
}

}  // namespace hum::report
