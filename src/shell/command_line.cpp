/*
 * Reads the arguments of a run into settings and file names, and prints the texts that can take
 * the place of a run. The arguments are scanned in three ways: findLongOption looks for a help or
 * version request, consoleChoiceOf works out which stream the console uses, and parseCommandLine
 * does the full reading and stops with error 20 at the first argument it can't take. All three end
 * their options at "--" and use takesValue to recognise an option whose value is the next
 * argument, so a change to that rule affects each of them. The rules that span several options are
 * checked in checkOutputOptions, once the inputs have been counted.
 */
#include "shell/command_line.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "report/report.h"
#include "text/text.h"
#include "vocabulary/stop.h"
#include "vocabulary/version.h"

namespace hum {

namespace {

// The usage text, one line an entry, in Shift-JIS and in UTF-8: the same
// characters, so the same layout on a screen. Both are written as escapes
// so that the bytes do not depend on how the source file is read.
constexpr UsageLine usageTable[] = {
    // (empty line)
    {"", ""},
    // 機能:
    {"\x8b\x40\x94\x5c:", "\xe6\xa9\x9f\xe8\x83\xbd:"},
    // 標準ＭＩＤＩファイルの反量子化（逆クオンタイズ）
    {"   "
     "\x95\x57\x8f\x80\x82\x6c\x82\x68\x82\x63\x82\x68\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x94"
     "\xbd\x97\xca\x8e\x71\x89\xbb\x81\x69\x8b\x74\x83\x4e\x83\x49\x83\x93\x83\x5e\x83\x43\x83\x59"
     "\x81\x6a",
     "   \xe6\xa8\x99\xe6\xba\x96\xef\xbc\xad\xef\xbc\xa9\xef\xbc\xa4\xef\xbc\xa9"
     "\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab\xe3\x81\xae\xe5\x8f\x8d\xe9\x87\x8f"
     "\xe5\xad\x90\xe5\x8c\x96\xef\xbc\x88\xe9\x80\x86\xe3\x82\xaf\xe3\x82\xaa\xe3\x83\xb3"
     "\xe3\x82\xbf\xe3\x82\xa4\xe3\x82\xba\xef\xbc\x89"},
    // (empty line)
    {"", ""},
    // 使用方法:hum [option] [filename]
    {"\x8e\x67\x97\x70\x95\xfb\x96\x40:hum [option] [filename]",
     "\xe4\xbd\xbf\xe7\x94\xa8\xe6\x96\xb9\xe6\xb3\x95:hum [option] [filename]"},
    // ここに option : -Vmax:% ... Velocity dequantize factor
    {"   \x82\xb1\x82\xb1\x82\xc9 option : -Vmax:% ... Velocity dequantize factor",
     "   \xe3\x81\x93\xe3\x81\x93\xe3\x81\xab option : -Vmax:% ... Velocity dequantize factor"},
    // -Nmax:% ... Note dequantize factor
    {"                   -Nmax:% ... Note dequantize factor",
     "                   -Nmax:% ... Note dequantize factor"},
    // -Dmax:% ... Delta Time dequantize factor
    {"                   -Dmax:% ... Delta Time dequantize factor",
     "                   -Dmax:% ... Delta Time dequantize factor"},
    // max で最大値、%で感度を指定する。（正の整数）
    {" \x81\x40\x81\x40\x81\x40\x81\x40                  max "
     "\x82\xc5\x8d\xc5\x91\xe5\x92\x6c\x81\x41%"
     "\x82\xc5\x8a\xb4\x93\x78\x82\xf0\x8e\x77\x92\xe8\x82\xb7\x82\xe9\x81\x42\x81\x69\x90\xb3\x82"
     "\xcc\x90\xae\x90\x94\x81\x6a",
     " \xe3\x80\x80\xe3\x80\x80\xe3\x80\x80\xe3\x80\x80                  max \xe3\x81\xa7"
     "\xe6\x9c\x80\xe5\xa4\xa7\xe5\x80\xa4\xe3\x80\x81%\xe3\x81\xa7\xe6\x84\x9f"
     "\xe5\xba\xa6\xe3\x82\x92\xe6\x8c\x87\xe5\xae\x9a\xe3\x81\x99\xe3\x82\x8b\xe3\x80\x82"
     "\xef\xbc\x88\xe6\xad\xa3\xe3\x81\xae\xe6\x95\xb4\xe6\x95\xb0\xef\xbc\x89"},
    // 例： -V3:50 -D15 など
    {"                           \x97\xe1\x81\x46 -V3:50 -D15 \x82\xc8\x82\xc7",
     "                           \xe4\xbe\x8b\xef\xbc\x9a -V3:50 -D15 \xe3\x81\xaa"
     "\xe3\x81\xa9"},
    // -Ttrack ... 非処理トラック指定（コンマで区切り複数指定可）
    {"                   -Ttrack ... "
     "\x94\xf1\x8f\x88\x97\x9d\x83\x67\x83\x89\x83\x62\x83\x4e\x8e\x77\x92\xe8\x81\x69\x83\x52\x83"
     "\x93\x83\x7d\x82\xc5\x8b\xe6\x90\xd8\x82\xe8\x95\xa1\x90\x94\x8e\x77\x92\xe8\x89\xc2\x81\x6a",
     "                   -Ttrack ... \xe9\x9d\x9e\xe5\x87\xa6\xe7\x90\x86\xe3\x83\x88"
     "\xe3\x83\xa9\xe3\x83\x83\xe3\x82\xaf\xe6\x8c\x87\xe5\xae\x9a\xef\xbc\x88\xe3\x82\xb3"
     "\xe3\x83\xb3\xe3\x83\x9e\xe3\x81\xa7\xe5\x8c\xba\xe5\x88\x87\xe3\x82\x8a\xe8\xa4\x87"
     "\xe6\x95\xb0\xe6\x8c\x87\xe5\xae\x9a\xe5\x8f\xaf\xef\xbc\x89"},
    // 例： -T1,10,11
    {"                           \x97\xe1\x81\x46 -T1,10,11",
     "                           \xe4\xbe\x8b\xef\xbc\x9a -T1,10,11"},
    // -P ........ Default Valueの表示。
    {"                   -P ........ Default Value\x82\xcc\x95\x5c\x8e\xa6\x81\x42",
     "                   -P ........ Default Value\xe3\x81\xae\xe8\xa1\xa8\xe7\xa4\xba"
     "\xe3\x80\x82"},
    // filename:標準ＭＩＤＩファイル（FORMAT 0 or 1）を指定
    {"          "
     "filename:"
     "\x95\x57\x8f\x80\x82\x6c\x82\x68\x82\x63\x82\x68\x83\x74\x83\x40\x83\x43\x83\x8b\x81\x69"
     "FORMAT 0 or 1\x81\x6a\x82\xf0\x8e\x77\x92\xe8",
     "          filename:\xe6\xa8\x99\xe6\xba\x96\xef\xbc\xad\xef\xbc\xa9\xef\xbc\xa4"
     "\xef\xbc\xa9\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab\xef\xbc\x88"
     "FORMAT 0 or 1\xef\xbc\x89\xe3\x82\x92\xe6\x8c\x87\xe5\xae\x9a"},
    // 拡張子は *.MID とする。（拡張子省略可）
    {"                   \x8a\x67\x92\xa3\x8e\x71\x82\xcd *.MID "
     "\x82\xc6\x82\xb7\x82\xe9\x81\x42\x81\x69\x8a\x67\x92\xa3\x8e\x71\x8f\xc8\x97\xaa\x89\xc2\x81"
     "\x6a",
     "                   \xe6\x8b\xa1\xe5\xbc\xb5\xe5\xad\x90\xe3\x81\xaf *.MID"
     " \xe3\x81\xa8\xe3\x81\x99\xe3\x82\x8b\xe3\x80\x82\xef\xbc\x88\xe6\x8b\xa1"
     "\xe5\xbc\xb5\xe5\xad\x90\xe7\x9c\x81\xe7\x95\xa5\xe5\x8f\xaf\xef\xbc\x89"},
    // (empty line)
    {"", ""},
    // 処理後、元ファイルは *.OLD にリネームされる。
    {"\x8f\x88\x97\x9d\x8c\xe3\x81\x41\x8c\xb3\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcd *.OLD "
     "\x82\xc9\x83\x8a\x83\x6c\x81\x5b\x83\x80\x82\xb3\x82\xea\x82\xe9\x81\x42",
     "\xe5\x87\xa6\xe7\x90\x86\xe5\xbe\x8c\xe3\x80\x81\xe5\x85\x83\xe3\x83\x95\xe3\x82\xa1"
     "\xe3\x82\xa4\xe3\x83\xab\xe3\x81\xaf *.OLD \xe3\x81\xab\xe3\x83\xaa\xe3\x83\x8d"
     "\xe3\x83\xbc\xe3\x83\xa0\xe3\x81\x95\xe3\x82\x8c\xe3\x82\x8b\xe3\x80\x82"},
    // (empty line)
    {"", ""},
};

// The help text around the lines of the options that have defaults, which
// printHelp makes from the default settings.
constexpr std::string_view helpHead[] = {
    "Usage: hum [options] [--] file...",
    "       hum -P | -h | --help | --version",
    "",
    "Dequantizes (\"humanizes\") Standard MIDI Files of format 0 or 1: note events",
    "move a few ticks earlier or later, note-on velocities spread and, rarely, a",
    "note moves a semitone or two. Each file is replaced by its result, unless",
    "--output or --output-dir writes it elsewhere.",
    "",
    "Options (letters in either case; either part of max:percent may be left out):",
};

// printHelp puts these lines between the -T text and the --variants text, both of which it makes
// from values. The seed range written here is the one parseSeed accepts.
constexpr std::string_view helpOptions[] = {
    "  -P             print the default values and stop",
    "  -Sseed         seed the random source, 0 to 4294967295 (default: the clock)",
    "  -h, --help     print this help and stop",
    "  --version      print the version and stop",
    "  --             end of the options: every later argument is a file name",
    "",
    "Where results go (default: each file is replaced by its result):",
    "  --output=FILE  the one input's result goes to FILE (also --output FILE);",
    "                 the input is not touched; FILE - is standard output, and",
    "                 the console then goes to standard error",
    "  --output-dir=DIR  each input's result goes to DIR, at the input's path",
    "                 without its leading / and its . parts, each .. taking",
    "                 away the part in front of it",
    "  --force        an existing result file is replaced (default: error 5)",
    "  -              as a file name: standard input, with --output",
};

// The range of --jobs is plain text here, while readLongOption checks it against jobsLimit, so the
// two have to change together.
constexpr std::string_view helpTail[] = {
    "  --keep-going   a file in error does not end the run; a summary at the end",
    "  --quiet        only warnings, error lines and the summary are printed",
    "  --dry-run      every check and the console text; no file written or renamed",
    "  --jobs=N       N files converted at once (1 to 256); each file then has a",
    "                 random sequence of its own, so any N gives the same results",
    "  --no-sync      the result is not synced to the disk before it takes its name",
    "",
    "Several files are converted in turn with the same options; a numbered error",
    "stops the run at the file where it happens (unless --keep-going). --help or",
    "--version anywhere among the arguments in front of -- prints its text, and",
    "nothing else is done.",
    "An argument in front of -- that begins with - and is not a well-formed option",
    "is error 20: name a file such as -piano.mid after --.",
    "",
    "Files, for an input NAME.mid (NAME: the file name up to its last dot):",
    "  NAME.HUM  the result while it is written; it then takes the input's name",
    "  NAME.OLD  the input, kept (hum refuses to start when it exists: error 21)",
    "  HUM.TMP   in the current directory, only for a result on standard output:",
    "            a track longer than 128 KiB waits there; deleted per file",
    "With --output or --output-dir, for a result FILE, the result is written",
    "as .FILE.hum-PID next to it and then takes the name FILE; in these modes,",
    "and with --jobs, each result has a random sequence of its own, from the",
    "seed and the input's name (see hum(1)).",
    "",
    "Exit status:",
    "  0      converted, or a text (usage, -P, --help, --version) was printed",
    "  1-25   a numbered error, named by the printed line #ErrorNN:message",
    "  other  a \"Runtime error\" line: the system's error number",
    "With --keep-going: 0 when every file converted, else the status of the",
    "first file that failed.",
    "",
    "Without a file name hum prints its usage text (Japanese).",
    "See hum(1).",
};

// A number read in full, made no larger than high and no smaller than low.
std::int16_t limitedTo(std::int64_t value, std::int16_t low, std::int16_t high) {
  // The clamp works on 64 bits before the value is narrowed. With the cast first, 70000 would wrap
  // to 4464 instead of becoming the high limit.
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, low, high));
}

