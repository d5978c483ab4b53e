// Every numbered error a file or a command line can cause, run through the
// built binary: the exact error line as the last output, the code as the
// exit status, and the input unchanged under its name with nothing renamed.
// 13 and 19 have no case: 13 needs the temporary file's reopen for reading
// to fail and 19 a failed close still waiting when the pass returns, and
// the temporary file stays open for the whole run while no channel is
// closed during the pass, so no file or command line reaches either.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "support/smf_builder.h"

namespace hum::testing {
namespace {

struct ErrorCase {
  const char* what;
  int code;
  std::string line;
  std::string inputName;  // the file the case puts in place
  Bytes input;
  std::vector<std::string> arguments;
  std::function<void(const ScratchDir&)> setUp = [](const ScratchDir&) {};
};

Bytes oneTrack(const Bytes& events) {
  return header(0, 1, 96) + track(events);
}

std::vector<ErrorCase> errorCases() {
  const Bytes good = smfFile(0, 96, {hex("00 90 3C 40 60 80 3C 40") + endOfTrack()});
  return {
      {"missing input", 2, "#Error02:File not found.", "other.mid", good, {"song.mid"}},
      {"no MThd at 0 nor at 128",
       8,
       "#Error08:Not Standard MIDI file.",
       "song.mid",
       text("RIFF") + Bytes(200, 0x20),
       {"song.mid"}},
      {"header length of 2^31",
       9,
       "#Error09:Too long MThd Block.",
       "song.mid",
       text("MThd") + hex("80 00 00 00 00 00 00 01 00 60"),
       {"song.mid"}},
      {"second chunk not MTrk",
       10,
       "#Error10:Block type(MTrk) not found.",
       "song.mid",
       header(0, 1, 96) + text("MTrX") + be32(4) + endOfTrack(),
       {"song.mid"}},
      {"data byte before any status",
       11,
       "#Error11:Illegal running status.",
       "song.mid",
       oneTrack(hex("00 3C 40") + endOfTrack()),
       {"song.mid"}},
      {"running status after a meta event",
       11,
       "#Error11:Illegal running status.",
       "song.mid",
       oneTrack(hex("00 90 3C 40") + meta(0, 0x01, text("x")) + hex("00 3C 00") + endOfTrack()),
       {"song.mid"}},
      {"real-time status in a track",
       12,
       "#Error12:MIDI message error.",
       "song.mid",
       oneTrack(hex("00 F8") + endOfTrack()),
       {"song.mid"}},
      // Error 14 comes only from a result that cannot be rewritten, which
      // no run in place has: tests/files/temp_store_test.cpp shows it on
      // the real disk.
      {"file ends inside the track",
       15,
       "#Error15:Unexpected end of file.",
       "song.mid",
       header(0, 1, 96) + text("MTrk") + be32(8) + hex("00 90 3C"),
       {"song.mid"}},
      {"fewer tracks than announced",
       15,
       "#Error15:Unexpected end of file.",
       "song.mid",
       header(1, 2, 96) + track(endOfTrack()),
       {"song.mid"}},
      {"40000 tracks announced, two present",
       15,
       "#Error15:Unexpected end of file.",
       "song.mid",
       header(1, 40000, 96) + track(hex("00 90 3C 40 60 80 3C 40") + endOfTrack()) +
           track(endOfTrack()),
       {"song.mid"}},
      {"extension not MID",
       17,
       "#Error17:File extention must be \"MID\".",
       "song.txt",
       good,
       {"song.txt"}},
      {"packet of 8193 bytes",
       18,
       "#Error18:Too long System Excluseive.",
       "song.mid",
       oneTrack(hex("00 F0 C0 01") + Bytes(8193, 0x01) + endOfTrack()),
       {"song.mid"}},
      {"unknown option", 20, "#Error20:Parameter is wrong.", "song.mid", good, {"-X", "song.mid"}},
      {"dash alone", 20, "#Error20:Parameter is wrong.", "song.mid", good, {"song.mid", "-"}},
      {"OLD file exists",
       21,
       "#Error21:Old file already exist.",
       "song.mid",
       good,
       {"song.mid"},
       [](const ScratchDir& dir) { dir.write("song.OLD", text("kept")); }},
  };
}

TEST(ErrorsEndToEnd, EveryNumberedErrorStopsCleanly) {
  for (const ErrorCase& c : errorCases()) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write(c.inputName, c.input);
    c.setUp(dir);
    const RunOutput run = dir.run(c.arguments);
    EXPECT_EQ(run.status, c.code);
    const std::string tail = c.line + "\n";
    ASSERT_GE(run.out.size(), tail.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail) << run.out;
    EXPECT_EQ(run.out.find("#Error"), run.out.rfind("#Error")) << "one error line only";
    EXPECT_EQ(dir.read(c.inputName), c.input);
    EXPECT_FALSE(dir.exists("song.OLD") && c.code != 21);
    if (c.code == 21) {
      EXPECT_EQ(dir.read("song.OLD"), text("kept"));
    }
  }
}

}  // namespace
}  // namespace hum::testing
