#include "shell/command_line.h"

#include <algorithm>

#include "shell/stop.h"
#include "text/text.h"

namespace hum {

namespace {

// The usage text in Shift-JIS, one line an entry, written as escapes so
// that the bytes do not depend on how the source file is read.
constexpr std::string_view usageLines[] = {
    // (empty line)
    "",
    // 機能:
    "\x8b\x40\x94\x5c:",
    // 標準ＭＩＤＩファイルの反量子化（逆クオンタイズ）
    "   "
    "\x95\x57\x8f\x80\x82\x6c\x82\x68\x82\x63\x82\x68\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x94"
    "\xbd\x97\xca\x8e\x71\x89\xbb\x81\x69\x8b\x74\x83\x4e\x83\x49\x83\x93\x83\x5e\x83\x43\x83\x59"
    "\x81\x6a",
    // (empty line)
    "",
    // 使用方法:hum [option] [filename]
    "\x8e\x67\x97\x70\x95\xfb\x96\x40:hum [option] [filename]",
    // ここに option : -Vmax:% ... Velocity dequantize factor
    "   \x82\xb1\x82\xb1\x82\xc9 option : -Vmax:% ... Velocity dequantize factor",
    // -Nmax:% ... Note dequantize factor
    "                   -Nmax:% ... Note dequantize factor",
    // -Dmax:% ... Delta Time dequantize factor
    "                   -Dmax:% ... Delta Time dequantize factor",
    // max で最大値、%で感度を指定する。（正の整数）
    " \x81\x40\x81\x40\x81\x40\x81\x40                  max "
    "\x82\xc5\x8d\xc5\x91\xe5\x92\x6c\x81\x41%"
    "\x82\xc5\x8a\xb4\x93\x78\x82\xf0\x8e\x77\x92\xe8\x82\xb7\x82\xe9\x81\x42\x81\x69\x90\xb3\x82"
    "\xcc\x90\xae\x90\x94\x81\x6a",
    // 例： -V3:50 -D15 など
    "                           \x97\xe1\x81\x46 -V3:50 -D15 \x82\xc8\x82\xc7",
    // -Ttrack ... 非処理トラック指定（コンマで区切り複数指定可）
    "                   -Ttrack ... "
    "\x94\xf1\x8f\x88\x97\x9d\x83\x67\x83\x89\x83\x62\x83\x4e\x8e\x77\x92\xe8\x81\x69\x83\x52\x83"
    "\x93\x83\x7d\x82\xc5\x8b\xe6\x90\xd8\x82\xe8\x95\xa1\x90\x94\x8e\x77\x92\xe8\x89\xc2\x81\x6a",
    // 例： -T1,10,11
    "                           \x97\xe1\x81\x46 -T1,10,11",
    // -P ........ Default Valueの表示。
    "                   -P ........ Default Value\x82\xcc\x95\x5c\x8e\xa6\x81\x42",
    // filename:標準ＭＩＤＩファイル（FORMAT 0 or 1）を指定
    "          "
    "filename:"
    "\x95\x57\x8f\x80\x82\x6c\x82\x68\x82\x63\x82\x68\x83\x74\x83\x40\x83\x43\x83\x8b\x81\x69"
    "FORMAT 0 or 1\x81\x6a\x82\xf0\x8e\x77\x92\xe8",
    // 拡張子は *.MID とする。（拡張子省略可）
    "                   \x8a\x67\x92\xa3\x8e\x71\x82\xcd *.MID "
    "\x82\xc6\x82\xb7\x82\xe9\x81\x42\x81\x69\x8a\x67\x92\xa3\x8e\x71\x8f\xc8\x97\xaa\x89\xc2\x81"
    "\x6a",
    // (empty line)
    "",
    // 処理後、元ファイルは *.OLD にリネームされる。
    "\x8f\x88\x97\x9d\x8c\xe3\x81\x41\x8c\xb3\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcd *.OLD "
    "\x82\xc9\x83\x8a\x83\x6c\x81\x5b\x83\x80\x82\xb3\x82\xea\x82\xe9\x81\x42",
    // (empty line)
    "",
};

std::int16_t limitedTo(std::int16_t value, std::int16_t low, std::int16_t high) {
  return std::clamp(value, low, high);
}

// -S<n>: n decimal digits, 0 to 4294967295.
bool parseSeed(std::string_view text, std::uint32_t& seed) {
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10u + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return false;
  }
  seed = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace

void parseMaxPercent(std::string_view text, std::int16_t& max, std::int16_t& percent) {
  const std::size_t colon = text.find(':');
  const std::string_view maxPart = colon == std::string_view::npos ? "" : text.substr(0, colon);
  const std::string_view percentPart =
      colon == std::string_view::npos ? text : text.substr(colon + 1);
  if (!maxPart.empty()) max = text::textToInt(maxPart);
  if (!percentPart.empty()) percent = text::textToInt(percentPart);
  if (max < 0)
    max =
        static_cast<std::int16_t>(static_cast<std::uint16_t>(0u - static_cast<std::uint16_t>(max)));
  percent = limitedTo(percent, 0, 100);
}

std::vector<std::string> parseCommandLine(const std::vector<std::string>& arguments,
                                          DequantizeSettings& settings,
                                          platform::Console& console) {
  std::vector<std::string> fileNames;
  for (const std::string& argument : arguments) {
    if (argument.empty() || argument.front() != '-') {
      fileNames.push_back(argument);
      continue;
    }
    if (argument.size() == 1) stopWithError(console, ErrorCode::parameterWrong);
    char letter = argument[1];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    const std::string_view rest = std::string_view(argument).substr(2);
    switch (letter) {
      case 'P':
        settings.showDefaults = true;
        return fileNames;
      case 'V':
        parseMaxPercent(rest, settings.velocityMax, settings.velocityPercent);
        break;
      case 'N':
        parseMaxPercent(rest, settings.noteMax, settings.notePercent);
        break;
      case 'D':
        parseMaxPercent(rest, settings.deltaMax, settings.deltaPercent);
        break;
      case 'T':
        // Built by appends: GCC 12 misreads the same text joined with
        // operator+ as an overlapping copy (-Wrestrict).
        settings.excludedTracks.assign(1, ',');
        settings.excludedTracks.append(rest);
        settings.excludedTracks.push_back(',');
        break;
      case 'S': {
        std::uint32_t seed = 0;
        if (!parseSeed(rest, seed)) stopWithError(console, ErrorCode::parameterWrong);
        settings.seed = seed;
        continue;
      }
      default:
        stopWithError(console, ErrorCode::parameterWrong);
    }
    settings.velocityMax = limitedTo(settings.velocityMax, 0, 127);
    settings.noteMax = limitedTo(settings.noteMax, 0, 127);
  }
  return fileNames;
}

void printUsage(platform::Console& console) {
  for (std::string_view line : usageLines) console.line(line);
}

void printDefaultValues(platform::Console& console) {
  using text::rightAligned;
  console.line();
  console.line("<Default dequantize value>");
  console.line();
  console.line("   Velocity   Max:    " + rightAligned(10, 4) + "   (" + rightAligned(70, 4) +
               " %)");
  console.line("   Note       Max:    " + rightAligned(2, 4) + "   (" + rightAligned(1, 4) + " %)");
  console.line("   Delta Time Max:TimeBase/8 (" + rightAligned(50, 4) + " %)");
  console.line("   Dequantize track : All tracks");
  console.line();
}

}  // namespace hum
