// A tiny builder for Standard MIDI File bytes in tests, so a reader sees the
// bytes a test feeds in.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace hum::testing {

using Bytes = std::vector<std::uint8_t>;

// "90 3C 40" -> {0x90, 0x3C, 0x40}; blanks between bytes are optional.
inline Bytes hex(std::string_view text) {
  Bytes bytes;
  int high = -1;
  for (char c : text) {
    int value;
    if (c >= '0' && c <= '9')
      value = c - '0';
    else if (c >= 'a' && c <= 'f')
      value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      value = c - 'A' + 10;
    else
      continue;
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + value));
      high = -1;
    }
  }
  return bytes;
}

inline Bytes vlq(std::uint32_t value) {
  Bytes bytes{static_cast<std::uint8_t>(value & 0x7F)};
  value >>= 7;
  while (value != 0) {
    bytes.insert(bytes.begin(), static_cast<std::uint8_t>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  return bytes;
}

inline Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

inline Bytes be16(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

inline Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline Bytes header(std::uint16_t format, std::uint16_t tracks, std::uint16_t division) {
  return text("MThd") + be32(6) + be16(format) + be16(tracks) + be16(division);
}

inline Bytes track(const Bytes& events) {
  return text("MTrk") + be32(static_cast<std::uint32_t>(events.size())) + events;
}

// A meta event with its delta: delta, FF, type, length, bytes.
inline Bytes meta(std::uint32_t delta, std::uint8_t type, const Bytes& bytes) {
  return vlq(delta) + Bytes{0xFF, type} + vlq(static_cast<std::uint32_t>(bytes.size())) + bytes;
}

inline Bytes endOfTrack(std::uint32_t delta = 0) {
  return vlq(delta) + hex("FF 2F 00");
}

// A whole file: header and the tracks' events, each wrapped in MTrk.
inline Bytes smfFile(std::uint16_t format, std::uint16_t division,
                     std::initializer_list<Bytes> tracks) {
  Bytes file = header(format, static_cast<std::uint16_t>(tracks.size()), division);
  for (const Bytes& events : tracks) file = file + track(events);
  return file;
}

// A format 1 file of tracks of note pairs under running status, each of
// about bytesPerTrack bytes: large files with work for every rule.
inline Bytes notePairFile(int tracks, std::size_t bytesPerTrack) {
  Bytes pairs;
  pairs.reserve(bytesPerTrack);
  for (std::size_t i = 0; pairs.size() + 8 <= bytesPerTrack; ++i) {
    const auto note = static_cast<std::uint8_t>(36 + i % 48);
    pairs.insert(pairs.end(), {0x00, 0x90, note, 0x40, 0x30, 0x80, note, 0x40});
  }
  Bytes file = header(1, static_cast<std::uint16_t>(tracks), 480);
  for (int t = 0; t < tracks; ++t) file = file + track(pairs + endOfTrack());
  return file;
}

inline std::string signatureEvent() {
  return std::string("\x00\xFF\x01\x1A", 4) + "Dequantized by HUM ver0.75";
}

}  // namespace hum::testing
