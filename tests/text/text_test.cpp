/*
 * Checks the helpers of hum::text by calling each on literal inputs and comparing the result with
 * a fixed value. Where many inputs matter, a test walks a local table and prints the input beside
 * a failure; EXPECT_EQ does not stop the loop, so one run reports each failing row. The tests
 * share no state and need no order.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace hum::text;

struct IntCase {
  std::string_view text;
  // 64 bits wide because the rows reach 4294967295 and -4294967295, beyond a signed 32-bit
  // integer.
  std::int64_t expected;
};

// The rows around each limit show that a number is read whole: the largest
// that is read, and the smallest that is not.
TEST(TextToInt, ReadsDecimalAndHexNumbersInFull) {
  // Blanks count nowhere, even between sign, "$" and digits: "$ 1 0" is hexadecimal 10, so 16.
  // Hexadecimal is not read as two's complement: "$8000" gives 32768, and only a "-" makes a value
  // negative.
  const IntCase cases[] = {
      {"0", 0},
      {"123", 123},
      {"+5", 5},
      {"-5", -5},
      {"+0", 0},
      {"-0", 0},
      {"007", 7},
      {"1 2 3", 123},
      {" - 1 2 ", -12},
      {"$1f", 31},
      {"$1F", 31},
      {"-$10", -16},
      {"+$10", 16},
      {"$ 1 0", 16},
      {"$7FFF", 32767},
      {"$8000", 32768},
      {"$FFFF", 65535},
      {"$10000", 65536},
      {"$FFFFFFFF", 4294967295},
      {"$00000000012", 18},
      {"-$FFFFFFFF", -4294967295},
      {"32768", 32768},
      {"-32768", -32768},
      {"70000", 70000},
      {"2147483648", 2147483648},
      {"4294967295", 4294967295},
      {"-4294967295", -4294967295},
  };
  // An empty optional is unequal to every number, so a text wrongly refused fails its row without
  // being dereferenced.
  for (const IntCase& c : cases) EXPECT_EQ(textToInt(c.text), c.expected) << '"' << c.text << '"';
}

TEST(TextToInt, GivesNoValueForWhatIsNotANumberOrIsTooLarge) {
  // One bad character refuses the whole text: "5x" does not give 5, and a tab is not a blank. The
  // sign must stand before the "$". The limit is on the magnitude, 4294967295 either way;
  // "$1FFFFFFFE" catches arithmetic that wraps at 32 bits, which would see an acceptable FFFFFFFE.
  const std::string_view cases[] = {
      "",      " ",          "+",           "-",           "$",          "+$",         "-$",
      "5x",    "x",          "x5",          "$G",          "$1G",        "1.5",        "--5",
      "+-5",   "$-5",        "5$",          "5-",          "0x10",       "\t5",        "5\t",
      "1,000", "4294967296", "-4294967296", "99999999999", "$100000000", "$1FFFFFFFE", "A",
  };
  for (std::string_view text : cases)
    EXPECT_EQ(textToInt(text), std::nullopt) << '"' << text << '"';
}

// Leading zeros and blanks do not count against any length.
TEST(TextToInt, ReadsLongTextsWhole) {
  EXPECT_EQ(textToInt(std::string(300, '0') + "5"), 5);
  EXPECT_EQ(textToInt(std::string(300, ' ') + "-7"), -7);
  EXPECT_EQ(textToInt("$" + std::string(300, '0') + "FFFFFFFE"), 4294967294);
}

TEST(IntToText, WritesDigitsWithASignOnlyWhenNegative) {
  EXPECT_EQ(intToText(0), "0");
  EXPECT_EQ(intToText(42), "42");
  // The sign is written only here; 42 above gets no blank in its place.
  EXPECT_EQ(intToText(-32768), "-32768");
  EXPECT_EQ(intToText(32767), "32767");
}

// The width is a minimum that includes the sign: -5 in 3 gets one blank, while 12345 in 4 comes
// out five characters long.
TEST(RightAligned, FillsWithBlanksOnTheLeftAndNeverCuts) {
  EXPECT_EQ(rightAligned(10, 4), "  10");
  EXPECT_EQ(rightAligned(-5, 3), " -5");
  EXPECT_EQ(rightAligned(1234, 4), "1234");
  EXPECT_EQ(rightAligned(12345, 4), "12345");
}

TEST(RemoveBlanks, DropsOnlyTheByte20) {
  EXPECT_EQ(removeBlanks(" a b  c "), "abc");
  EXPECT_EQ(removeBlanks("a\tb\r\n"), "a\tb\r\n");
  EXPECT_EQ(removeBlanks("   "), "");
}

// The rows stand on both sides of each edge: 80/81, 9F/A0, DF/E0 and FC/FD.
TEST(IsShiftJisLeadByte, AcceptsExactlyTheTwoLeadRanges) {
  const struct {
    std::uint8_t byte;
    bool lead;
  } cases[] = {
      {0x00, false}, {0x61, false}, {0x80, false}, {0x81, true},  {0x9F, true},  {0xA0, false},
      {0xDF, false}, {0xE0, true},  {0xFC, true},  {0xFD, false}, {0xFF, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isShiftJisLeadByte(c.byte), c.lead) << int{c.byte};
}

// The second byte of a double-byte character can equal a lower-case letter, so bytes cannot be
// changed one by one: in E0 61 62 the 61 belongs to E0 and stays, and only 62 becomes 42.
TEST(UpperCaseText, ChangesOnlyAsciiLettersOutsideDoubleByteCharacters) {
  const struct {
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {"song.mid", "SONG.MID"},
      {"SONG.Mid", "SONG.MID"},
      {"`az{@AZ[", "`AZ{@AZ["},
      {"", ""},
      // "\x82\x61" is one double-byte character (a full-width letter).
      {"\x82\x61\x61", "\x82\x61\x41"},  // second byte 'a' kept, the 'a' behind it changed
      {"\x9F\x7A\x7A", "\x9F\x7A\x5A"},
      {"\xE0\x61\x62", "\xE0\x61\x42"},
      {"\xFC\x62\x63", "\xFC\x62\x43"},
      // A lead byte as the second half of a character starts nothing.
      {"\x81\x81\x61", "\x81\x81\x41"},
      // Bytes that are not lead bytes are single characters.
      {"\x80\x61", "\x80\x41"},
      {"\xA0\x61", "\xA0\x41"},
      {"\xDF\x61", "\xDF\x41"},
      {"\xFD\x61", "\xFD\x41"},
      // A lead byte at the very end is kept and ends the walk.
      {"a\x81", "A\x81"},
      {"\xE0", "\xE0"},
  };
  for (const auto& c : cases) EXPECT_EQ(upperCaseText(c.text), c.expected) << c.text;
}

// Asking for more bytes than there are gives the whole text, with no padding.
TEST(RightText, TakesTheLastBytesOrAll) {
  EXPECT_EQ(rightText("abcdef", 3), "def");
  EXPECT_EQ(rightText("abc", 3), "abc");
  EXPECT_EQ(rightText("ab", 3), "ab");
  EXPECT_EQ(rightText("abc", 0), "");
  EXPECT_EQ(rightText("", 2), "");
}

// Unlike rightAligned, the width here is exact: 123 in 2 loses its leading digit and gives "23".
TEST(ZeroPadded, PadsOrKeepsTheLastDigits) {
  EXPECT_EQ(zeroPadded(0, 2), "00");
  EXPECT_EQ(zeroPadded(5, 2), "05");
  EXPECT_EQ(zeroPadded(12, 2), "12");
  EXPECT_EQ(zeroPadded(123, 2), "23");
  EXPECT_EQ(zeroPadded(7, 3), "007");
  EXPECT_EQ(zeroPadded(255, 3), "255");
  EXPECT_EQ(zeroPadded(9, 5), "00009");
}

TEST(RepeatChar, MakesNCopies) {
  EXPECT_EQ(repeatChar(0, '-'), "");
  EXPECT_EQ(repeatChar(3, '0'), "000");
  EXPECT_EQ(repeatChar(79, '-'), std::string(79, '-'));
}

struct NameCase {
  std::string_view name;
  std::string_view extension;
  std::string_view expected;
};

// The new extension loses one leading dot and is cut to three characters, so "ABCD" gives
// "a.b.ABC". An empty one still leaves the dot: "song.".
TEST(ChangeExtension, ReplacesFromTheLastDotOfTheFileNamePart) {
  const NameCase cases[] = {
      {"song.mid", "OLD", "song.OLD"},
      {"song", ".txt", "song.txt"},
      {"a.b.c", "ABCD", "a.b.ABC"},
      {"song", "", "song."},
      {"song", ".", "song."},
      {"song.", "HUM", "song.HUM"},
      {"a.b.mid", "HUM", "a.b.HUM"},
      {"take.1.mid", "OLD", "take.1.OLD"},
      {"Artist - Song v1.0.mid", "OLD", "Artist - Song v1.0.OLD"},
      {".hidden.mid", "OLD", ".hidden.OLD"},
      {".mid", "HUM", ".HUM"},
      {"song..mid", "HUM", "song..HUM"},
      // Only one leading "." of the extension is dropped.
      {"song", "..x", "song..x"},
      // A "." in a directory never counts.
      {"../song.mid", "HUM", "../song.HUM"},
      {"../song.mid", "OLD", "../song.OLD"},
      {"dir.v2/song", "MID", "dir.v2/song.MID"},
      {"dir.v2/a.b.mid", "OLD", "dir.v2/a.b.OLD"},
      {"a.b/c.d/e", "MID", "a.b/c.d/e.MID"},
      {"/song", "MID", "/song.MID"},
      {"a.d/b.d/c", "HUM", "a.d/b.d/c.HUM"},
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(changeExtension(c.name, c.extension), c.expected) << c.name << " + " << c.extension;
}

// Even a dot at the very end counts, so "song." stays as it is.
TEST(AddExtension, AddsOnlyWhenTheFileNamePartHasNoDot) {
  const NameCase cases[] = {
      {"song", "MID", "song.MID"},
      {"song", ".MID", "song.MID"},
      {"song", "", "song."},
      {"song.x", "MID", "song.x"},
      {"take.1", "MID", "take.1"},
      {"song.", "MID", "song."},
      {"dir.v2/song", "MID", "dir.v2/song.MID"},
      {"../song", "MID", "../song.MID"},
      {"../song.mid", "MID", "../song.mid"},
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(addExtension(c.name, c.extension), c.expected) << c.name << " + " << c.extension;
}

// The position counts from the start of the whole path, not of the file name: 7 in "../song.mid".
// A dot right behind the slash counts too, as in "a.b/.c".
TEST(ExtensionDot, FindsTheLastDotBehindTheLastSlash) {
  EXPECT_EQ(extensionDot("a.b.mid"), 3u);
  EXPECT_EQ(extensionDot("../song.mid"), 7u);
  EXPECT_EQ(extensionDot("a.b/c"), std::string_view::npos);
  EXPECT_EQ(extensionDot("a.b/.c"), 4u);
  EXPECT_EQ(extensionDot("dir.v2/song"), std::string_view::npos);
  EXPECT_EQ(extensionDot("song"), std::string_view::npos);
}

}  // namespace
