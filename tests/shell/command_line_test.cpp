#include "shell/command_line.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/console.h"
#include "report/report.h"
#include "support/memory_platform.h"
#include "vocabulary/stop.h"

namespace {

using hum::DequantizeSettings;
using Arguments = std::vector<std::string>;

// The six numbers of the settings in one comparable row; a delta maximum
// without a value (each file's default) shows as -1.
struct Numbers {
  std::int64_t velocityMax, velocityPercent, noteMax, notePercent, deltaMax, deltaPercent;
  bool operator==(const Numbers&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Numbers& n) {
  return out << "V" << n.velocityMax << ":" << n.velocityPercent << " N" << n.noteMax << ":"
             << n.notePercent << " D" << n.deltaMax << ":" << n.deltaPercent;
}

Numbers numbersOf(const DequantizeSettings& s) {
  return {s.velocityMax,
          s.velocityPercent,
          s.noteMax,
          s.notePercent,
          s.deltaMax ? std::int64_t{*s.deltaMax} : -1,
          s.deltaPercent};
}

std::string joined(const Arguments& arguments) {
  std::string all;
  for (const std::string& a : arguments) all += "[" + a + "]";
  return all;
}

struct Parsed {
  DequantizeSettings settings;
  std::vector<std::string> fileNames;
  std::string console;
};

Parsed parse(const Arguments& arguments) {
  hum::testing::StringConsole sink;
  hum::platform::Console console(sink);
  Parsed parsed;
  parsed.fileNames = hum::parseCommandLine(arguments, parsed.settings);
  console.flush();
  parsed.console = sink.text;
  return parsed;
}

TEST(CommandLine, DefaultsMatchTheUsageText) {
  const DequantizeSettings defaults;
  EXPECT_EQ(numbersOf(defaults), (Numbers{10, 70, 2, 1, -1, 50}));
  EXPECT_FALSE(defaults.excludedTracks.typed.has_value());
  EXPECT_TRUE(defaults.excludedTracks.numbers.empty());
  EXPECT_FALSE(defaults.showDefaults);
  EXPECT_FALSE(defaults.seed.has_value());
}

TEST(CommandLine, MaxPercentOptionsSetTheirPair) {
  const struct {
    Arguments arguments;
    Numbers expected;
  } cases[] = {
      {{}, {10, 70, 2, 1, -1, 50}},
      {{"-V3:50"}, {3, 50, 2, 1, -1, 50}},
      {{"-v3:50"}, {3, 50, 2, 1, -1, 50}},
      {{"-V300:200"}, {127, 100, 2, 1, -1, 50}},
      {{"-V127:100"}, {127, 100, 2, 1, -1, 50}},
      {{"-V20"}, {10, 20, 2, 1, -1, 50}},
      {{"-V3:"}, {3, 70, 2, 1, -1, 50}},
      {{"-V:"}, {10, 70, 2, 1, -1, 50}},
      {{"-V"}, {10, 70, 2, 1, -1, 50}},
      {{"-V-3"}, {10, 0, 2, 1, -1, 50}},
      {{"-V 1 2:5 0"}, {12, 50, 2, 1, -1, 50}},
      // Numbers are read in full and then limited, never cut to 16 bits.
      {{"-V-32768:5"}, {127, 5, 2, 1, -1, 50}},
      {{"-V$FFFF:100"}, {127, 100, 2, 1, -1, 50}},
      {{"-V70000:-70000"}, {127, 0, 2, 1, -1, 50}},
      {{"-V4294967295:$FFFFFFFF"}, {127, 100, 2, 1, -1, 50}},
      {{"-N$8000:5"}, {10, 70, 127, 5, -1, 50}},
      {{"-N-5:7"}, {10, 70, 5, 7, -1, 50}},
      {{"-n200"}, {10, 70, 2, 100, -1, 50}},
      {{"-N200:"}, {10, 70, 127, 1, -1, 50}},
      // Any -D turns the default -1 into 1, even when it sets no max.
      {{"-D15"}, {10, 70, 2, 1, 1, 15}},
      {{"-D:15"}, {10, 70, 2, 1, 1, 15}},
      {{"-D:"}, {10, 70, 2, 1, 1, 50}},
      {{"-D8:15"}, {10, 70, 2, 1, 8, 15}},
      {{"-d8:15"}, {10, 70, 2, 1, 8, 15}},
      // A -D max is taken as typed, up to 2^31-1 ticks.
      {{"-D1000:50"}, {10, 70, 2, 1, 1000, 50}},
      {{"-D32768:50"}, {10, 70, 2, 1, 32768, 50}},
      {{"-D40000:50"}, {10, 70, 2, 1, 40000, 50}},
      {{"-D70000:50"}, {10, 70, 2, 1, 70000, 50}},
      {{"-D-32768:50"}, {10, 70, 2, 1, 32768, 50}},
      {{"-D$7FFFFFFF:"}, {10, 70, 2, 1, 2147483647, 50}},
      {{"-D-2147483647:"}, {10, 70, 2, 1, 2147483647, 50}},
      {{"-D9:", "-D:3"}, {10, 70, 2, 1, 9, 3}},
      // Without a ":" the whole text is the percentage.
      {{"-D-32768"}, {10, 70, 2, 1, 1, 0}},
      {{"-V5", "-V:9"}, {10, 9, 2, 1, -1, 50}},
      {{"-V1:2", "-N3:4", "-D5:6"}, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse(c.arguments);
    EXPECT_EQ(numbersOf(parsed.settings), c.expected) << joined(c.arguments);
    EXPECT_TRUE(parsed.fileNames.empty()) << joined(c.arguments);
    EXPECT_EQ(parsed.console, "") << joined(c.arguments);
  }
}

TEST(CommandLine, TracksOptionKeepsItsTextAndReadsItsNumbers) {
  using Tracks = std::set<std::uint16_t>;
  const struct {
    Arguments arguments;
    std::string typed;
    Tracks numbers;
  } cases[] = {
      {{"-T1,10,11"}, "1,10,11", {1, 10, 11}},
      {{"-t1"}, "1", {1}},
      {{"-T"}, "", {}},
      {{"-T2", "-T5"}, "5", {5}},
      {{"-T002, 10 ,\t011,,"}, "002, 10 ,\t011,,", {2, 10, 11}},
      {{"-T,3,,3,"}, ",3,,3,", {3}},
      {{"-T 65535 "}, " 65535 ", {65535}},
      {{"-T00000000000000000001"}, "00000000000000000001", {1}},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse(c.arguments);
    EXPECT_EQ(parsed.settings.excludedTracks.typed, c.typed) << joined(c.arguments);
    EXPECT_EQ(parsed.settings.excludedTracks.numbers, c.numbers) << joined(c.arguments);
    EXPECT_EQ(numbersOf(parsed.settings), numbersOf(DequantizeSettings{}));
  }
}

// Option texts are never cut at 255 bytes.
TEST(CommandLine, LongOptionTextsAreReadWhole) {
  std::string tracks;
  for (int i = 1; i <= 100; ++i) tracks += std::to_string(i) + ",";
  const Parsed parsed = parse({"-T" + tracks});
  EXPECT_EQ(parsed.settings.excludedTracks.typed, tracks);
  EXPECT_EQ(parsed.settings.excludedTracks.numbers.size(), 100u);
  EXPECT_EQ(parse({"-V" + std::string(300, '0') + "3:" + std::string(300, ' ') + "40"})
                .settings.velocityMax,
            3);
  const std::string name(400, 'n');
  EXPECT_EQ(parse({name}).fileNames, std::vector<std::string>{name});
}

TEST(CommandLine, FileNamesAreKeptInOrderWithOptionsAnywhere) {
  const Parsed parsed = parse({"a.mid", "-V5", "B.Mid", "dir/c", "-T3"});
  EXPECT_EQ(parsed.fileNames, (std::vector<std::string>{"a.mid", "B.Mid", "dir/c"}));
  EXPECT_EQ(parsed.settings.velocityPercent, 5);
  EXPECT_EQ(parsed.settings.excludedTracks.numbers, std::set<std::uint16_t>{3});
  EXPECT_FALSE(parsed.settings.showDefaults);
}

TEST(CommandLine, ShowDefaultsEndsTheReading) {
  const struct {
    Arguments arguments;
    std::vector<std::string> fileNames;
  } cases[] = {
      {{"-P"}, {}},      {{"-p"}, {}},       {{"-P", "-X"}, {}},
      {{"-P", "-"}, {}}, {{"-P", "--"}, {}}, {{"song", "-P", "other"}, {"song"}},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse(c.arguments);
    EXPECT_TRUE(parsed.settings.showDefaults) << joined(c.arguments);
    EXPECT_EQ(parsed.fileNames, c.fileNames) << joined(c.arguments);
    EXPECT_EQ(parsed.console, "") << joined(c.arguments);
  }
  // Options behind -P are never read.
  EXPECT_EQ(parse({"-V5:20", "-P", "-V7:30"}).settings.velocityPercent, 20);
}

TEST(CommandLine, SeedOptionTakesAnUnsigned32BitDecimal) {
  EXPECT_EQ(parse({"-S0"}).settings.seed, std::optional<std::uint32_t>{0u});
  EXPECT_EQ(parse({"-S4294967295"}).settings.seed, std::optional<std::uint32_t>{4294967295u});
  EXPECT_EQ(parse({"-s7"}).settings.seed, std::optional<std::uint32_t>{7u});
  EXPECT_EQ(parse({"-S1", "-S2"}).settings.seed, std::optional<std::uint32_t>{2u});
  const Parsed parsed = parse({"-S7", "song"});
  EXPECT_EQ(numbersOf(parsed.settings), numbersOf(DequantizeSettings{}));
  EXPECT_EQ(parsed.fileNames, std::vector<std::string>{"song"});
}

// Every argument after "--" is a file name, whatever it looks like; "--"
// itself is none, and a second "--" is one.
TEST(CommandLine, DoubleDashEndsTheOptions) {
  const struct {
    Arguments arguments;
    std::vector<std::string> fileNames;
  } cases[] = {
      {{"--"}, {}},
      {{"--", "-piano.mid"}, {"-piano.mid"}},
      {{"-V5", "--", "-P", "-X", "-", "--", "--help", "a.mid"},
       {"-P", "-X", "-", "--", "--help", "a.mid"}},
      {{"a.mid", "--", "-b.mid"}, {"a.mid", "-b.mid"}},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse(c.arguments);
    EXPECT_EQ(parsed.fileNames, c.fileNames) << joined(c.arguments);
    EXPECT_FALSE(parsed.settings.showDefaults) << joined(c.arguments);
    EXPECT_EQ(parsed.console, "") << joined(c.arguments);
  }
  EXPECT_EQ(parse({"-V5", "--", "-V9"}).settings.velocityPercent, 5);
}

// A wrong argument stops the run with error 20 at that argument: the line is
// printed and the arguments behind it are not read. An option is wrong when
// its letter is unknown or the text behind it is not one the letter takes,
// so a file name that begins with "-" is never read as an option.
TEST(CommandLine, WrongArgumentStopsWithError20) {
  const Arguments cases[] = {
      {"-X"},
      {"-x"},
      {"-"},
      {"-X", "-P"},
      {"--V"},
      {"-1"},
      {"-S"},
      {"-S4294967296"},
      {"-S-1"},
      {"-S1x"},
      {"-S 1"},
      {"song", "-Q"},
      {"-V5", "-X", "-V9:99"},
      // File names read as options.
      {"-piano.mid"},
      {"-drums.mid"},
      {"-Piano.mid", "-V9:99"},
      {"-noise.mid"},
      {"-velocity.mid"},
      {"-tracks.mid"},
      {"-song.mid"},
      {"-h.mid"},
      // -P takes no text.
      {"-Pjunk"},
      {"-P "},
      // A part of max:percent that is there must be a number.
      {"-Vabc"},
      {"-Vabc:"},
      {"-V:abc"},
      {"-V3:50:7"},
      {"-V :5"},
      {"-N5x"},
      {"-D$:1"},
      {"-D1.5:1"},
      // Beyond 2^32-1 as typed, or a -D max beyond 2^31-1.
      {"-V4294967296:1"},
      {"-N:-4294967296"},
      {"-D2147483648:1"},
      {"-D-2147483648:1"},
      {"-D$100000000"},
      // -T entries are empty or track numbers 1 to 65535.
      {"-T1,x"},
      {"-T+4"},
      {"-T5 5"},
      {"-T0"},
      {"-T65536"},
      {"-T0x7"},
  };
  for (const Arguments& arguments : cases) {
    hum::testing::StringConsole sink;
    hum::platform::Console console(sink);
    DequantizeSettings settings;
    try {
      hum::parseCommandLine(arguments, settings);
      ADD_FAILURE() << joined(arguments) << " did not stop";
    } catch (const hum::Failure& stopped) {
      hum::report::ConsoleReport(console).failure(stopped);
      EXPECT_EQ(stopped.exitStatus(), 20) << joined(arguments);
    }
    EXPECT_EQ(sink.text, "#Error20:Parameter is wrong.\n") << joined(arguments);
    EXPECT_FALSE(settings.showDefaults) << joined(arguments);
    EXPECT_NE(settings.velocityPercent, 99) << joined(arguments);
  }
}

TEST(ParseMaxPercent, SplitsAtTheFirstColonAndReadsEachPartThatIsThere) {
  using Number = std::optional<std::int64_t>;
  const struct {
    std::string_view text;
    bool read;
    Number max, percent;
  } cases[] = {
      {"", true, {}, {}},
      {":", true, {}, {}},
      {"20", true, {}, 20},
      {"3:", true, 3, {}},
      {":15", true, {}, 15},
      {"-7:-7", true, -7, -7},
      {"$FFFF:101", true, 65535, 101},
      {"-32768:", true, -32768, {}},
      {" 1 2 : 3 ", true, 12, 3},
      {"x", false, {}, {}},
      {"x:", false, {}, {}},
      {"1:2:3", false, {}, {}},
      {" :1", false, {}, {}},
  };
  for (const auto& c : cases) {
    const std::optional<hum::MaxPercent> pair = hum::parseMaxPercent(c.text);
    ASSERT_EQ(pair.has_value(), c.read) << '"' << c.text << '"';
    if (!pair) continue;
    EXPECT_EQ(pair->max, c.max) << '"' << c.text << '"';
    EXPECT_EQ(pair->percent, c.percent) << '"' << c.text << '"';
  }
}

// Shift-JIS to UTF-8 by the C library's own converter, which knows nothing
// of hum's tables; empty when it cannot convert.
std::optional<std::string> shiftJisToUtf8(std::string_view text) {
  const iconv_t converter = ::iconv_open("UTF-8", "SHIFT_JIS");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in(text), out(text.size() * 2 + 1, '\0');
  char* from = in.data();
  char* to = out.data();
  std::size_t fromLeft = in.size(), toLeft = out.size();
  const std::size_t done = ::iconv(converter, &from, &fromLeft, &to, &toLeft);
  ::iconv_close(converter);
  if (done == static_cast<std::size_t>(-1) || fromLeft != 0) return std::nullopt;
  out.resize(out.size() - toLeft);
  return out;
}

// Screen columns of UTF-8 text: 1 for ASCII, 2 for every character of the
// CJK and full-width blocks (all that the usage text holds besides ASCII).
// -1 for a byte sequence that is not UTF-8 or any other character.
int columnsOf(std::string_view text) {
  int columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++columns;
      ++i;
      continue;
    }
    if ((lead & 0xF0) != 0xE0 || i + 2 >= text.size()) return -1;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    const auto third = static_cast<unsigned char>(text[i + 2]);
    if ((second & 0xC0) != 0x80 || (third & 0xC0) != 0x80) return -1;
    const unsigned code = (lead & 0x0Fu) << 12 | (second & 0x3Fu) << 6 | (third & 0x3Fu);
    const bool wide = (code >= 0x3000 && code <= 0x9FFF) || (code >= 0xFF01 && code <= 0xFF60);
    if (!wide) return -1;
    columns += 2;
    i += 3;
  }
  return columns;
}

// The UTF-8 usage text is the Shift-JIS one converted, line by line, and
// takes as many screen columns as the Shift-JIS line has bytes (one byte a
// half-width column there), so every column lines up as it always did.
TEST(UsageText, UTF8LinesAreTheShiftJisLinesConverted) {
  const auto lines = hum::usageLines();
  ASSERT_EQ(lines.size(), 18u);
  for (const hum::UsageLine& line : lines) {
    const std::optional<std::string> converted = shiftJisToUtf8(line.shiftJis);
    ASSERT_TRUE(converted.has_value()) << "no Shift-JIS converter in the C library";
    EXPECT_EQ(line.utf8, *converted);
    EXPECT_EQ(columnsOf(line.utf8), static_cast<int>(line.shiftJis.size())) << line.utf8;
  }
  EXPECT_EQ(lines[1].utf8, "\xe6\xa9\x9f\xe8\x83\xbd:");  // 機能:
}

TEST(UsageText, PrintsTheLinesOfTheCharsetAsked) {
  for (const hum::Charset charset : {hum::Charset::shiftJis, hum::Charset::utf8}) {
    hum::testing::StringConsole sink;
    hum::platform::Console console(sink);
    hum::printUsage(console, charset);
    console.flush();
    std::string expected;
    for (const hum::UsageLine& line : hum::usageLines())
      expected += std::string(charset == hum::Charset::utf8 ? line.utf8 : line.shiftJis) + "\n";
    EXPECT_EQ(sink.text, expected);
  }
}

// Only the exact words (and -h for --help) count, wherever they stand in
// front of "--"; the first one wins.
TEST(CommandLine, LongOptionsAreWholeArgumentsAnywhere) {
  using hum::LongOption;
  const struct {
    Arguments arguments;
    LongOption found;
  } cases[] = {
      {{}, LongOption::none},
      {{"--help"}, LongOption::help},
      {{"--version"}, LongOption::version},
      {{"-X", "song.mid", "--help"}, LongOption::help},
      {{"-P", "--version", "--help"}, LongOption::version},
      {{"--HELP", "--help=1", "-help", "--vers", "--version ", "-hx"}, LongOption::none},
      {{"-h"}, LongOption::help},
      {{"-H"}, LongOption::help},
      {{"-X", "song.mid", "-h", "--version"}, LongOption::help},
      // Behind "--" they are file names.
      {{"--", "--help", "-h"}, LongOption::none},
      {{"-V5", "--version", "--", "--help"}, LongOption::version},
      // "--" as the value of an option that takes one is a file name.
      {{"--output", "--", "--help", "song.mid"}, LongOption::help},
      {{"--output-dir", "--", "--version"}, LongOption::version},
      {{"--output=--", "--", "--help"}, LongOption::none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hum::findLongOption(c.arguments), c.found) << joined(c.arguments);
}

// The console goes to standard error where the result goes to standard
// output: the last --output names the result, as the command line is read.
// The help and the version go to standard output, and so do the default
// values, unless an option in front of -P stops the run (with error 20).
TEST(CommandLine, TheConsoleLeavesStandardOutputToAResultThere) {
  const struct {
    Arguments arguments;
    bool toStandardError;
  } cases[] = {
      {{"--output=-", "song.mid"}, true},
      {{"--output", "-", "song.mid"}, true},
      {{"--output=-", "--output=r.mid", "song.mid"}, false},
      {{"--output=r.mid", "--output", "-", "song.mid"}, true},
      {{"--output-dir", "-", "song.mid"}, false},
      {{"--output=-", "-P"}, false},
      {{"--output=-", "-V5", "-p", "song.mid"}, false},
      {{"--output=-", "-Vx", "-P", "song.mid"}, true},
      {{"--output=-", "-Vx", "--help"}, false},
      {{"--output=-", "-h", "song.mid"}, false},
      {{"--output=-", "--", "-P"}, true},
      // An empty --output names no result (error 20).
      {{"--output=-", "--output=", "song.mid"}, true},
      {{"--output=-", "--output", "", "song.mid"}, true},
      {{"--output=-", "--output=", "-P"}, true},
      // --help as the value of --output is the help, as findLongOption finds.
      {{"--output", "--help", "--output=-", "song.mid"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hum::consoleChoiceOf(c.arguments).toStandardError, c.toStandardError)
        << joined(c.arguments);
}

}  // namespace

namespace {

std::string defaultBlock(const DequantizeSettings& values) {
  hum::testing::StringConsole sink;
  hum::platform::Console console(sink);
  hum::printDefaultValues(console, values);
  console.flush();
  return sink.text;
}

// The block shows the settings it is given: the defaults print the fixed
// block, and a changed default would print its new value.
TEST(DefaultValues, AreThoseOfTheSettingsGiven) {
  EXPECT_EQ(defaultBlock(DequantizeSettings{}),
            "\n<Default dequantize value>\n\n"
            "   Velocity   Max:      10   (  70 %)\n"
            "   Note       Max:       2   (   1 %)\n"
            "   Delta Time Max:TimeBase/8 (  50 %)\n"
            "   Dequantize track : All tracks\n\n");
  DequantizeSettings changed;
  changed.velocityMax = 12;
  changed.notePercent = 3;
  changed.deltaMax = 40;
  changed.deltaPercent = 25;
  const std::string block = defaultBlock(changed);
  EXPECT_NE(block.find("   Velocity   Max:      12   (  70 %)\n"), std::string::npos) << block;
  EXPECT_NE(block.find("   Note       Max:       2   (   3 %)\n"), std::string::npos) << block;
  EXPECT_NE(block.find("   Delta Time Max:      40   (  25 %)\n"), std::string::npos) << block;
}

}  // namespace

namespace {

std::string helpFor(const DequantizeSettings& defaults) {
  hum::testing::StringConsole sink;
  hum::platform::Console console(sink);
  hum::printHelp(console, defaults);
  console.flush();
  return sink.text;
}

// The help shows the defaults of the settings it is given, as -P does: a
// changed default changes the help with it.
TEST(HelpText, ShowsTheDefaultsOfTheSettingsGiven) {
  const std::string standard = helpFor(DequantizeSettings{});
  for (const char* line :
       {"                 (default -V10:70)\n", "                 note-ons (default -N2:1)\n",
        "                 second for a file timed in frames; 50 %)\n",
        "as in -T1,10,11 (default: none)\n"})
    EXPECT_NE(standard.find(line), std::string::npos) << line;
  DequantizeSettings changed;
  changed.velocityMax = 12;
  changed.notePercent = 3;
  changed.deltaMax = 40;
  changed.deltaPercent = 25;
  changed.excludedTracks.typed = "10";
  const std::string help = helpFor(changed);
  for (const char* line :
       {"                 (default -V12:70)\n", "                 note-ons (default -N2:3)\n",
        "                 note events (default -D40:25)\n", "as in -T1,10,11 (default: -T10)\n"})
    EXPECT_NE(help.find(line), std::string::npos) << line << help;
  EXPECT_EQ(help.find("TimeBase/8"), std::string::npos) << help;
}

// The version that --version prints is the one project() gives the build.
TEST(VersionText, IsTheProjectVersion) {
  std::ifstream cmakeLists(std::string(HUM_SOURCE_DIR) + "/CMakeLists.txt");
  const std::string all((std::istreambuf_iterator<char>(cmakeLists)),
                        std::istreambuf_iterator<char>());
  std::smatch found;
  ASSERT_TRUE(std::regex_search(all, found, std::regex(R"(project\(hum VERSION ([0-9.]+))")));
  hum::testing::StringConsole sink;
  hum::platform::Console console(sink);
  hum::printVersion(console);
  console.flush();
  EXPECT_EQ(sink.text.substr(0, sink.text.find('\n')), "hum " + found[1].str());
}

}  // namespace
