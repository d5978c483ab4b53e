// The run's settings, read from the command line and handed by const
// reference to the conversion pass and the report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hum {

struct DequantizeSettings {
  std::int16_t noteMax = 2;
  std::int16_t notePercent = 1;
  std::int16_t velocityMax = 10;
  std::int16_t velocityPercent = 70;
  // Negative: TimeBase/8 of each file.
  std::int16_t deltaMax = -1;
  std::int16_t deltaPercent = 50;
  // Empty, or "," + the list as typed after -T + ",".
  std::string excludedTracks;
  bool showDefaults = false;
  // -S: seed the random source with this instead of the clock.
  std::optional<std::uint32_t> seed;
};

}  // namespace hum
