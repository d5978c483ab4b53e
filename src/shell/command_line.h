// The command line `hum [options] file...` and the texts printed instead
// of a conversion: the usage text, the default-value block, the help and
// the version.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "vocabulary/settings.h"

namespace hum {

// Reads the arguments (without the program name) in order into settings and
// returns the file names, in order. -P sets showDefaults and ends the
// reading at once. A bad option stops the run with error 20.
std::vector<std::string> parseCommandLine(const std::vector<std::string>& arguments,
                                          DequantizeSettings& settings, platform::Console& console);

// The "max:percent" argument of -V, -N and -D. An absent part keeps its old
// value; a part that is not a number reads as -1. A negative max is made
// positive (16-bit, so -32768 stays), and percent is limited to 0..100.
void parseMaxPercent(std::string_view text, std::int16_t& max, std::int16_t& percent);

// What a whole argument "--help" or "--version" asks for; the first of the
// two on the line counts, wherever it stands, and nothing else is read.
enum class LongOption { none, help, version };
LongOption findLongOption(const std::vector<std::string>& arguments);

enum class Charset { shiftJis, utf8 };

// One line of the usage text in both character sets.
struct UsageLine {
  std::string_view shiftJis;
  std::string_view utf8;
};
std::span<const UsageLine> usageLines();

void printUsage(platform::Console& console, Charset charset);
// The block -P prints and the help text: both show the values of the
// default settings, given here, so that they always show what the settings
// start from.
void printDefaultValues(platform::Console& console, const DequantizeSettings& values);
void printHelp(platform::Console& console, const DequantizeSettings& defaults);
void printVersion(platform::Console& console);

}  // namespace hum
