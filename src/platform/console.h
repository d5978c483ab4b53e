// Buffered standard output. Every console line of a run goes through one
// Console in order, so progress marks, report lines and a final error line
// always come out in the order they were written.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/platform.h"

namespace hum::platform {

// Thrown when the console itself cannot be written; carries the failure
// number, which becomes the exit status.
struct ConsoleFailed {
  int number;
};

class Console {
 public:
  explicit Console(ConsoleSink& sink) : sink_(sink), lineByLine_(sink.interactive()) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void put(char c) {
    if (used_ == buffer_.size()) [[unlikely]]
      flush();
    buffer_[used_++] = c;
  }
  void write(std::string_view text);
  // Writes text and the line end.
  void line(std::string_view text = {});
  // Hands everything buffered to the sink; throws ConsoleFailed on failure.
  void flush();
  // Hands everything buffered to the sink, ignoring a failure; for the
  // last words of a run that is already failing.
  void flushQuietly() noexcept;
  ConsoleSink& sink() { return sink_; }

 private:
  ConsoleSink& sink_;
  bool lineByLine_;
  std::size_t used_ = 0;
  std::array<char, 8192> buffer_{};
};

}  // namespace hum::platform
