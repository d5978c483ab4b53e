// The number forms of a Standard MIDI File, one codec each: big-endian 16
// and 32 bits, and the variable-length quantity (7 bits a byte, most
// significant first, bit 7 set on every byte but the last). All arithmetic
// is unsigned and wraps at 16 or 32 bits.
#pragma once

#include <cstdint>

#include "smf/stream.h"

namespace hum::smf {

inline std::uint16_t readBe16(InputCursor& in) {
  const std::uint16_t high = readByte(in);
  return static_cast<std::uint16_t>((high << 8u) | readByte(in));
}

inline std::uint32_t readBe32(InputCursor& in) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8u) | readByte(in);
  return value;
}

// Reads a quantity of any number of bytes; bits pushed beyond bit 31 are
// lost, so a five-byte quantity keeps its low 32 bits.
inline std::uint32_t readVlq(InputCursor& in) {
  std::uint8_t b = readByte(in);
  std::uint32_t value = b & 0x7Fu;
  while (b & 0x80u) {
    b = readByte(in);
    value = (value << 7u) | (b & 0x7Fu);
  }
  return value;
}

inline void writeBe16(OutputBuffer& out, std::uint16_t value) {
  writeByte(out, static_cast<std::uint8_t>(value >> 8u));
  writeByte(out, static_cast<std::uint8_t>(value));
}

inline void writeBe32(OutputBuffer& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    writeByte(out, static_cast<std::uint8_t>(value >> static_cast<unsigned>(shift)));
}

// Writes value in the fewest bytes: 0 gives 00, 128 gives 81 00, 2^28 and
// up take five bytes.
inline void writeVlq(OutputBuffer& out, std::uint32_t value) {
  if (value < 0x80u) [[likely]] {
    writeByte(out, static_cast<std::uint8_t>(value));
    return;
  }
  std::uint8_t bytes[5];
  int count = 0;
  bytes[4] = static_cast<std::uint8_t>(value & 0x7Fu);
  count = 1;
  value >>= 7u;
  while (value != 0) {
    bytes[4 - count] = static_cast<std::uint8_t>((value & 0x7Fu) | 0x80u);
    ++count;
    value >>= 7u;
  }
  writeBytes(out, bytes + 5 - count, static_cast<std::size_t>(count));
}

}  // namespace hum::smf