// Makes a max given as -3 count as 3. The smallest 64-bit value has no positive counterpart, so it
// must not be passed in.
std::int64_t magnitudeOf(std::int64_t value) {
  return value < 0 ? -value : value;
}

// -S<n>: n decimal digits, 0 to 4294967295.
bool parseSeed(std::string_view text, std::uint32_t& seed) {
  // A bare -S is refused instead of being read as seed 0.
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10u + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps value small enough that the next multiplication by ten can't
    // overflow 64 bits, however many digits follow. The caller's seed is written only once the
    // whole text has passed.
    if (value > 0xFFFFFFFFull) return false;
  }
  seed = static_cast<std::uint32_t>(value);
  return true;
}

// -T<list>: entries between commas, each empty or a track number (decimal
// digits, leading zeros allowed, 1 to 65535) with blanks or tabs around it.
// No value when an entry is anything else.
std::optional<ExcludedTracks> parseTrackList(std::string_view list) {
  ExcludedTracks tracks;
  // The text is kept exactly as typed because the report and the default values show it in place
  // of a list made from the numbers. It is set even for an empty list, so a bare -T counts as
  // given.
  tracks.typed = std::string(list);
  std::size_t at = 0;
  // The test is <= so that an empty list, or the empty entry behind a last comma, still gets its
  // turn; at then becomes size + 1 and ends the loop. For "1,,3" the entries start at 0, 2 and 3,
  // the middle one is empty and is skipped, and at ends as 5.
  while (at <= list.size()) {
    std::size_t end = list.find(',', at);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = list.substr(at, end - at);
    at = end + 1;
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!entry.empty() && isBlank(entry.front())) entry.remove_prefix(1);
    while (!entry.empty() && isBlank(entry.back())) entry.remove_suffix(1);
    if (entry.empty()) continue;
    std::uint32_t number = 0;
    for (char c : entry) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10u + static_cast<std::uint32_t>(c - '0');
      // Refusing as soon as the number passes 65535 keeps the next step within 32 bits. Leading
      // zeros add nothing to the value, so "0010" is track 10.
      if (number > 0xFFFFu) return std::nullopt;
    }
    // Tracks count from 1, so "0" or "000" makes the whole list invalid, unlike an empty entry,
    // which is passed over.
    if (number == 0) return std::nullopt;
    tracks.numbers.insert(static_cast<std::uint16_t>(number));
  }
  return tracks;
}

