// Puts the result in the input's place and prints the information block.
#pragma once

#include <string>

#include "dequantizer/pass.h"
#include "smf/channels.h"
#include "vocabulary/settings.h"

namespace hum::report {

// "1998/03/08 09:05:00  864(bytes)" for the file of an open channel; the
// time reads 1980/00/00 00:00:00 when the platform cannot give it. A failed
// size query ends the run.
std::string fileInfoText(smf::FileAccess& access, const smf::FileChannel& channel);

// Moves the input to its OLD name, gives the result the input's name, and
// prints the information block. Neither rename replaces a file; a failed
// rename ends the run through the run-time error report, which names where
// the files are.
void replaceAndReport(smf::FileAccess& access, const std::string& inputName,
                      const DequantizeSettings& settings,
                      const dequantizer::ConversionResult& result);

}  // namespace hum::report
