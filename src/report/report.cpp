#include "report/report.h"

#include "text/text.h"
#include "vocabulary/stop.h"

namespace hum::report {

namespace {

std::string twoDigits(int value) {
  return text::zeroPadded(static_cast<unsigned>(value), 2);
}

}  // namespace

std::string fileInfoText(smf::FileAccess& access, const smf::FileChannel& channel) {
  const platform::SizeResult size = access.files.size(channel.file);
  if (size.failure != 0) smf::failFileOperation(access, size.failure, "measuring", channel);
  platform::FileTime time;
  if (!access.files.modificationTime(channel.file, time)) time = platform::FileTime{};
  return text::intToText(time.year) + "/" + twoDigits(time.month) + "/" + twoDigits(time.day) +
         " " + twoDigits(time.hour) + ":" + twoDigits(time.minute) + ":" + twoDigits(time.second) +
         "  " + std::to_string(size.bytes) + "(bytes)";
}

void replaceAndReport(smf::FileAccess& access, const std::string& inputName,
                      const DequantizeSettings& settings,
                      const dequantizer::ConversionResult& result) {
  const std::string inputInfo = fileInfoText(access, access.input);
  const std::string outputInfo = fileInfoText(access, access.output);
  const std::string oldName = text::changeExtension(inputName, "OLD");
  const std::string& newName = inputName;
  const std::string& outputName = access.output.name;
  platform::Console& console = access.console;

  // A console that cannot be written ends the run here, with the input
  // still under its own name, not after it has been replaced.
  console.flush();
  if (const int number = access.files.renameNoReplace(inputName, oldName); number != 0)
    stopWithRuntimeError(console, number, "renaming " + inputName + " to " + oldName);
  if (const int number = access.files.renameNoReplace(outputName, newName); number != 0)
    stopWithRuntimeError(console, number,
                         "renaming " + outputName + " to " + newName + " (the original is now " +
                             oldName + ", the result " + outputName + ")");

  console.line("<Dequantize Information>");
  console.line("   Original file name   :" + oldName + " " + inputInfo);
  console.line("   Dequantized file name:" + newName + " " + outputInfo);
  if (!result.titleText.empty()) console.line("   Title:" + text::printableText(result.titleText));
  if (!result.copyrightText.empty())
    console.line("   Copyright:" + text::printableText(result.copyrightText));
  console.line();
  using text::rightAligned;
  console.line("   Delta Time Max " + rightAligned(result.deltaMax, 3) + " (" +
               rightAligned(settings.deltaPercent, 3) + "%)");
  console.line("   Velocity   Max " + rightAligned(settings.velocityMax, 3) + " (" +
               rightAligned(settings.velocityPercent, 3) + "%)");
  console.line("   Note       Max " + rightAligned(settings.noteMax, 3) + " (" +
               rightAligned(settings.notePercent, 3) + "%)");
  console.line("   Non Dequantize Track : " + settings.excludedTracks.typed.value_or("None"));
  printDivider(console);
}

}  // namespace hum::report