// Reads the text behind one option letter into settings; false when the
// text is not one that the letter takes.
bool readOption(char letter, std::string_view text, DequantizeSettings& settings) {
  // The letter must already be in upper case; parseCommandLine sees to that before the call.
  switch (letter) {
    case 'V':
    case 'N': {
      const std::optional<MaxPercent> pair = parseMaxPercent(text);
      if (!pair) return false;
      // V and N differ only in the fields they write, so references pick the pair and the lines
      // below serve both letters.
      std::int16_t& max = letter == 'V' ? settings.velocityMax : settings.noteMax;
      std::int16_t& percent = letter == 'V' ? settings.velocityPercent : settings.notePercent;
      // A part that was left out keeps what the settings already hold, so options add up: -V3:50
      // followed by -V:20 ends as max 3 and 20 percent. Numbers out of range are brought to the
      // nearest limit here, so -V200:150 becomes 127 and 100.
      if (pair->max) max = limitedTo(magnitudeOf(*pair->max), 0, 127);
      if (pair->percent) percent = limitedTo(*pair->percent, 0, 100);
      return true;
    }
    case 'D': {
      const std::optional<MaxPercent> pair = parseMaxPercent(text);
      if (!pair) return false;
      if (pair->max) {
        const std::int64_t max = magnitudeOf(*pair->max);
        // A delta maximum above its limit is an error, not a value to be clamped as for V and N.
        // The test comes before the cast to 32 bits, which could otherwise wrap a large number
        // into the allowed range.
        if (max > deltaMaxLimit) return false;
        settings.deltaMax = static_cast<std::uint32_t>(max);
      } else if (!settings.deltaMax) {
        // Any -D replaces each file's default, even one that sets no max.
        settings.deltaMax = 1;
      }
      if (pair->percent) settings.deltaPercent = limitedTo(*pair->percent, 0, 100);
      return true;
    }
    case 'T': {
      std::optional<ExcludedTracks> tracks = parseTrackList(text);
      if (!tracks) return false;
      // A later -T replaces the earlier list as a whole; the track numbers of the two are not
      // merged.
      settings.excludedTracks = std::move(*tracks);
      return true;
    }
    case 'S': {
      std::uint32_t seed = 0;
      if (!parseSeed(text, seed)) return false;
      settings.seed = seed;
      return true;
    }
    case 'P':
      // Text behind the letter makes the option malformed, so -Px is refused and not read as -P.
      if (!text.empty()) return false;
      settings.showDefaults = true;
      return true;
    default:
      return false;
  }
}

