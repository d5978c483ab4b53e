#include "vocabulary/stop.h"

#include <string>

#include "text/text.h"
#include "vocabulary/version.h"

namespace hum {

void printErrorLine(platform::Console& console, int code) {
  std::string line = "#Error" + text::zeroPadded(static_cast<unsigned>(code), 2) + ":";
  line += errorMessage(code);
  console.line(line);
}

void stopWithError(platform::Console& console, int code) {
  if (code > 0) printErrorLine(console, code);
  console.flush();
  throw RunStopped{code > 0 ? code : 0};
}

void stopWithRuntimeError(platform::Console& console, int number, std::string_view location) {
  if (number <= 0) number = 1;
  std::string line = "Runtime error " + text::zeroPadded(static_cast<unsigned>(number), 3) + " at ";
  line += location;
  line += '.';
  console.line(line);
  console.flushQuietly();
  throw RunStopped{number};
}

void printBanner(platform::Console& console) {
  console.line("\x1b[43m HUM \x1b[0m Dequantizer for Standard MIDI file ver " HUM_VERSION);
  console.line(licenceLine);
}

void printDivider(platform::Console& console) {
  console.line(text::repeatChar(79, '-'));
}

}  // namespace hum
