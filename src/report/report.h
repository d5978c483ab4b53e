// Everything a run shows on its console: the banner, what each conversion
// reports as it goes, the information block of each converted file, and
// the line that ends a run early. The layers below report events and
// print nothing themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The two banner lines; without colour the first has no escapes.
void printBanner(platform::Console& console, bool colour = true);
// 79 "-" characters.
void printDivider(platform::Console& console);
// "#Error", the code in two digits, ":" and its message.
void printErrorLine(platform::Console& console, int code);

// "1998/03/08 09:05:00  864(bytes)".
std::string fileInfoText(const files::FileFacts& facts);

// The last line the report prints for a failure: the numbered error line
// or the run-time error report; empty for a quiet stop.
std::string failureLine(const Failure& failure);

// How a run's console looks.
struct ReportStyle {
  // Only warnings, error lines and the summary of a run that goes on.
  bool quiet = false;
  // The banner's colour escapes (left out for NO_COLOR or TERM=dumb).
  bool colour = true;
};

// A file of a run that goes on past its errors, and the line it failed
// with.
struct FailedFile {
  std::string name;
  std::string line;
};

// What a quiet run shows of a conversion: its warnings alone.
class QuietEvents final : public ConversionEvents {
 public:
  explicit QuietEvents(ConversionEvents& shown) : shown_(shown) {}
  void headerStarted() override {}
  void warning(std::string_view text) override { shown_.warning(text); }
  void headerRead(std::uint16_t, std::uint16_t, std::uint16_t) override {}
  void trackStarted(std::uint32_t, bool) override {}
  void progressMarks(std::uint32_t) override {}
  void trackEnded() override {}
  void tracksEnded() override {}

 private:
  ConversionEvents& shown_;
};

// The console of a run, line by line as the run goes.
class ConsoleReport final : public ConversionEvents {
 public:
  explicit ConsoleReport(platform::Console& console, ReportStyle style = {})
      : console_(console), style_(style), quietEvents_(*this) {}
  ConsoleReport(const ConsoleReport&) = delete;
  ConsoleReport& operator=(const ConsoleReport&) = delete;

  // What a conversion reports to: this, or for a quiet run what shows
  // only its warnings.
  ConversionEvents& conversionEvents() {
    if (style_.quiet) return quietEvents_;
    return *this;
  }

  void headerStarted() override;
  void warning(std::string_view text) override;
  void headerRead(std::uint16_t format, std::uint16_t trackCount, std::uint16_t division) override;
  void trackStarted(std::uint32_t track, bool dequantized) override;
  void progressMarks(std::uint32_t count) override {
    for (; count > 0; --count) console_.put(trackMark_);
  }
  void trackEnded() override;
  void tracksEnded() override;

  void banner() {
    if (!style_.quiet) printBanner(console_, style_.colour);
  }
  // The information block of a file whose result took its place; nothing
  // in a quiet run.
  void fileDone(const files::FilePlan& plan, const files::FileFacts& input,
                const files::FileFacts& result, const DequantizeSettings& settings,
                const dequantizer::ConversionResult& conversion);
  // The line of a run that ends early: a numbered error line (the banner
  // again in front of error 14, the temporary file's), or the run-time
  // error report; nothing for a quiet stop. The console is flushed; a
  // console that fails under a run-time error is let be, as the run is
  // ending with that error's status anyway.
  void failure(const Failure& failure);
  // The end of a run that went on past its errors: how many files were
  // converted and how many failed, then each failed file's name and line.
  void summary(std::uint32_t converted, const std::vector<FailedFile>& failed);
  // Hands everything so far to the console; throws ConsoleFailed.
  void flush() { console_.flush(); }
  const ReportStyle& style() const { return style_; }

 private:
  platform::Console& console_;
  ReportStyle style_;
  QuietEvents quietEvents_;
  char trackMark_ = 'o';
};

}  // namespace hum::report