// Names the options whose value may stand in the next argument. An option added here is also
// treated that way by the scans in consoleChoiceOf and findLongOption, which keeps them in step
// with parseCommandLine.
bool takesValue(std::string_view name) {
  return name == "--output" || name == "--output-dir";
}

// --variants=N and --jobs=N: decimal digits, 1 to limit.
bool parseCount(std::string_view text, std::uint32_t limit, std::uint32_t& count) {
  if (text.empty()) return false;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10u + static_cast<std::uint32_t>(c - '0');
    // The early exit also guards the 32-bit arithmetic: value is at most limit before the next
    // multiplication, so ten times limit plus 9 has to fit. Zero is refused after the loop, which
    // lets leading zeros through.
    if (value > limit) return false;
  }
  if (value == 0) return false;
  count = value;
  return true;
}

// Reads one option that begins with "--" (without "--" itself, which ends
// the options) and the value given with it; false for any other, and for a
// value where the option takes none or none where it takes one.
bool readLongOption(std::string_view name, const std::optional<std::string>& value,
                    bool& syncResult, OutputSettings& output) {
  // --variants and --jobs are not in takesValue, so their number is accepted only behind "=". With
  // "--jobs 4" the value arrives here unset and the option is refused.
  if (takesValue(name) || name == "--variants" || name == "--jobs") {
    if (!value || value->empty()) return false;
    if (name == "--output") {
      output.file = *value;
      return true;
    }
    if (name == "--output-dir") {
      output.directory = *value;
      return true;
    }
    std::uint32_t count = 0;
    // The limit is chosen by name because both counts share one parser. Nothing is stored in
    // output unless the number is valid.
    if (!parseCount(*value, name == "--jobs" ? jobsLimit : variantsLimit, count)) return false;
    if (name == "--jobs")
      output.jobs = count;
    else
      output.variants = count;
    return true;
  }
  // An empty value is still a value, so "--force=" is refused just as "--force=1" is.
  if (value) return false;
  if (name == "--no-sync") {
    syncResult = false;
  } else if (name == "--force") {
    output.force = true;
  } else if (name == "--keep-going") {
    output.keepGoing = true;
  } else if (name == "--quiet") {
    output.quiet = true;
  } else if (name == "--dry-run") {
    output.dryRun = true;
  } else {
    return false;
  }
  return true;
}

}  // namespace

