// What the report prints for a run that ends early, the banner and the
// divider.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "report/report.h"
#include "support/memory_platform.h"
#include "vocabulary/stop.h"

namespace {

using hum::testing::StringConsole;

// What a stop prints through the report and the exit status it ends with.
struct Stopped {
  // Holds what reached the sink by the time the report returned, including output written before
  // the stop.
  std::string text;
  // Stays -1 if the stop returns, a value none of the tests expect, so a missing exception cannot
  // pass for exit status 0.
  int exitStatus = -1;
};

// The stop is a callable that gets the console and must throw hum::Failure. The report is built on
// that same console, so text the stop wrote earlier and the report's own line share one buffer and
// keep their order. The sink comes from the caller, who can make it fail beforehand.
template <typename Stop>
Stopped stopped(Stop stop, StringConsole& sink) {
  hum::platform::Console console(sink);
  hum::report::ConsoleReport report(console);
  Stopped result;
  try {
    stop(console);
    ADD_FAILURE() << "the stop returned";
  } catch (const hum::Failure& failure) {
    report.failure(failure);
    result.exitStatus = failure.exitStatus();
  }
  // There is no flush here on purpose to the check: the text is complete only if report.failure()
  // flushed the console itself.
  result.text = sink.text;
  return result;
}

template <typename Stop>
Stopped stopped(Stop stop) {
  StringConsole sink;
  return stopped(stop, sink);
}

TEST(ErrorLine, EveryCodeHasItsLineByteForByte) {
  // Entry i belongs to code i + 1, so the order matters. The spelling is part of the expectation:
  // altering a letter of a message fails the comparison.
  const std::string_view lines[] = {
      "#Error01:Unexpected error.",
      "#Error02:File not found.",
      "#Error03:Path not found.",
      "#Error04:Disk read error.",
      "#Error05:Access denied.",
      "#Error06:Disk write error.",
      "#Error07:Disk I/O error.",
      "#Error08:Not Standard MIDI file.",
      "#Error09:Too long MThd Block.",
      "#Error10:Block type(MTrk) not found.",
      "#Error11:Illegal running status.",
      "#Error12:MIDI message error.",
      "#Error13:Temporary file read error.",
      "#Error14:Temporary file write error.",
      "#Error15:Unexpected end of file.",
      "#Error16:Data length mismatch.",
      "#Error17:File extention must be \"MID\".",
      "#Error18:Too long System Excluseive.",
      "#Error19:File was not created.",
      "#Error20:Parameter is wrong.",
      "#Error21:Old file already exist.",
      "#Error22:Unknown error.",
      "#Error23:Unknown error.",
      "#Error24:Unknown error.",
      "#Error25:Unknown error.",
  };
  for (int code = 1; code <= 25; ++code) {
    const std::string_view expected = lines[code - 1];
    StringConsole sink;
    hum::platform::Console console(sink);
    hum::report::printErrorLine(console, code);
    console.flush();
    EXPECT_EQ(sink.text, std::string(expected) + "\n") << code;
    // Every message fits the 30 characters of the table.
    EXPECT_LE(hum::errorMessage(code).size(), 30u) << code;
  }
  // The numbers just outside the table, 0 and 26, give an empty text.
  EXPECT_EQ(hum::errorMessage(0), "");
  EXPECT_EQ(hum::errorMessage(26), "");
}

TEST(ErrorStop, ExitsWithTheCodeAfterItsLine) {
  const struct {
    int code;
    std::string_view text;
  } cases[] = {
      {1, "#Error01:Unexpected error.\n"},
      {2, "#Error02:File not found.\n"},
      {17, "#Error17:File extention must be \"MID\".\n"},
      {25, "#Error25:Unknown error.\n"},
      // Nothing to report: no line, and the run counts as finished.
      {0, ""},
      {-1, ""},
      {-32768, ""},
  };
  for (const auto& c : cases) {
    const Stopped s = stopped([&](hum::platform::Console&) { hum::stopWithError(c.code); });
    EXPECT_EQ(s.text, c.text) << c.code;
    // A positive code is its own exit status, such as 17 for 17; zero and negative codes, down to
    // -32768, end with 0.
    EXPECT_EQ(s.exitStatus, c.code > 0 ? c.code : 0) << c.code;
  }
  // Stopping with the enumerator must give the same line and status as its number, 21.
  const Stopped named =
      stopped([](hum::platform::Console&) { hum::stopWithError(hum::ErrorCode::oldFileExists); });
  EXPECT_EQ(named.text, "#Error21:Old file already exist.\n");
  EXPECT_EQ(named.exitStatus, 21);
}

// The run does not flush the console after a stop, so the stop must hand
// out everything written before its own line.
TEST(ErrorStop, FlushesWhatWasWrittenBeforeIt) {
  const Stopped s = stopped([](hum::platform::Console& console) {
    console.line("progress");
    hum::stopWithError(8);
  });
  EXPECT_EQ(s.text, "progress\n#Error08:Not Standard MIDI file.\n");
  EXPECT_EQ(s.exitStatus, 8);
}

TEST(RuntimeError, PrintsNumberInThreeDigitsAndLocation) {
  const struct {
    int number;
    std::string_view text;
    int exitStatus;
  } cases[] = {
      {EIO, "Runtime error 005 at reading song.mid.\n", EIO},
      {ENOSPC, "Runtime error 028 at reading song.mid.\n", ENOSPC},
      {123, "Runtime error 123 at reading song.mid.\n", 123},
      // A report never ends with the status of a finished run.
      {0, "Runtime error 001 at reading song.mid.\n", 1},
  };
  for (const auto& c : cases) {
    const Stopped s = stopped([&](hum::platform::Console& console) {
      // The missing newline shows that the runtime error line goes on where the output stands and
      // starts no line of its own.
      console.write("half a line ");
      hum::stopWithRuntimeError(c.number, "reading song.mid");
    });
    EXPECT_EQ(s.text, "half a line " + std::string(c.text)) << c.number;
    EXPECT_EQ(s.exitStatus, c.exitStatus) << c.number;
  }
}

// When the console itself is what failed, the report still ends the run with
// its own number instead of a second failure.
TEST(RuntimeError, EndsTheRunEvenWhenTheConsoleFails) {
  // The sink is made here because its failure must be set before the stop runs; the one-argument
  // stopped() offers no access to its sink.
  StringConsole sink;
  sink.failure = EPIPE;
  const Stopped s = stopped(
      [](hum::platform::Console&) { hum::stopWithRuntimeError(ENOSPC, "writing song.HUM"); }, sink);
  EXPECT_EQ(s.exitStatus, ENOSPC);
  EXPECT_EQ(s.text, "");
}

TEST(Banner, IsTwoLinesWithTheNameOnYellow) {
  StringConsole sink;
  hum::platform::Console console(sink);
  hum::report::printBanner(console);
  console.flush();
  const std::string first = std::string("\x1b") + "[43m " + "HUM" + " " + "\x1b" + "[0m " +
                            "Dequantizer for Standard MIDI file" + " ver " + "0.75";
  // The two colour sequences take 5 and 4 of these bytes, so 49 characters are visible.
  ASSERT_EQ(first.size(), 58u);
  // The extra byte is the newline. This has to be an ASSERT, since substr() below throws if the
  // text is shorter than first.size() + 1.
  ASSERT_EQ(sink.text.compare(0, first.size() + 1, first + "\n"), 0) << sink.text;
  const std::string notice = sink.text.substr(first.size() + 1);
  // Needed before the next check: for an empty notice, find() gives npos and size() - 1 wraps
  // round to the same value, so the comparison would hold.
  ASSERT_FALSE(notice.empty());
  EXPECT_EQ(notice.find('\n'), notice.size() - 1) << "more than one notice line";
  EXPECT_GT(notice.size(), 1u);
  // The newline is counted, which leaves at most 79 visible characters, the width of the divider.
  EXPECT_LE(notice.size(), 80u);
  // The final newline is left out because, at 0x0A, it lies below the printable range.
  for (char c : notice.substr(0, notice.size() - 1))
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "not plain text: " << int{c};
}

TEST(Divider, Is79Dashes) {
  StringConsole sink;
  hum::platform::Console console(sink);
  hum::report::printDivider(console);
  console.flush();
  EXPECT_EQ(sink.text, std::string(79, '-') + "\n");
}

}  // namespace
