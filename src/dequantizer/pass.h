// The conversion pass: the header, then every announced track through the
// reader, the rules and the writer into the temporary file, and from there
// into the result.
#pragma once

#include <cstdint>
#include <string>

#include "dequantizer/random.h"
#include "platform/console.h"
#include "smf/channels.h"
#include "smf/events.h"
#include "vocabulary/settings.h"
#include "vocabulary/version.h"

namespace hum::dequantizer {

inline constexpr std::string_view signatureText = "Dequantized by HUM ver" HUM_VERSION;
inline constexpr std::string_view tempFileName = "HUM.TMP";

// What the pass found out about one file, for the report.
struct ConversionResult {
  std::string titleText;
  std::string copyrightText;
  // deltaMax as applied: the setting, or the default for this file's
  // division (TimeBase div 8, or a sixteenth of a second of frames).
  std::int32_t deltaMax = 0;
};

// Converts the file open in the input channel into the output channel.
// Every failure ends the run from inside.
void runConversionPass(smf::FileAccess& access, smf::ReaderState& reader, smf::WriterState& writer,
                       const DequantizeSettings& settings, RandomSource& random,
                       ConversionResult& result);

// Keeps the first non-empty Text (type 1) as title and the first non-empty
// Copyright (type 2) as copyright, each up to its first 255 bytes.
void captureTrackText(std::uint8_t type, std::string_view text, ConversionResult& result);

}  // namespace hum::dequantizer