void checkOutputOptions(const OutputSettings& output, std::size_t fileCount) {
  // Standard inputs are counted apart from the file names, so the two are added to see how many
  // inputs there really are. Each "-" adds one.
  const std::size_t inputs = fileCount + output.standardInputs;
  const bool toStream = output.file && *output.file == standardStreamName;
  // A result file needs a name of its own behind its last "/".
  std::string_view resultName;
  // Without a "/" rfind gives npos, and adding 1 wraps it to 0, so the whole text is the name.
  // "out/a.mid" leaves "a.mid", while "out/" leaves an empty name, which is refused below.
  if (output.file) resultName = std::string_view(*output.file).substr(output.file->rfind('/') + 1);
  const bool named =
      !output.file || (!resultName.empty() && resultName != "." && resultName != "..");
  // The rules in order: --output and --output-dir exclude each other; --output takes exactly one
  // input; standard input needs --output; --variants needs results that leave the input alone and
  // works with neither standard stream; --force has a meaning only where the input is left alone.
  // No input at all passes unless --output was given.
  const bool valid = named && !(output.file && output.directory) && (!output.file || inputs == 1) &&
                     (output.standardInputs == 0 || output.file) &&
                     (!output.variants ||
                      (output.leavesInputAlone() && !toStream && output.standardInputs == 0)) &&
                     (!output.force || output.leavesInputAlone());
  if (!valid) stopWithError(ErrorCode::parameterWrong);
}

