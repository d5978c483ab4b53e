// The command line `hum [options] file...` and the texts printed instead
// of a conversion: the usage text, the default-value block, the help and
// the version.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "vocabulary/settings.h"

namespace hum {

// The argument after which every argument is a file name.
inline constexpr std::string_view endOfOptions = "--";
// Standard input as an input name, standard output as --output's file;
// behind "--" it names a file "-".
inline constexpr std::string_view standardStreamName = "-";

// Reads the arguments (without the program name) in order into settings and
// returns the file names, in order. -P sets showDefaults and ends the
// reading at once. An argument that begins with "-" (before "--") and is
// not a well-formed option stops the run with error 20, and so do options
// that cannot go together (checkOutputOptions).
std::vector<std::string> parseCommandLine(const std::vector<std::string>& arguments,
                                          DequantizeSettings& settings);

// Error 20 for options that cannot go together or with the inputs
// named: --output with other than one input, with --output-dir, or with
// a name that ends in "/", "." or ".."; "-"
// without --output; --variants with neither --output nor --output-dir,
// with a result on standard output or an input from standard input;
// --force with neither.
void checkOutputOptions(const OutputSettings& output, std::size_t fileCount);

// Where the console goes and whether it shows more than the errors, read
// before the command line is, so that its first line already goes there.
struct ConsoleChoice {
  bool quiet = false;
  // The result goes to standard output (--output=-).
  bool toStandardError = false;
};
ConsoleChoice consoleChoiceOf(const std::vector<std::string>& arguments);

// The numbers of a "max:percent" text; a part left out has no value.
struct MaxPercent {
  std::optional<std::int64_t> max;
  std::optional<std::int64_t> percent;
};
// The text behind -V, -N and -D: the max in front of the first ":", the
// percentage behind it, the whole text the percentage when there is no
// ":". No value when a part that is there is not a number (text::textToInt).
std::optional<MaxPercent> parseMaxPercent(std::string_view text);

// What a whole argument "--help" (or "-h") or "--version" asks for; the
// first of them on the line counts, wherever it stands in front of "--",
// and nothing else is read.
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
