// The whole pass against a plain model of it, event by event: long tracks
// of channel messages in every form (running status, one-, two- and
// three-byte deltas, one and two data bytes, note-offs as 0x8n and as
// velocity 0) with a few meta events, packets and escapes between them,
// some of them longer than a progress mark's 80 bytes, so that
// events straddle every block end of the input and the temporary file and
// the pass switches between its ways of handling an event many times. The
// model reads the track bytes itself and applies the rules in file order
// with its own random source; the result file and every progress mark must
// come out the same, from the pass with its fast loop and without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dequantizer/pass.h"
#include "dequantizer/random.h"
#include "dequantizer/rules.h"
#include "shell/run.h"
#include "support/memory_platform.h"
#include "support/smf_builder.h"

namespace hum::testing {
namespace {

// A small deterministic generator for the test file.
struct Lcg {
  std::uint32_t state;
  std::uint32_t next(std::uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8u) % n;
  }
};

void append(Bytes& to, const Bytes& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// One track of about size bytes. Deltas are mostly 0..127 and 128..16383;
// some sit just below 16384, so that a later move needs three bytes; a few
// need three or four bytes as read, some of them just below 2^21 (the
// longest of three bytes) and 2^28, where a lengthened delta stops.
Bytes trackBody(Lcg& lcg, std::size_t size) {
  Bytes body;
  int running = -1;
  while (body.size() < size) {
    const std::uint32_t kind = lcg.next(100);
    const std::uint32_t form = lcg.next(20);
    const std::uint32_t delta = form < 9            ? 0
                                : form < 14         ? lcg.next(128)
                                : form < 18         ? 128 + lcg.next(16000)
                                : form < 19         ? 16384 - 1 - lcg.next(40)
                                : lcg.next(10) == 0 ? 0x0FFFFFFFu - lcg.next(100)
                                : lcg.next(10) == 0 ? 0x1FFFFFu - lcg.next(40)
                                                    : 16384 + lcg.next(100000);
    append(body, vlq(delta));
    if (kind < 3) {
      append(body, hex("FF 01 03 61 62 63"));
      running = -1;
    } else if (kind < 4) {
      append(body, hex("F0 03 43 10 F7"));
      running = -1;
    } else if (kind < 5) {
      // A long packet or meta event, with a length of one or two bytes,
      // over several progress marks; now and then a packet left open and
      // continued, or an escape.
      const std::uint32_t length = lcg.next(400);
      const std::uint32_t form = lcg.next(4);
      const Bytes payload(length, static_cast<std::uint8_t>(0x10 + lcg.next(0x60)));
      if (form == 0) {
        append(body, hex("FF 7F") + vlq(length) + payload);
      } else if (form == 1) {
        append(body, hex("F0") + vlq(length + 1) + payload + hex("F7"));
      } else if (form == 2) {
        append(body,
               hex("F0") + vlq(length) + payload + vlq(0) + hex("F7") + vlq(2) + hex("20 F7"));
      } else {
        append(body, hex("F7") + vlq(length) + payload);
      }
      running = -1;
    } else {
      const int channel = static_cast<int>(lcg.next(3));
      const int types[] = {0x90, 0x90, 0x90, 0x80, 0xB0, 0xC0, 0xE0};
      const int status = types[lcg.next(7)] | channel;
      // Running status wherever the previous event allows it, most times.
      if (status != running || lcg.next(4) == 0) body.push_back(static_cast<std::uint8_t>(status));
      running = status;
      body.push_back(static_cast<std::uint8_t>(lcg.next(128)));
      if ((status & 0xF0) != 0xC0) {
        const bool silent = (status & 0xF0) == 0x90 && lcg.next(3) == 0;
        body.push_back(static_cast<std::uint8_t>(silent ? 0 : lcg.next(128)));
      }
    }
  }
  return body + endOfTrack();
}

struct Options {
  std::vector<std::string> arguments;
  dequantizer::RuleSettings rules;
  std::vector<int> excluded;  // the track numbers the -T option names
};

// The pass as a plain loop over one track body: returns the output body
// and appends the track's progress line to marks.
Bytes modelTrack(const Bytes& in, int track, const Options& options,
                 dequantizer::RandomSource& random, std::string& marks) {
  const bool dequantized =
      std::find(options.excluded.begin(), options.excluded.end(), track) == options.excluded.end();
  const char mark = dequantized ? 'o' : 'x';
  char number[3];
  std::snprintf(number, sizeof number, "%2d", track);
  marks += std::string("<Track") + number + ">" + mark;
  Bytes out;
  dequantizer::TrackClock clock;
  dequantizer::NoteShift shift;
  dequantizer::SoundingNotes sounding;
  bool signatureDue = track == 1;
  bool restate = false;
  int running = -1;
  std::size_t at = 0;
  while (at < in.size()) {
    if ((in.size() - at) % 80 == 0) marks += mark;
    std::uint32_t delta = 0;
    while (in[at] & 0x80u) delta = (delta << 7u) | (in[at++] & 0x7Fu);
    delta = (delta << 7u) | in[at++];
    clock.inputTime += delta;
    if (signatureDue && delta > 0) {
      append(out, text(signatureEvent()));
      signatureDue = false;
      restate = true;
    }
    const std::uint8_t b = in[at];
    if (b >= 0xF0) {
      // A meta event or a packet with a length of one or two bytes,
      // copied as it is.
      const std::size_t lengthAt = b == 0xFF ? at + 2 : at + 1;
      const bool twoBytes = (in[lengthAt] & 0x80u) != 0;
      const std::size_t length =
          twoBytes ? (std::size_t{in[lengthAt] & 0x7Fu} << 7u) | in[lengthAt + 1] : in[lengthAt];
      const std::size_t whole = lengthAt - at + (twoBytes ? 2u : 1u) + length;
      clock.outputTime += delta;
      clock.drift = clock.outputTime - clock.inputTime;
      append(out, vlq(delta));
      out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(at),
                 in.begin() + static_cast<std::ptrdiff_t>(at + whole));
      at += whole;
      running = -1;
      restate = false;
      continue;
    }
    smf::MidiEvent event;
    event.delta = delta;
    event.runningStatusUsed = b < 0x80;
    event.status = static_cast<std::uint8_t>(event.runningStatusUsed ? running : b);
    if (!event.runningStatusUsed) ++at;
    running = event.status;
    event.dataLength = smf::channelDataBytes[event.status >> 4u];
    event.data[0] = in[at++];
    if (event.dataLength == 2) event.data[1] = in[at++];
    if (dequantized)
      dequantizer::dequantizeEvent(event, clock, shift, sounding, options.rules, random);
    clock.outputTime += event.delta;
    clock.drift = clock.outputTime - clock.inputTime;
    append(out, vlq(event.delta));
    if (!event.runningStatusUsed || restate) out.push_back(event.status);
    out.push_back(event.data[0]);
    if (event.dataLength == 2) out.push_back(event.data[1]);
    restate = false;
  }
  marks += "\n";
  return out;
}

TEST(EventModel, PassMatchesThePlainLoopByteForByteAndMarkForMark) {
  Lcg lcg{7};
  std::vector<Bytes> bodies;
  // Three tracks across several input blocks, one small one between.
  for (std::size_t size : {280000u, 160000u, 300u, 200000u}) bodies.push_back(trackBody(lcg, size));
  Bytes file = header(1, static_cast<std::uint16_t>(bodies.size()), 480);
  for (const Bytes& body : bodies) file = file + track(body);

  const Options cases[] = {
      {{"-S1"}, {60, 50, 2, 1, 10, 70}, {}},
      // Every note moves by up to 200 ticks: deltas near 16383 grow to
      // three bytes; notes and velocities change on every note-on.
      {{"-S5", "-D200:100", "-N127:100", "-V127:100"}, {200, 100, 127, 100, 127, 100}, {}},
      {{"-S9", "-T02, 4"}, {60, 50, 2, 1, 10, 70}, {2, 4}},
      // The largest delta maximum the fast loop moves a delta of up to
      // three bytes by without an upper bound, and the largest of all:
      // deltas of three and four bytes stop at 2^28 - 1 on both paths.
      {{"-S3", "-D266338303:100"}, {266338303, 100, 2, 1, 10, 70}, {}},
      {{"-S4", "-D2147483647:100"}, {2147483647, 100, 2, 1, 10, 70}, {}},
  };
  for (const Options& options : cases) {
    const std::string what = options.arguments[0];
    dequantizer::RandomSource random(std::stoull(what.substr(2)));
    std::string marks;
    Bytes expected = header(1, static_cast<std::uint16_t>(bodies.size()), 480);
    for (std::size_t t = 0; t < bodies.size(); ++t)
      expected =
          expected + track(modelTrack(bodies[t], static_cast<int>(t + 1), options, random, marks));
    // The pass with its fast loop and through the general path alone: both
    // must give the model's bytes and one console text.
    std::string consoles[2];
    for (const bool fast : {true, false}) {
      SCOPED_TRACE(fast ? "fast loop" : "general path");
      MemoryFileSystem fs;
      StringConsole console;
      FixedClock clock;
      fs.put("SONG.MID", file);
      std::vector<std::string> arguments = options.arguments;
      arguments.push_back("SONG.MID");
      DequantizeSettings starting;
      starting.fastCommonEvents = fast;
      ASSERT_EQ(runHum(arguments, RunServices{fs, console, clock}, starting), 0)
          << what << console.text;
      EXPECT_TRUE(fs.bytes("SONG.MID") == expected) << what;
      EXPECT_NE(console.text.find(marks), std::string::npos) << what;
      consoles[fast ? 0 : 1] = console.text;
    }
    EXPECT_EQ(consoles[0], consoles[1]) << what;
  }
}

// A packet left open in the fast loop makes the next 0xF7 a continuation,
// held to 8192 bytes; without one, the same 0xF7 is an escape of any
// length. Either way both paths give one exit status, console and result.
TEST(EventModel, AnOpenPacketMakesTheNext0xF7AContinuationOnBothPaths) {
  const Bytes longTail = hex("00 F7") + vlq(9000) + Bytes(9000, 0x20);
  const Bytes notes = hex("10 90 3C 40 10 3C 00");
  const struct {
    Bytes packet;
    bool converts;
  } rows[] = {{hex("00 F0 03 43 10 20"), false}, {hex("00 F0 03 43 10 F7"), true}};
  for (const auto& row : rows) {
    const Bytes file = header(1, 2, 480) + track(notes + endOfTrack()) +
                       track(notes + row.packet + longTail + notes + endOfTrack());
    int statuses[2];
    std::string consoles[2];
    Bytes results[2];
    for (const bool fast : {true, false}) {
      MemoryFileSystem fs;
      StringConsole console;
      FixedClock clock;
      fs.put("SONG.MID", file);
      DequantizeSettings starting;
      starting.fastCommonEvents = fast;
      statuses[fast ? 0 : 1] =
          runHum({"-S3", "SONG.MID"}, RunServices{fs, console, clock}, starting);
      consoles[fast ? 0 : 1] = console.text;
      results[fast ? 0 : 1] = fs.bytes("SONG.MID");
    }
    EXPECT_EQ(statuses[0] == 0, row.converts) << consoles[0];
    EXPECT_EQ(statuses[0], statuses[1]);
    EXPECT_EQ(consoles[0], consoles[1]);
    EXPECT_TRUE(results[0] == results[1]);
  }
}

}  // namespace
}  // namespace hum::testing