namespace {

// The option of one argument that prints a text in place of a run.
LongOption longOptionOf(const std::string& argument) {
  // Only the exact spelling counts, so "--help=x" is not a request for help and is left to
  // parseCommandLine, which refuses it.
  if (argument == "--help" || argument == "-h" || argument == "-H") return LongOption::help;
  if (argument == "--version") return LongOption::version;
  return LongOption::none;
}

}  // namespace

ConsoleChoice consoleChoiceOf(const std::vector<std::string>& arguments) {
  ConsoleChoice choice;
  // The help and the version are what such a run is for: they go to
  // standard output, as without --output=-; so do the default values, where
  // the options in front of -P let the run get to it.
  const bool helpOrVersion = findLongOption(arguments) != LongOption::none;
  bool defaults = false;
  // The last --output names the result, as the command line is read; an
  // empty one names none (error 20).
  const auto named = [&choice](std::string_view value) {
    // Each non-empty value overrides the one before: "--output=- --output=a.mid" ends with the
    // console on standard output. An empty value leaves the earlier choice as it was.
    if (!value.empty()) choice.toStandardError = value == standardStreamName;
  };
  constexpr std::string_view outputIs = "--output=";
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    if (argument == endOfOptions) break;
    if (argument == "--quiet") choice.quiet = true;
    if (argument == "-P" || argument == "-p") defaults = true;
    if (argument.starts_with(outputIs)) named(std::string_view(argument).substr(outputIs.size()));
    // The value is stepped over so that it can't be taken for an option: in "--output --quiet" the
    // second argument is a file name and does not make the run quiet. As the last argument the
    // option has no value, and there is nothing to skip.
    if (takesValue(argument) && at + 1 < arguments.size()) {
      if (argument == "--output") named(arguments[at + 1]);
      ++at;
    }
  }
  // The full parse is needed only when its answer can change the stream. With help or version
  // asked for, or with no result on standard output, the choice is already settled.
  if (defaults && choice.toStandardError && !helpOrVersion) {
    // An option in front of -P that is wrong stops the run with error 20,
    // which goes where the console of --output=- goes.
    try {
      // A scratch copy takes the settings, so this trial leaves the caller's untouched.
      // parseCommandLine returns as soon as it reaches -P, so showDefaults tells whether the
      // options in front were all accepted. With "--output=- -Zx -P" the parse fails at -Zx and
      // the console stays on standard error.
      DequantizeSettings read;
      (void)parseCommandLine(arguments, read);
      defaults = read.showDefaults;
    } catch (const Failure&) {
      defaults = false;
    }
  }
  if (helpOrVersion || defaults) choice.toStandardError = false;
  return choice;
}

