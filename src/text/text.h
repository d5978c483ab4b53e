// Operations on byte strings: file-name extensions, right ends, zero
// padding, Shift-JIS-aware upper-casing and number conversion. None keeps
// state or reports a failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hum::text {

// Every byte of text but the blanks (0x20), in order.
std::string removeBlanks(std::string_view text);
// True for the first byte of a Shift-JIS double-byte character.
bool isShiftJisLeadByte(std::uint8_t b);
// The last n bytes of text, or all of it when it is not longer than n.
std::string rightText(std::string_view text, std::size_t n);
// The decimal digits of value filled with "0" on the left to width; a longer
// number keeps its last width digits (123 at width 2 gives "23").
std::string zeroPadded(unsigned value, std::size_t width);
// a..z made A..Z, except inside Shift-JIS double-byte characters.
std::string upperCaseText(std::string_view text);
// Reads an optional sign and decimal digits, or "$" and hex digits, blanks
// anywhere ignored. Returns the number, or no value when the text is not
// such a number or its magnitude is above 4294967295 (2^32-1): a number is
// never cut to fewer bits.
std::optional<std::int64_t> textToInt(std::string_view text);
// Decimal digits, "-" in front of a negative value.
std::string intToText(std::int64_t value);
// value right-aligned in width columns, blanks on the left; wider values
// take the room they need.
std::string rightAligned(std::int64_t value, std::size_t width);
std::string repeatChar(std::size_t n, char c);
// text with every control byte (below 0x20, and 0x7F) shown as "?", so that
// text taken from a file cannot move the cursor, clear the screen or start
// a line of its own on a terminal. Bytes 0x80 and above stay: Shift-JIS.
std::string printableText(std::string_view text);

// Extensions look only at the file-name part of a path, behind its last
// "/": a "." in a directory name never counts. The last "." of the
// file-name part starts the extension, so "take.1.mid" has the extension
// "mid". An extension argument loses one leading "." and is cut to 3
// characters.

// Position of the last "." of the file-name part, or npos.
std::size_t extensionDot(std::string_view name);
// name with everything behind its last "." replaced by extension, or with
// "." and extension added when it has none.
std::string changeExtension(std::string_view name, std::string_view extension);
// name with "." and extension added when it has no extension, else name.
std::string addExtension(std::string_view name, std::string_view extension);

}  // namespace hum::text
