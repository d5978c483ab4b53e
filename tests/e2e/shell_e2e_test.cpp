// The command shell as the built binary shows it: the usage text (through a
// pipe and on a terminal), the help, the version and the default-value block
// byte for byte, the name rules, the existence test of the OLD file and the
// numbered stops of the file openings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/scratch.h"
#include "support/smf_builder.h"

namespace hum::testing {
namespace {

using Names = std::vector<std::string>;

const std::string banner(bannerText);

// Every path under the scratch directory, relative and sorted; directories
// end in "/".
Names tree(const ScratchDir& dir) {
  Names all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    std::string name = std::filesystem::relative(entry.path(), dir.path()).string();
    if (entry.is_directory() && !entry.is_symlink()) name += "/";
    all.push_back(name);
  }
  std::sort(all.begin(), all.end());
  return all;
}

// One track with only its end, one beat in: the result gains the signature.
Bytes smallSong() {
  return smfFile(0, 480, {endOfTrack(480)});
}

bool hasSignature(const Bytes& bytes) {
  const std::string all(bytes.begin(), bytes.end());
  return all.find("Dequantized by HUM ver0.75") != std::string::npos;
}

std::string joined(const std::vector<std::string>& arguments) {
  std::string all;
  for (const std::string& a : arguments) all += "[" + a + "]";
  return all;
}

// Runs hum as an unprivileged user when the tests run as root, so that file
// permissions count; nothing when that user cannot be had.
std::optional<RunOutput> runWithoutPrivileges(const ScratchDir& dir,
                                              const std::vector<std::string>& arguments) {
  if (::geteuid() != 0) return dir.run(arguments);
  // The user must be able to create the result in the directory.
  if (::chmod(dir.path().c_str(), 0777) != 0) return std::nullopt;
  RunOutput run =
      dir.run(arguments, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  if (run.status == 127) return std::nullopt;
  return run;
}

// The usage text in Shift-JIS, each line with its byte count (the line end
// not counted).
const struct {
  std::size_t bytes;
  std::string_view text;
} shiftJisUsage[] = {
    // (empty line)
    {0, ""},
    // 機能:
    {5, "\x8B@\x94\x5C:"},
    // 標準ＭＩＤＩファイルの反量子化（逆クオンタイズ）
    {51,
     "   "
     "\x95W\x8F\x80\x82l\x82h\x82\x63\x82h\x83t\x83@"
     "\x83\x43\x83\x8B\x82\xCC\x94\xBD\x97\xCA\x8Eq\x89\xBB\x81i\x8Bt\x83N\x83I\x83\x93\x83^"
     "\x83\x43\x83Y\x81j"},
    // (empty line)
    {0, ""},
    // 使用方法:hum [option] [filename]
    {32, "\x8Eg\x97p\x95\xFB\x96@:hum [option] [filename]"},
    // ここに option : -Vmax:% ... Velocity dequantize factor
    {57, "   \x82\xB1\x82\xB1\x82\xC9 option : -Vmax:% ... Velocity dequantize factor"},
    // -Nmax:% ... Note dequantize factor
    {53, "                   -Nmax:% ... Note dequantize factor"},
    // -Dmax:% ... Delta Time dequantize factor
    {59, "                   -Dmax:% ... Delta Time dequantize factor"},
    // max で最大値、%で感度を指定する。（正の整数）
    {72,
     " \x81@\x81@\x81@\x81@                  max "
     "\x82\xC5\x8D\xC5\x91\xE5\x92l\x81\x41%"
     "\x82\xC5\x8A\xB4\x93x\x82\xF0\x8Ew\x92\xE8\x82\xB7\x82\xE9\x81\x42\x81i\x90\xB3\x82\xCC\x90"
     "\xAE\x90\x94\x81j"},
    // 例： -V3:50 -D15 など
    {48, "                           \x97\xE1\x81\x46 -V3:50 -D15 \x82\xC8\x82\xC7"},
    // -Ttrack ... 非処理トラック指定（コンマで区切り複数指定可）
    {77,
     "                   -Ttrack ... "
     "\x94\xF1\x8F\x88\x97\x9D\x83g\x83\x89\x83\x62\x83N\x8Ew\x92\xE8\x81i\x83R\x83\x93\x83}"
     "\x82\xC5\x8B\xE6\x90\xD8\x82\xE8\x95\xA1\x90\x94\x8Ew\x92\xE8\x89\xC2\x81j"},
    // 例： -T1,10,11
    {41, "                           \x97\xE1\x81\x46 -T1,10,11"},
    // -P ........ Default Valueの表示。
    {52, "                   -P ........ Default Value\x82\xCC\x95\x5C\x8E\xA6\x81\x42"},
    // filename:標準ＭＩＤＩファイル（FORMAT 0 or 1）を指定
    {62,
     "          "
     "filename:\x95W\x8F\x80\x82l\x82h\x82\x63\x82h\x83t\x83@\x83\x43\x83\x8B\x81iFORMAT 0 or "
     "1\x81j\x82\xF0\x8Ew\x92\xE8"},
    // 拡張子は *.MID とする。（拡張子省略可）
    {58,
     "                   \x8Ag\x92\xA3\x8Eq\x82\xCD *.MID "
     "\x82\xC6\x82\xB7\x82\xE9\x81\x42\x81i\x8Ag\x92\xA3\x8Eq\x8F\xC8\x97\xAA\x89\xC2\x81j"},
    // (empty line)
    {0, ""},
    // 処理後、元ファイルは *.OLD にリネームされる。
    {45,
     "\x8F\x88\x97\x9D\x8C\xE3\x81\x41\x8C\xB3\x83t\x83@\x83\x43\x83\x8B\x82\xCD *.OLD "
     "\x82\xC9\x83\x8A\x83l\x81[\x83\x80\x82\xB3\x82\xEA\x82\xE9\x81\x42"},
    // (empty line)
    {0, ""},
};

// The same text in UTF-8, as a terminal of a UTF-8 locale shows it.
const std::u8string_view utf8Usage[] = {
    u8"",
    u8"機能:",
    u8"   標準ＭＩＤＩファイルの反量子化（逆クオンタイズ）",
    u8"",
    u8"使用方法:hum [option] [filename]",
    u8"   ここに option : -Vmax:% ... Velocity dequantize factor",
    u8"                   -Nmax:% ... Note dequantize factor",
    u8"                   -Dmax:% ... Delta Time dequantize factor",
    // Four ideographic spaces (U+3000) after the first blank.
    u8" \u3000\u3000\u3000\u3000                  max で最大値、%で感度を指定する。（正の整数）",
    u8"                           例： -V3:50 -D15 など",
    u8"                   -Ttrack ... 非処理トラック指定（コンマで区切り複数指定可）",
    u8"                           例： -T1,10,11",
    u8"                   -P ........ Default Valueの表示。",
    u8"          filename:標準ＭＩＤＩファイル（FORMAT 0 or 1）を指定",
    u8"                   拡張子は *.MID とする。（拡張子省略可）",
    u8"",
    u8"処理後、元ファイルは *.OLD にリネームされる。",
    u8"",
};

std::string shiftJisText() {
  std::string all;
  for (const auto& line : shiftJisUsage) all += std::string(line.text) + "\n";
  return all;
}

std::string utf8Text() {
  std::string all;
  for (const std::u8string_view line : utf8Usage)
    all += std::string(reinterpret_cast<const char*>(line.data()), line.size()) + "\n";
  return all;
}

TEST(ShellE2e, NoFileNameShowsBannerAndUsageText) {
  for (const auto& line : shiftJisUsage) EXPECT_EQ(line.text.size(), line.bytes) << line.text;
  const std::string expected = banner + shiftJisText();
  // Options alone name no file either.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"-V5"}, {"-D8:15", "-T1"}, {"--"}, {"-V5", "--"}}) {
    ScratchDir dir;
    const RunOutput run = dir.run(arguments);
    EXPECT_EQ(run.status, 0) << joined(arguments);
    EXPECT_EQ(run.out, expected) << joined(arguments);
    EXPECT_TRUE(tree(dir).empty()) << joined(arguments);
  }
}

// On a terminal whose locale (LC_ALL, else LC_CTYPE, else LANG) is UTF-8
// the usage text comes in UTF-8; a pipe, the C locale or a locale that does
// not exist get the Shift-JIS bytes. C.UTF-8 is built into the C library.
TEST(ShellE2e, UsageTextIsUtf8OnAUtf8Terminal) {
  const struct {
    bool terminal;
    std::vector<std::string> environment;
    bool utf8;
  } cases[] = {
      {true, {"LANG=C.UTF-8"}, true},
      {false, {"LANG=C.UTF-8"}, false},
      {true, {"LC_ALL=C", "LANG=C.UTF-8"}, false},
      {true, {"LC_CTYPE=C.UTF-8", "LANG=C"}, true},
      {true, {"LC_ALL=C.utf8", "LC_CTYPE=C"}, true},
      {true, {}, false},
      {true, {"LANG=xx_NOWHERE.UTF-8"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> prefix = {"env", "-i"};
    prefix.insert(prefix.end(), c.environment.begin(), c.environment.end());
    ScratchDir dir;
    const RunOutput run = c.terminal ? dir.runOnTerminal({}, prefix) : dir.run({}, prefix);
    const std::string label = (c.terminal ? "terminal " : "pipe ") + joined(c.environment);
    EXPECT_EQ(run.status, 0) << label;
    EXPECT_EQ(run.out, banner + (c.utf8 ? utf8Text() : shiftJisText())) << label;
  }
}

TEST(ShellE2e, ShowDefaultsPrintsTheFixedBlock) {
  const std::string expected = banner +
                               "\n"
                               "<Default dequantize value>\n"
                               "\n"
                               "   Velocity   Max:      10   (  70 %)\n"
                               "   Note       Max:       2   (   1 %)\n"
                               "   Delta Time Max:TimeBase/8 (  50 %)\n"
                               "   Dequantize track : All tracks\n"
                               "\n";
  const std::vector<std::string> cases[] = {
      {"-P"},
      {"-p"},
      {"-V5:20", "-P"},
      {"-P", "-X"},
      {"song.mid", "-P"},
      {"song.txt", "-P"},
      {"--output=-", "-P"},
  };
  for (const auto& arguments : cases) {
    ScratchDir dir;
    dir.write("song.mid", smallSong());
    const RunOutput run = dir.run(arguments);
    EXPECT_EQ(run.status, 0) << joined(arguments);
    EXPECT_EQ(run.out, expected) << joined(arguments);
    EXPECT_EQ(tree(dir), Names{"song.mid"}) << joined(arguments);
    EXPECT_EQ(dir.read("song.mid"), smallSong()) << joined(arguments);
  }
}

const std::string helpText =
    "Usage: hum [options] [--] file...\n"
    "       hum -P | -h | --help | --version\n"
    "\n"
    "Dequantizes (\"humanizes\") Standard MIDI Files of format 0 or 1: note events\n"
    "move a few ticks earlier or later, note-on velocities spread and, rarely, a\n"
    "note moves a semitone or two. Each file is replaced by its result, unless\n"
    "--output or --output-dir writes it elsewhere.\n"
    "\n"
    "Options (letters in either case; either part of max:percent may be left out):\n"
    "  -Vmax:percent  velocity: spread by -max..max-1, for percent % of the note-ons\n"
    "                 (default -V10:70)\n"
    "  -Nmax:percent  note: shift by up to max semitones, for percent % of the\n"
    "                 note-ons (default -N2:1)\n"
    "  -Dmax:percent  delta time: move by up to max ticks, for percent % of the\n"
    "                 note events (default: TimeBase/8 ticks, or a sixteenth of a\n"
    "                 second for a file timed in frames; 50 %)\n"
    "  -Tlist         tracks left alone, as in -T1,10,11 (default: none)\n"
    "  -P             print the default values and stop\n"
    "  -Sseed         seed the random source, 0 to 4294967295 (default: the clock)\n"
    "  -h, --help     print this help and stop\n"
    "  --version      print the version and stop\n"
    "  --             end of the options: every later argument is a file name\n"
    "\n"
    "Where results go (default: each file is replaced by its result):\n"
    "  --output=FILE  the one input's result goes to FILE (also --output FILE);\n"
    "                 the input is not touched; FILE - is standard output, and\n"
    "                 the console then goes to standard error\n"
    "  --output-dir=DIR  each input's result goes to DIR, at the input's path\n"
    "                 without its leading / and its . parts, each .. taking\n"
    "                 away the part in front of it\n"
    "  --force        an existing result file is replaced (default: error 5)\n"
    "  -              as a file name: standard input, with --output\n"
    "  --variants=N   N results of each input, 1 to 9999, named NAME.1.mid\n"
    "                 ... NAME.N.mid, each with a random sequence of its own\n"
    "                 (default: one result, named as the input)\n"
    "  --keep-going   a file in error does not end the run; a summary at the end\n"
    "  --quiet        only warnings, error lines and the summary are printed\n"
    "  --dry-run      every check and the console text; no file written or renamed\n"
    "  --jobs=N       N files converted at once (1 to 256); each file then has a\n"
    "                 random sequence of its own, so any N gives the same results\n"
    "  --no-sync      the result is not synced to the disk before it takes its name\n"
    "\n"
    "Several files are converted in turn with the same options; a numbered error\n"
    "stops the run at the file where it happens (unless --keep-going). --help or\n"
    "--version anywhere among the arguments in front of -- prints its text, and\n"
    "nothing else is done.\n"
    "An argument in front of -- that begins with - and is not a well-formed option\n"
    "is error 20: name a file such as -piano.mid after --.\n"
    "\n"
    "Files, for an input NAME.mid (NAME: the file name up to its last dot):\n"
    "  NAME.HUM  the result while it is written; it then takes the input's name\n"
    "  NAME.OLD  the input, kept (hum refuses to start when it exists: error 21)\n"
    "  HUM.TMP   in the current directory, only for a result on standard output:\n"
    "            a track longer than 128 KiB waits there; deleted per file\n"
    "With --output or --output-dir, for a result FILE, the result is written\n"
    "as .FILE.hum-PID next to it and then takes the name FILE; in these modes,\n"
    "and with --jobs, each result has a random sequence of its own, from the\n"
    "seed and the input's name (see hum(1)).\n"
    "\n"
    "Exit status:\n"
    "  0      converted, or a text (usage, -P, --help, --version) was printed\n"
    "  1-25   a numbered error, named by the printed line #ErrorNN:message\n"
    "  other  a \"Runtime error\" line: the system's error number\n"
    "With --keep-going: 0 when every file converted, else the status of the\n"
    "first file that failed.\n"
    "\n"
    "Without a file name hum prints its usage text (Japanese).\n"
    "See hum(1).\n";

const std::string versionText =
    "hum 0.75\n"
    "Free software under the MIT License; no warranty.\n";

// --help (or -h) and --version, whole words anywhere on the line, print
// their text and nothing else (no banner), touch no file and end with
// status 0; the first of them wins.
TEST(ShellE2e, HelpAndVersionPrintTheirTextAlone) {
  const struct {
    std::vector<std::string> arguments;
    const std::string& out;
  } cases[] = {
      {{"--help"}, helpText},
      {{"--version"}, versionText},
      {{"-V5", "song.mid", "--help"}, helpText},
      {{"song.mid", "--version", "song.mid"}, versionText},
      {{"--help", "--version"}, helpText},
      {{"--version", "--help"}, versionText},
      {{"-X", "--help"}, helpText},
      {{"-P", "--version"}, versionText},
      {{"-h"}, helpText},
      {{"-H", "song.mid"}, helpText},
      {{"-V5", "-h", "--version"}, helpText},
      // Not the console of a conversion: standard output all the same.
      {{"--output=-", "--help"}, helpText},
      {{"--version", "--output", "-"}, versionText},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write("song.mid", smallSong());
    const RunOutput run = dir.run(c.arguments);
    EXPECT_EQ(run.status, 0) << joined(c.arguments);
    EXPECT_EQ(run.out, c.out) << joined(c.arguments);
    EXPECT_EQ(tree(dir), Names{"song.mid"}) << joined(c.arguments);
    EXPECT_EQ(dir.read("song.mid"), smallSong()) << joined(c.arguments);
  }
}

TEST(ShellE2e, NameRulesPickTheInputAndTheResultNames) {
  const struct {
    std::string typed;
    std::string inputFile;
    std::string oldFile;
    Names before;  // besides the input file; names ending in "/" are directories
    Names after;
    std::string workingDirectory;
  } cases[] = {
      {"song", "song.MID", "song.OLD", {}, {"song.MID", "song.OLD"}, ""},
      {"song.Mid", "song.Mid", "song.OLD", {}, {"song.Mid", "song.OLD"}, ""},
      {"SONG.MID", "SONG.MID", "SONG.OLD", {}, {"SONG.MID", "SONG.OLD"}, ""},
      {"a.b.mid", "a.b.mid", "a.b.OLD", {}, {"a.b.OLD", "a.b.mid"}, ""},
      // Two takes keep their originals apart.
      {"take.2.mid",
       "take.2.mid",
       "take.2.OLD",
       {"take.1.OLD"},
       {"take.1.OLD", "take.2.OLD", "take.2.mid"},
       ""},
      {".hidden.mid", ".hidden.mid", ".hidden.OLD", {}, {".hidden.OLD", ".hidden.mid"}, ""},
      {"../song.mid", "song.mid", "song.OLD", {"sub/"}, {"song.OLD", "song.mid", "sub/"}, "sub"},
      {"dir.v2/song",
       "dir.v2/song.MID",
       "dir.v2/song.OLD",
       {"dir.v2/"},
       {"dir.v2/", "dir.v2/song.MID", "dir.v2/song.OLD"},
       ""},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    for (const std::string& name : c.before) {
      if (name.back() == '/')
        std::filesystem::create_directory(dir.file(name));
      else
        dir.write(name, smallSong());
    }
    dir.write(c.inputFile, smallSong());
    std::vector<std::string> prefix;
    if (!c.workingDirectory.empty()) prefix = {"env", "-C", c.workingDirectory};
    const RunOutput run = dir.run({c.typed}, prefix);
    EXPECT_EQ(run.status, 0) << c.typed << "\n" << run.out;
    EXPECT_EQ(tree(dir), c.after) << c.typed;
    EXPECT_EQ(dir.read(c.oldFile), smallSong()) << c.typed;
    EXPECT_TRUE(hasSignature(dir.read(c.inputFile))) << c.typed;
  }
}

// Behind "--" every argument is a file name: one that begins with "-", or
// that reads like an option, is converted like any other.
TEST(ShellE2e, DoubleDashEndsTheOptions) {
  const struct {
    std::vector<std::string> arguments;
    Names inputs;
    Names after;
  } cases[] = {
      {{"-S1", "--", "-piano.mid", "song.mid"},
       {"-piano.mid", "song.mid"},
       {"-piano.OLD", "-piano.mid", "song.OLD", "song.mid"}},
      {{"--", "--help", "-P"},
       {"--help.MID", "-P.MID"},
       {"--help.MID", "--help.OLD", "-P.MID", "-P.OLD"}},
      {{"-V5", "--", "-"}, {"-.MID"}, {"-.MID", "-.OLD"}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    for (const std::string& name : c.inputs) dir.write(name, smallSong());
    const RunOutput run = dir.run(c.arguments);
    EXPECT_EQ(run.status, 0) << joined(c.arguments) << "\n" << run.out;
    EXPECT_EQ(tree(dir), c.after) << joined(c.arguments);
    for (const std::string& name : c.inputs) {
      EXPECT_TRUE(hasSignature(dir.read(name))) << name;
    }
  }
}

// Numbers of the options are read whole: what the setting can hold is taken
// as typed (a -D max beyond 16 bits), a -V or -N max beyond 127 is 127.
TEST(ShellE2e, OptionNumbersAreNeverCutTo16Bits) {
  const struct {
    std::string option;
    std::string line;
  } cases[] = {
      {"-D70000:50", "   Delta Time Max 70000 ( 50%)\n"},
      {"-D32768:50", "   Delta Time Max 32768 ( 50%)\n"},
      {"-V-32768:50", "   Velocity   Max 127 ( 50%)\n"},
      {"-V$FFFF:100", "   Velocity   Max 127 (100%)\n"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write("song.mid", smallSong());
    const RunOutput run = dir.run({"-S1", c.option, "song.mid"});
    EXPECT_EQ(run.status, 0) << c.option << "\n" << run.out;
    EXPECT_NE(run.out.find(c.line), std::string::npos) << c.option << "\n" << run.out;
  }
}

// What stops before the conversion prints the banner and one error line,
// and leaves the directory as it was.
TEST(ShellE2e, StopsBeforeTheConversionTouchNothing) {
  const struct {
    std::vector<std::string> arguments;
    Names before;  // files hold smallSong(); names ending in "/" are directories
    int status;
    std::string line;
  } cases[] = {
      {{"song.txt"}, {"song.txt"}, 17, "#Error17:File extention must be \"MID\"."},
      {{"song."}, {"song."}, 17, "#Error17:File extention must be \"MID\"."},
      {{"song.midi"}, {"song.midi"}, 17, "#Error17:File extention must be \"MID\"."},
      // The extension starts at the last dot: "1" here.
      {{"take.1"}, {"take.1"}, 17, "#Error17:File extention must be \"MID\"."},
      // The OLD test comes before the input is opened.
      {{"song.mid"}, {"song.OLD"}, 21, "#Error21:Old file already exist."},
      {{"song.mid"}, {"song.OLD", "song.mid"}, 21, "#Error21:Old file already exist."},
      {{"song.mid"}, {"song.OLD/", "song.mid"}, 21, "#Error21:Old file already exist."},
      {{"song.mid"}, {}, 2, "#Error02:File not found."},
      {{"song"}, {"song.mid"}, 2, "#Error02:File not found."},
      {{"nodir/song.mid"}, {}, 3, "#Error03:Path not found."},
      {{"a/b/song.mid"}, {"a/"}, 3, "#Error03:Path not found."},
      {{"file/song.mid"}, {"file"}, 3, "#Error03:Path not found."},
      {{"song.mid"}, {"song.mid/"}, 5, "#Error05:Access denied."},
      // The input is opened, but the result cannot be created.
      {{"song.mid"},
       {"song.HUM/", "song.mid"},
       5,
       "song.HUM: already exists; left as it is (hum makes it new)\n#Error05:Access denied."},
      {{"-X", "song.mid"}, {"song.mid"}, 20, "#Error20:Parameter is wrong."},
      {{"-"}, {}, 20, "#Error20:Parameter is wrong."},
      {{"song.mid", "-Q"}, {"song.mid"}, 20, "#Error20:Parameter is wrong."},
      // Only the two exact long words are known.
      {{"--foo"}, {}, 20, "#Error20:Parameter is wrong."},
      {{"--HELP"}, {}, 20, "#Error20:Parameter is wrong."},
      {{"--help=all"}, {}, 20, "#Error20:Parameter is wrong."},
      {{"--versio", "song.mid"}, {"song.mid"}, 20, "#Error20:Parameter is wrong."},
      // A file name that begins with "-" is no option: named without "--",
      // it stops the run before anything is touched.
      {{"-piano.mid"}, {"-piano.mid"}, 20, "#Error20:Parameter is wrong."},
      {{"song.mid", "-drums.mid"}, {"-drums.mid", "song.mid"}, 20, "#Error20:Parameter is wrong."},
      {{"-tracks.mid", "song.mid"},
       {"-tracks.mid", "song.mid"},
       20,
       "#Error20:Parameter is wrong."},
      {{"-Vabc", "song.mid"}, {"song.mid"}, 20, "#Error20:Parameter is wrong."},
      {{"-T1,x", "song.mid"}, {"song.mid"}, 20, "#Error20:Parameter is wrong."},
      {{"-D2147483648:50", "song.mid"}, {"song.mid"}, 20, "#Error20:Parameter is wrong."},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    for (const std::string& name : c.before) {
      if (name.back() == '/')
        std::filesystem::create_directory(dir.file(name));
      else
        dir.write(name, smallSong());
    }
    const RunOutput run = dir.run(c.arguments);
    EXPECT_EQ(run.status, c.status) << joined(c.arguments);
    EXPECT_EQ(run.out, banner + c.line + "\n") << joined(c.arguments);
    EXPECT_EQ(tree(dir), c.before) << joined(c.arguments);
    for (const std::string& name : c.before)
      if (name.back() != '/') {
        EXPECT_EQ(dir.read(name), smallSong()) << name;
      }
  }
}

TEST(ShellE2e, ReadOnlyInputIsRefusedWithError5) {
  ScratchDir dir;
  dir.write("song.mid", smallSong());
  ASSERT_EQ(::chmod(dir.file("song.mid").c_str(), 0644), 0);
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(dir.file("song.mid").c_str(), 0444), 0);
  }
  const std::optional<RunOutput> run = runWithoutPrivileges(dir, {"song.mid"});
  if (!run) GTEST_SKIP() << "cannot run as an unprivileged user (setpriv missing?)";
  EXPECT_EQ(run->status, 5) << run->out;
  EXPECT_EQ(run->out, banner + "#Error05:Access denied.\n");
  EXPECT_EQ(tree(dir), Names{"song.mid"});
}

// Whatever stands under the OLD name counts, even what could not be opened
// for writing: a read-only file or a dangling symbolic link.
TEST(ShellE2e, AnythingUnderTheOldNameStopsWithError21) {
  {
    ScratchDir dir;
    dir.write("song.mid", smallSong());
    std::filesystem::create_symlink("nowhere", dir.file("song.OLD"));
    const RunOutput run = dir.run({"song.mid"});
    EXPECT_EQ(run.status, 21) << run.out;
    EXPECT_EQ(run.out, banner + "#Error21:Old file already exist.\n");
    EXPECT_EQ(tree(dir), (Names{"song.OLD", "song.mid"}));
  }
  {
    ScratchDir dir;
    dir.write("song.mid", smallSong());
    dir.write("song.OLD", hex("4F 4C 44"));
    ASSERT_EQ(::chmod(dir.file("song.OLD").c_str(), 0444), 0);
    // The input must be writable by whoever runs hum.
    ASSERT_EQ(::chmod(dir.file("song.mid").c_str(), 0666), 0);
    const std::optional<RunOutput> run = runWithoutPrivileges(dir, {"song.mid"});
    if (!run) GTEST_SKIP() << "cannot run as an unprivileged user (setpriv missing?)";
    EXPECT_EQ(run->status, 21) << run->out;
    EXPECT_EQ(run->out, banner + "#Error21:Old file already exist.\n");
    EXPECT_EQ(tree(dir), (Names{"song.OLD", "song.mid"}));
    EXPECT_EQ(dir.read("song.OLD"), hex("4F 4C 44"));
  }
}

}  // namespace
}  // namespace hum::testing
