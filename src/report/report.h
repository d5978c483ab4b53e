// Everything a run shows on its console: the banner, what each conversion
// reports as it goes, the information block of each converted file, and
// the line that ends a run early. The layers below report events and
// print nothing themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dequantizer/pass.h"
#include "files/files.h"
#include "files/plan.h"
#include "platform/console.h"
#include "vocabulary/events.h"
#include "vocabulary/settings.h"
#include "vocabulary/stop.h"

namespace hum::report {

// The licence line, the banner's second line and the version's.
inline constexpr std::string_view licenceLine = "Free software under the MIT License; no warranty.";

// The two banner lines.
void printBanner(platform::Console& console);
// 79 "-" characters.
void printDivider(platform::Console& console);
// "#Error", the code in two digits, ":" and its message.
void printErrorLine(platform::Console& console, int code);

// "1998/03/08 09:05:00  864(bytes)".
std::string fileInfoText(const files::FileFacts& facts);

// The console of a run, line by line as the run goes.
class ConsoleReport final : public ConversionEvents {
 public:
  explicit ConsoleReport(platform::Console& console) : console_(console) {}

  void headerStarted() override;
  void warning(std::string_view text) override;
  void headerRead(std::uint16_t format, std::uint16_t trackCount, std::uint16_t division) override;
  void trackStarted(std::uint32_t track, bool dequantized) override;
  void progressMarks(std::uint32_t count) override {
    for (; count > 0; --count) console_.put(trackMark_);
  }
  void trackEnded() override;
  void tracksEnded() override;

  void banner() { printBanner(console_); }
  // The information block of a file whose result took its place.
  void fileDone(const files::FilePlan& plan, const files::FileFacts& input,
                const files::FileFacts& result, const DequantizeSettings& settings,
                const dequantizer::ConversionResult& conversion);
  // The line of a run that ends early: a numbered error line (the banner
  // again in front of error 14, the temporary file's), or the run-time
  // error report; nothing for a quiet stop. The console is flushed; a
  // console that fails under a run-time error is let be, as the run is
  // ending with that error's status anyway.
  void failure(const Failure& failure);
  // Hands everything so far to the console; throws ConsoleFailed.
  void flush() { console_.flush(); }

 private:
  platform::Console& console_;
  char trackMark_ = 'o';
};

}  // namespace hum::report
