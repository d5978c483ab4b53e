// The whole run of `hum [options] file...`, from the banner to the exit
// status.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "vocabulary/settings.h"

namespace hum {

// What a run uses of the world outside: the files, the console and the
// clock. main gives it the real ones, a test fakes them.
struct RunServices {
  platform::FileSystem& files;
  platform::ConsoleSink& console;
  platform::Clock& clock;
};

// Runs hum on the arguments (without the program name) and returns the
// exit status: 0 for a finished run, the usage text and the default-value
// block; the error code (1..25) after a numbered error; the failure number
// after a run-time error report. The command line changes startingSettings,
// which is how a test sets what no option reaches (fastCommonEvents).
int runHum(const std::vector<std::string>& arguments, const RunServices& services,
           const DequantizeSettings& startingSettings = {});

// The name rule: the extension starts at the last "." of the file-name
// part; a name without one gets ".MID"; a name with one must end in "MID"
// in any case. Sets outputName (extension "HUM") and
// returns true, or returns false for a refused name.
bool deriveOutputName(std::string& inputName, std::string& outputName);

}  // namespace hum
