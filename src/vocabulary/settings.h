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
  // Negative: the default of each file (TimeBase/8, or for a division in
  // frames a sixteenth of a second).
  std::int16_t deltaMax = -1;
  std::int16_t deltaPercent = 50;
  // Empty, or "," + the list as typed after -T + ","; the pass reads its
  // entries as track numbers.
  std::string excludedTracks;
  bool showDefaults = false;
  // --no-sync: the result is not synced to the disk before it takes the
  // input's place.
  bool syncResult = true;
  // The common channel events go through the pass's fast loop; false runs
  // every event through the general path (for tests that compare the two).
  bool fastCommonEvents = true;
  // -S: seed the random source with this instead of the clock.
  std::optional<std::uint32_t> seed;
};

}  // namespace hum
