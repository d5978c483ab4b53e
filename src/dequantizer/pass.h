// The conversion pass: the header, then every announced track through the
// reader, the rules and the writer into the temporary file, and from there
// into the result; whatever follows the last announced track is copied
// after it unread.
#pragma once

#include <cstdint>
#include <string>

#include "dequantizer/random.h"
#include "dequantizer/rules.h"
#include "smf/conversion.h"
#include "smf/events.h"
#include "vocabulary/events.h"
#include "vocabulary/settings.h"
#include "vocabulary/version.h"

namespace hum::dequantizer {

inline constexpr std::string_view signatureText = "Dequantized by HUM ver" HUM_VERSION;

// What the pass found out about one file, for the report.
struct ConversionResult {
  std::string titleText;
  std::string copyrightText;
  // deltaMax as applied: the setting, or the default for this file's
  // division (TimeBase div 8, or a sixteenth of a second of frames).
  std::int32_t deltaMax = 0;
};

// Converts the input of state into its result, track by track through
// its track store, and tells events how it goes. Every failure ends the
// run from inside.
void runConversionPass(smf::ConversionState& state, ConversionEvents& events,
                       const DequantizeSettings& settings, RandomSource& random,
                       ConversionResult& result);
// The same, with the sounding notes of a caller that converts one file
// after another and keeps them (half a megabyte) from file to file.
void runConversionPass(smf::ConversionState& state, ConversionEvents& events,
                       const DequantizeSettings& settings, RandomSource& random,
                       ConversionResult& result, SoundingNotes& sounding);

// Keeps the first non-empty Text (type 1) as title and the first non-empty
// Copyright (type 2) as copyright, each up to its first 255 bytes.
void captureTrackText(std::uint8_t type, std::string_view text, ConversionResult& result);

}  // namespace hum::dequantizer