// Without a colon the whole text is the percent, not the max: "50" sets only the percent, "3:"
// only the max, and "3:50" both. An empty text or a lone ":" is valid and gives a pair with
// neither part set. Range limits are left to readOption.
std::optional<MaxPercent> parseMaxPercent(std::string_view text) {
  const std::size_t colon = text.find(':');
  const std::string_view maxPart = colon == std::string_view::npos ? "" : text.substr(0, colon);
  const std::string_view percentPart =
      colon == std::string_view::npos ? text : text.substr(colon + 1);
  MaxPercent pair;
  if (!maxPart.empty()) {
    pair.max = text::textToInt(maxPart);
    // A part that is present but is not a number rejects the whole text, which keeps it apart from
    // a part that was left out.
    if (!pair.max) return std::nullopt;
  }
  if (!percentPart.empty()) {
    pair.percent = text::textToInt(percentPart);
    if (!pair.percent) return std::nullopt;
  }
  return pair;
}

// Options and file names may be mixed in any order, and the settings hold for all the files,
// including those named before an option. The settings are changed as the arguments are read, so
// after an error they may be partly filled.
std::vector<std::string> parseCommandLine(const std::vector<std::string>& arguments,
                                          DequantizeSettings& settings) {
  std::vector<std::string> fileNames;
  // At most one name an argument: a long command line is not grown into.
  fileNames.reserve(arguments.size());
  bool optionsEnded = false;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    // The test for an empty argument must come before front(), which needs at least one character.
    // An empty argument is passed on as a file name.
    if (optionsEnded || argument.empty() || argument.front() != '-') {
      fileNames.push_back(argument);
      continue;
    }
    if (argument == endOfOptions) {
      optionsEnded = true;
      continue;
    }
    if (argument == standardStreamName) {
      // The "-" is only counted and does not appear in the returned names. The count is added to
      // what is there, so the settings should come in fresh. Behind "--" this line is not reached
      // and "-" is an ordinary file name.
      ++settings.output.standardInputs;
      continue;
    }
    if (argument.starts_with("--")) {
      // An option that takes a value has it behind "=" or as the next
      // argument.
      const std::size_t equals = argument.find('=');
      // Only the first "=" divides the argument, so "--output=a=b" names the file "a=b". Without
      // one, equals is npos and substr takes the whole argument.
      const std::string name = argument.substr(0, equals);
      std::optional<std::string> value;
      if (equals != std::string::npos) {
        value = argument.substr(equals + 1);
      } else if (takesValue(name) && at + 1 < arguments.size()) {
        // The next argument is used whatever it looks like, even "-" or "--", and advancing at
        // keeps the loop from reading it again.
        value = arguments[++at];
      }
      if (!readLongOption(name, value, settings.syncResult, settings.output))
        stopWithError(ErrorCode::parameterWrong);
      continue;
    }
    // A second character is certain here: the empty argument and the lone "-" have both been dealt
    // with above.
    char letter = argument[1];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (!readOption(letter, std::string_view(argument).substr(2), settings))
      stopWithError(ErrorCode::parameterWrong);
    // -P ends the reading at once: later arguments are not looked at, even malformed ones, and the
    // combined output rules are not checked. Options in front of it have already been applied, so
    // they show in the printed values.
    if (letter == 'P') return fileNames;
  }
  // This has to wait for the end of the loop, because the rules depend on the number of inputs and
  // an option may stand behind the file names.
  checkOutputOptions(settings.output, fileNames.size());
  return fileNames;
}

LongOption findLongOption(const std::vector<std::string>& arguments) {
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    if (argument == endOfOptions) break;
    // The first request found wins, so "--version --help" prints the version. The test comes
    // before any value is skipped, and a --help standing as the value of --output is therefore
    // still taken as a request.
    if (const LongOption option = longOptionOf(argument); option != LongOption::none) return option;
    // "--" as the value of --output (a file named --) ends no options, as
    // the command line is read.
    if (takesValue(argument) && at + 1 < arguments.size() && arguments[at + 1] == endOfOptions)
      ++at;
  }
  return LongOption::none;
}

