/*
 * Gathers console text in a fixed buffer that goes to the sink when more text meets it full, after
 * each line on an interactive sink, or on request.
 */
#include "platform/console.h"

#include <cstring>

namespace hum::platform {

void Console::write(std::string_view text) {
  while (!text.empty()) {
    // Emptying a full buffer first keeps room above zero, so each pass takes at least one byte.
    if (used_ == buffer_.size()) flush();
    const std::size_t room = buffer_.size() - used_;
    const std::size_t take = text.size() < room ? text.size() : room;
    std::memcpy(buffer_.data() + used_, text.data(), take);
    used_ += take;
    text.remove_prefix(take);
  }
}

void Console::line(std::string_view text) {
  write(text);
  put('\n');
  if (lineByLine_) flush();
}

void Console::flush() {
  if (used_ == 0) return;
  const std::size_t size = used_;
  // Reset before the write, so that after a throw a later flushQuietly does not send the same
  // bytes again.
  used_ = 0;
  if (const int failure = sink_.write(buffer_.data(), size); failure != 0)
    throw ConsoleFailed{failure};
}

void Console::flushQuietly() noexcept {
  if (used_ == 0) return;
  (void)sink_.write(buffer_.data(), used_);
  used_ = 0;
}

}  // namespace hum::platform
