// What a conversion tells about itself while it runs. The layers that
// convert report these events and print nothing; the report decides how,
// where and whether they are shown.
#pragma once

#include <cstdint>
#include <string_view>

namespace hum {

class ConversionEvents {
 public:
  virtual ~ConversionEvents() = default;
  // The header chunk is about to be read.
  virtual void headerStarted() = 0;
  // Something in the file that does not stop the conversion.
  virtual void warning(std::string_view text) = 0;
  virtual void headerRead(std::uint16_t format, std::uint16_t trackCount,
                          std::uint16_t division) = 0;
  // Track number track (from 1) begins; dequantized is false for a track
  // left alone.
  virtual void trackStarted(std::uint32_t track, bool dequantized) = 0;
  // Further stretches of the track are done: one mark every 80 bytes of
  // the chunk.
  virtual void progressMarks(std::uint32_t count) = 0;
  virtual void trackEnded() = 0;
  // Every track is done.
  virtual void tracksEnded() = 0;
};

}  // namespace hum
