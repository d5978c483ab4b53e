// The run's settings, read from the command line and handed by const
// reference to the conversion pass and the report.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace hum {

// The tracks that -T leaves alone: the numbers the pass asks about, and the
// list as it was typed for the texts that show it.
struct ExcludedTracks {
  // The text behind the last -T, unchanged; no value when no -T was read.
  std::optional<std::string> typed;
  std::set<std::uint16_t> numbers;

  bool contains(std::uint32_t track) const {
    return track <= 0xFFFFu && numbers.contains(static_cast<std::uint16_t>(track));
  }
};

// The largest delta maximum the rules take: they hold it as a signed 32-bit
// number, and add a step of up to this many ticks to a delta of at most
// 0x0FFFFFFF in 32 bits.
inline constexpr std::uint32_t deltaMaxLimit = 0x7FFFFFFFu;

// Where results go and how a run of several files goes on; without any of
// these options each input is replaced by its result.
struct OutputSettings {
  // --output=FILE: the one input's result, "-" for standard output.
  std::optional<std::string> file;
  // --output-dir=DIR: each input's result below DIR.
  std::optional<std::string> directory;
  // --force: an existing result file is replaced.
  bool force = false;
  // --variants=N: N results of each input; no value for one.
  std::optional<std::uint32_t> variants;
  // --keep-going: a file in error does not end the run.
  bool keepGoing = false;
  // --quiet: only error lines, warnings and the summary.
  bool quiet = false;
  // --dry-run: every check and the console text, but no file written.
  bool dryRun = false;
  // How often "-" (standard input) stands among the file names.
  std::uint32_t standardInputs = 0;
  // --jobs=N: N files converted at once; no value: one after the other,
  // with the run's one random sequence.
  std::optional<std::uint32_t> jobs;

  bool leavesInputAlone() const { return file || directory; }
};

// The largest --variants.
inline constexpr std::uint32_t variantsLimit = 9999;
// The largest --jobs.
inline constexpr std::uint32_t jobsLimit = 256;

struct DequantizeSettings {
  std::int16_t noteMax = 2;
  std::int16_t notePercent = 1;
  std::int16_t velocityMax = 10;
  std::int16_t velocityPercent = 70;
  // No value: the default of each file (TimeBase/8, or for a division in
  // frames a sixteenth of a second).
  std::optional<std::uint32_t> deltaMax;
  std::int16_t deltaPercent = 50;
  ExcludedTracks excludedTracks;
  bool showDefaults = false;
  // --no-sync: the result is not synced to the disk before it takes the
  // input's place.
  bool syncResult = true;
  // The common channel events go through the pass's fast loop; false runs
  // every event through the general path (for tests that compare the two).
  bool fastCommonEvents = true;
  // -S: seed the random source with this instead of the clock.
  std::optional<std::uint32_t> seed;
  OutputSettings output;
};

}  // namespace hum
