// A long synthetic track through the whole run with a fixed seed: the
// output is parsed here, event by event against the input, to check the
// bounds the rules promise and the shares of changes the settings ask for.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/run.h"
#include "support/memory_platform.h"
#include "support/smf_builder.h"

namespace hum::testing {
namespace {

struct Event {
  std::uint32_t delta = 0;
  std::uint8_t status = 0;
  Bytes data;  // channel data bytes, or a meta event's type and bytes
  // For a note-on of velocity above 0: the index of its note-off.
  std::size_t noteOff = 0;
};

std::uint32_t readVlq(const Bytes& bytes, std::size_t& at) {
  std::uint32_t value = 0;
  std::uint8_t b;
  do {
    b = bytes.at(at++);
    value = (value << 7u) | (b & 0x7Fu);
  } while (b & 0x80u);
  return value;
}

// The events of the one track of a file with the usual header chunk.
std::vector<Event> parseTrack(const Bytes& file) {
  EXPECT_EQ(Bytes(file.begin() + 14, file.begin() + 18), text("MTrk"));
  const std::size_t length = (std::size_t{file.at(18)} << 24u) | (std::size_t{file.at(19)} << 16u) |
                             (std::size_t{file.at(20)} << 8u) | file.at(21);
  EXPECT_EQ(file.size(), 22 + length);
  std::vector<Event> events;
  std::size_t at = 22;
  std::uint8_t running = 0;
  while (at < file.size()) {
    Event event;
    event.delta = readVlq(file, at);
    if (file.at(at) >= 0x80) running = file.at(at++);
    event.status = running;
    if (running == 0xFF) {
      event.data.push_back(file.at(at++));
      const std::uint32_t size = readVlq(file, at);
      event.data.insert(event.data.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                        file.begin() + static_cast<std::ptrdiff_t>(at + size));
      at += size;
    } else {
      const int count = (running >> 4u) == 0xC || (running >> 4u) == 0xD ? 1 : 2;
      for (int i = 0; i < count; ++i) event.data.push_back(file.at(at++));
    }
    events.push_back(event);
  }
  return events;
}

struct LongTrack {
  std::vector<Event> events;
  Bytes file;
};

// 100000 note pairs on four channels over every note number, with deltas
// from 0 to 480; the note-off is a 0x8n event or a note-on of velocity 0,
// now and then with running status; every 20th pair overlaps the next one,
// and controllers and program changes stand in between.
LongTrack makeLongTrack() {
  LongTrack track;
  std::vector<Event>& events = track.events;
  const std::uint32_t deltas[] = {1, 0, 5, 30, 60, 120, 240, 480, 0, 61};
  events.push_back({0, 0xFF, hex("51 07 A1 20")});
  for (std::size_t pair = 0; pair < 100000; ++pair) {
    const auto channel = static_cast<std::uint8_t>(pair % 4);
    const auto note = static_cast<std::uint8_t>(pair * 37 % 128);
    const auto velocity = static_cast<std::uint8_t>(20 + pair % 81);
    const std::uint32_t onDelta = deltas[pair % 10];
    const std::uint32_t offDelta = deltas[(pair * 3 + 1) % 10];
    if (pair % 7 == 3)
      events.push_back({0, static_cast<std::uint8_t>(0xB0 | channel), hex("07 64")});
    if (pair % 11 == 5)
      events.push_back({12, static_cast<std::uint8_t>(0xC0 | channel), hex("05")});
    const bool overlapping = pair % 20 == 19;
    const std::size_t on = events.size();
    events.push_back({onDelta, static_cast<std::uint8_t>(0x90 | channel), {note, velocity}});
    if (overlapping) {
      const auto other = static_cast<std::uint8_t>((note + 5) % 128);
      events.push_back({onDelta, static_cast<std::uint8_t>(0x90 | channel), {other, velocity}});
      events[on].noteOff = events.size();
      events.push_back({offDelta, static_cast<std::uint8_t>(0x80 | channel), {note, 0x40}});
      events[on + 1].noteOff = events.size();
      events.push_back({offDelta, static_cast<std::uint8_t>(0x90 | channel), {other, 0}});
    } else {
      events[on].noteOff = events.size();
      const bool viaNoteOn = pair % 3 == 0;
      events.push_back({offDelta,
                        static_cast<std::uint8_t>((viaNoteOn ? 0x90 : 0x80) | channel),
                        {note, static_cast<std::uint8_t>(viaNoteOn ? 0 : 0x40)}});
    }
  }
  events.push_back({0, 0xFF, hex("2F")});

  Bytes bytes;
  const auto append = [&bytes](const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
  };
  std::uint8_t running = 0;
  for (const Event& event : events) {
    append(vlq(event.delta));
    if (event.status == 0xFF) {
      append({0xFF, event.data[0]});
      append(vlq(static_cast<std::uint32_t>(event.data.size() - 1)));
      append(Bytes(event.data.begin() + 1, event.data.end()));
      running = 0;
    } else {
      if (event.status != running) bytes.push_back(event.status);
      running = event.status;
      append(event.data);
    }
  }
  track.file = header(0, 1, 480) + testing::track(bytes);
  return track;
}

TEST(DequantizeStatistics, LongTrackKeepsTheBoundsAndTheShares) {
  const LongTrack input = makeLongTrack();
  MemoryFileSystem fs;
  StringConsole console;
  FixedClock clock;
  fs.put("LONG.MID", input.file);
  ASSERT_EQ(runHum({"-S20261220", "LONG.MID"}, RunServices{fs, console, clock}), 0) << console.text;
  std::vector<Event> output = parseTrack(fs.bytes("LONG.MID"));
  ASSERT_EQ(parseTrack(fs.bytes("LONG.OLD")).size(), input.events.size());

  // The signature stands right before the first event with a delta above
  // 0 (the first note-on follows the tempo event at delta 0 here).
  ASSERT_EQ(output.size(), input.events.size() + 1);
  EXPECT_EQ(output[1].status, 0xFF);
  EXPECT_EQ(output[1].delta, 0u);
  EXPECT_EQ(output[1].data, Bytes{0x01} + text("Dequantized by HUM ver0.75"));
  output.erase(output.begin() + 1);

  const std::int64_t m = 60;  // TimeBase 480 div 8
  std::int64_t inputTime = 0, outputTime = 0;
  std::size_t deltaEvents = 0, deltasChanged = 0;
  std::size_t noteOns = 0, pitchesChanged = 0, velocitiesChanged = 0;
  std::int64_t lowestDrift = 0, highestDrift = 0;
  for (std::size_t i = 0; i < output.size(); ++i) {
    const Event& in = input.events[i];
    const Event& out = output[i];
    inputTime += in.delta;
    outputTime += out.delta;
    const std::int64_t drift = outputTime - inputTime;
    lowestDrift = std::min(lowestDrift, drift);
    highestDrift = std::max(highestDrift, drift);
    ASSERT_GT(drift, -m) << "event " << i;
    ASSERT_LE(drift, m) << "event " << i;
    ASSERT_EQ(out.status, in.status) << "event " << i;

    const int type = in.status >> 4;
    if (type != 8 && type != 9) {
      ASSERT_EQ(out.delta, in.delta) << "event " << i;
      ASSERT_EQ(out.data, in.data) << "event " << i;
      continue;
    }
    // A delta moves by 1..m ticks, or is shortened to 0.
    const std::int64_t moved = std::int64_t{out.delta} - std::int64_t{in.delta};
    ASSERT_LE(std::abs(moved), m) << "event " << i;
    ASSERT_TRUE(moved != -std::int64_t{in.delta} || moved == 0 || out.delta == 0);
    // A delta of 1 in front of a note-off may stay as read where the step
    // would end its note on its note-on's tick: the note keeps its tick.
    if (in.delta > 1) {
      ++deltaEvents;
      if (moved != 0) ++deltasChanged;
    }
    const bool soundingOn = type == 9 && in.data[1] > 0;
    if (!soundingOn) {
      ASSERT_EQ(out.data[1], in.data[1]) << "note-off velocity, event " << i;
      continue;
    }
    ++noteOns;
    const int velocityChange = out.data[1] - in.data[1];
    ASSERT_GE(velocityChange, -10) << "event " << i;
    ASSERT_LE(velocityChange, 9) << "event " << i;
    ASSERT_GE(out.data[1], 1) << "event " << i;
    if (velocityChange != 0) ++velocitiesChanged;

    const int pitchChange = out.data[0] - in.data[0];
    ASSERT_LE(std::abs(pitchChange), 2) << "event " << i;
    ASSERT_LE(out.data[0], 127);
    const Event& offIn = input.events[in.noteOff];
    const Event& offOut = output[in.noteOff];
    ASSERT_EQ(offIn.data[0], in.data[0]);
    if (pitchChange != 0) {
      ++pitchesChanged;
      ASSERT_EQ(offOut.data[0], out.data[0]) << "note-off of the note-on at event " << i;
    }
  }
  // The note-offs move only with their note-on.
  for (std::size_t i = 0; i < output.size(); ++i) {
    const Event& in = input.events[i];
    if ((in.status >> 4) == 9 && in.data[1] > 0 && output[i].data[0] == in.data[0]) {
      ASSERT_EQ(output[in.noteOff].data[0], input.events[in.noteOff].data[0]) << "event " << i;
    }
  }

  const auto share = [](std::size_t part, std::size_t whole) {
    return 100.0 * static_cast<double>(part) / static_cast<double>(whole);
  };
  EXPECT_EQ(noteOns, 105000u);
  // A delta above 1 changes whenever the 50% test passes.
  EXPECT_NEAR(share(deltasChanged, deltaEvents), 50.0, 1.0);
  // 70% pass; one spread in 20 is a change of 0.
  EXPECT_NEAR(share(velocitiesChanged, noteOns), 70.0 * 19 / 20, 1.0);
  // 1%, less the note-ons met while a change is pending and the clamped
  // moves at note 0 and 127.
  EXPECT_NEAR(share(pitchesChanged, noteOns), 1.0, 0.2);
  // The window is used on both sides.
  EXPECT_LE(lowestDrift, -m / 2);
  EXPECT_GE(highestDrift, m / 2);
}

}  // namespace
}  // namespace hum::testing
