// The whole run of `hum [options] file...`, from the banner to the exit
// status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "vocabulary/settings.h"

namespace hum {

// What a run uses of the world outside: the files, the console and the
// clock; the console of a run whose result goes to standard output
// (standard error) and the environment, where there are any. main gives
// it the real ones, a test fakes them.
struct RunServices {
  platform::FileSystem& files;
  platform::ConsoleSink& console;
  platform::Clock& clock;
  // Without one, the console of such a run is the console above.
  platform::ConsoleSink* errors = nullptr;
  // Without one, no variable is set.
  platform::Environment* environment = nullptr;
};

// Runs hum on the arguments (without the program name) and returns the
// exit status: 0 for a finished run, the usage text and the default-value
// block; the error code (1..25) after a numbered error; the failure number
// after a run-time error report. The command line changes startingSettings,
// which is how a test sets what no option reaches (fastCommonEvents).
int runHum(const std::vector<std::string>& arguments, const RunServices& services,
           const DequantizeSettings& startingSettings = {});

// The seed of a result in the modes that leave the input alone: the run's
// seed (the -S number, or one from the clock) mixed with the input's name
// as given, so that a result depends on nothing else of the run. The
// name's bytes are hashed with 64-bit FNV-1a, the hash is XORed with the
// seed and the sum goes through the SplitMix64 finalizer.
std::uint64_t resultSeed(std::uint64_t runSeed, std::string_view inputName);

// The name of variant number variant (from 1) of a result: the number in
// front of the extension of the file-name part ("out/a.mid", 2:
// "out/a.2.mid"), or at the end of a name without one.
std::string variantName(const std::string& path, std::uint32_t variant);

// Where --output-dir=DIR puts the result of an input: the input's path
// below DIR, without its leading "/" and its "." parts, each ".." taking
// away the part in front of it, or nothing where there is none
// ("music/a.mid": "DIR/music/a.mid"; "/srv/m/a.mid": "DIR/srv/m/a.mid";
// "x/../a.mid" and "../a.mid": "DIR/a.mid").
std::string pathBelow(const std::string& directory, const std::string& inputName);

// The name rule: the extension starts at the last "." of the file-name
// part; a name without one gets ".MID"; a name with one must end in "MID"
// in any case. Sets outputName (extension "HUM") and
// returns true, or returns false for a refused name.
bool deriveOutputName(std::string& inputName, std::string& outputName);

}  // namespace hum