// The span points into a constant table with static lifetime, so the caller may keep it without
// copying.
std::span<const UsageLine> usageLines() {
  return usageTable;
}

void printUsage(platform::Console& console, Charset charset) {
  for (const UsageLine& line : usageTable)
    console.line(charset == Charset::utf8 ? line.utf8 : line.shiftJis);
}

void printDefaultValues(platform::Console& console, const DequantizeSettings& values) {
  using text::rightAligned;
  // Both numbers are set to width 4 so that the rows line up: max 3 and 50 percent give "       3
  // (  50 %)".
  const auto maxAndPercent = [](std::int64_t max, std::int64_t percent) {
    return "    " + rightAligned(max, 4) + "   (" + rightAligned(percent, 4) + " %)";
  };
  console.line();
  console.line("<Default dequantize value>");
  console.line();
  console.line("   Velocity   Max:" + maxAndPercent(values.velocityMax, values.velocityPercent));
  console.line("   Note       Max:" + maxAndPercent(values.noteMax, values.notePercent));
  // Without a maximum of its own the limit follows from each file's time base, and no file has
  // been read at this point, so the rule is printed in place of a number.
  if (values.deltaMax) {
    console.line("   Delta Time Max:" + maxAndPercent(*values.deltaMax, values.deltaPercent));
  } else {
    console.line("   Delta Time Max:TimeBase/8 (" + rightAligned(values.deltaPercent, 4) + " %)");
  }
  const std::optional<std::string>& excluded = values.excludedTracks.typed;
  console.line("   Dequantize track : " + (excluded ? "all but " + *excluded : "All tracks"));
  console.line();
}

// The defaults are put into the text here so that the help follows a change of the settings
// without being edited. The fixed blocks and the computed lines make one continuous text, so their
// order and indentation have to fit together.
void printHelp(platform::Console& console, const DequantizeSettings& defaults) {
  using text::intToText;
  const auto pair = [](std::int64_t max, std::int64_t percent) {
    return intToText(max) + ":" + intToText(percent);
  };
  for (std::string_view line : helpHead) console.line(line);
  console.line("  -Vmax:percent  velocity: spread by -max..max-1, for percent % of the note-ons");
  console.line("                 (default -V" +
               pair(defaults.velocityMax, defaults.velocityPercent) + ")");
  console.line("  -Nmax:percent  note: shift by up to max semitones, for percent % of the");
  console.line("                 note-ons (default -N" +
               pair(defaults.noteMax, defaults.notePercent) + ")");
  console.line("  -Dmax:percent  delta time: move by up to max ticks, for percent % of the");
  // An unset maximum is explained in words, since the actual number differs from file to file;
  // only the percentage can be printed.
  if (defaults.deltaMax) {
    console.line("                 note events (default -D" +
                 pair(*defaults.deltaMax, defaults.deltaPercent) + ")");
  } else {
    console.line("                 note events (default: TimeBase/8 ticks, or a sixteenth of a");
    console.line("                 second for a file timed in frames; " +
                 intToText(defaults.deltaPercent) + " %)");
  }
  const std::optional<std::string>& excluded = defaults.excludedTracks.typed;
  console.line("  -Tlist         tracks left alone, as in -T1,10,11 (default: " +
               (excluded ? "-T" + *excluded : std::string("none")) + ")");
  for (std::string_view line : helpOptions) console.line(line);
  console.line("  --variants=N   N results of each input, 1 to " + intToText(variantsLimit) +
               ", named NAME.1.mid");
  console.line("                 ... NAME.N.mid, each with a random sequence of its own");
  const std::optional<std::uint32_t>& variants = defaults.output.variants;
  // With no variants set the result keeps the input's name, which is a different case from a count
  // of 1, so the text is chosen by whether the value is present.
  console.line("                 (default: " +
               (variants ? intToText(*variants) + " results" : "one result, named as the input") +
               ")");
  for (std::string_view line : helpTail) console.line(line);
}

void printVersion(platform::Console& console) {
  console.line("hum " + std::string(versionText));
  console.line(report::licenceLine);
}

}  // namespace hum
