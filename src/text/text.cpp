/*
 * Works on byte strings and hands back new strings, views or numbers that depend on the arguments
 * alone. The larger operations lean on the small ones: textToInt strips blanks before it parses,
 * and zeroPadded pads too far and lets rightText cut. Both extension functions ask extensionDot
 * where to split, so the rule for what counts as an extension stands in one place.
 */
#include "text/text.h"

namespace hum::text {

namespace {

std::string_view trimmedExtension(std::string_view extension) {
  // Only one dot goes: ".midi" gives "mid", but "..mid" gives ".mi".
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  return extension.substr(0, 3);
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string removeBlanks(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text)
    if (c != ' ') result.push_back(c);
  return result;
}

bool isShiftJisLeadByte(std::uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

std::string rightText(std::string_view text, std::size_t n) {
  if (n >= text.size()) return std::string(text);
  return std::string(text.substr(text.size() - n));
}

std::string zeroPadded(unsigned value, std::size_t width) {
  const std::string digits = std::to_string(value);
  // Padding by the full width is enough for any number: 5 at width 2 becomes "005", then "05".
  return rightText(repeatChar(width, '0') + digits, width);
}

std::string upperCaseText(std::string_view text) {
  std::string result(text);
  for (std::size_t i = 0; i < result.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(result[i]);
    if (isShiftJisLeadByte(b)) {
      // That half can have the value of a lowercase letter, as in 0x83 0x61. A lead byte at the
      // very end just takes i past the size, which ends the loop.
      ++i;  // the second half of the character stays as it is
    } else if (b >= 'a' && b <= 'z') {
      result[i] = static_cast<char>(b - 0x20);
    }
  }
  return result;
}

std::optional<std::int64_t> textToInt(std::string_view input) {
  const std::string s = removeBlanks(input);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::uint32_t base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  }
  // Reached without a digit by empty text, blanks alone, a lone sign or a lone "$".
  if (i == s.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < s.size(); ++i) {
    const int digit = hexDigitValue(s[i]);
    // Letters yield 10 to 15, so "1F" fails in base 10 while "$1F" gives 31.
    if (digit < 0 || static_cast<std::uint32_t>(digit) >= base) return std::nullopt;
    value = value * base + static_cast<std::uint64_t>(digit);
    // Tested after each digit, so value is below 2^32 before the next multiplication and cannot
    // overflow 64 bits.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  const auto magnitude = static_cast<std::int64_t>(value);
  return negative ? -magnitude : magnitude;
}

std::string intToText(std::int64_t value) {
  return std::to_string(value);
}

std::string rightAligned(std::int64_t value, std::size_t width) {
  std::string digits = intToText(value);
  // The test also keeps the unsigned subtraction from wrapping.
  if (digits.size() < width) digits.insert(0, width - digits.size(), ' ');
  return digits;
}

std::string repeatChar(std::size_t n, char c) {
  return std::string(n, c);
}

std::size_t extensionDot(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = name.rfind('.');
  // For "a.b/song" the dot at 1 lies before start 4, so there is no extension.
  return dot == std::string_view::npos || dot < start ? std::string_view::npos : dot;
}

std::string changeExtension(std::string_view name, std::string_view extension) {
  const std::size_t dot = extensionDot(name);
  std::string result(dot == std::string_view::npos ? name : name.substr(0, dot));
  // The dot is added even for an empty extension: "song" becomes "song.".
  result += '.';
  result += trimmedExtension(extension);
  return result;
}

std::string addExtension(std::string_view name, std::string_view extension) {
  if (extensionDot(name) != std::string_view::npos) return std::string(name);
  return changeExtension(name, extension);
}

std::string printableText(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test below 0x20
    // without this cast.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return shown;
}

}  // namespace hum::text
