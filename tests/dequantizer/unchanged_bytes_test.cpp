// The limits on what a draw may do (every note keeps a length, the drum
// channel keeps its keys, no move lands on a sounding key) change nothing
// else: the rules as they stood before those limits are restated here over
// the independent model, with hum's random source, and wherever their
// result shows none of the three faults, hum gives exactly its bytes, for
// every seed. The restatement is tied to the committed golden results,
// which the rules gave before the limits came.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dequantizer/random.h"
#include "support/harness.h"
#include "support/midi_model.h"

namespace humcheck {
namespace {

// What the rules without the limits did to a file, and which of the three
// faults the result holds.
struct Unlimited {
  Smf output;
  bool lostLength = false;
  bool drumMoved = false;
  bool movedOntoSounding = false;
  bool anyFault() const { return lostLength || drumMoved || movedOntoSounding; }
};

bool percentTest(hum::dequantizer::RandomSource& random, int percent) {
  return static_cast<int>(random.random(100)) + 1 <= percent;
}

// The three rules, in the order delta, note, velocity, with no limit but
// the drift bound and the values' ranges.
Unlimited unlimitedRules(const Smf& input, const Options& options,
                         hum::dequantizer::RandomSource& random) {
  const Expectation rules = options.expectationFor(input);
  Unlimited result{withSignature(input)};
  for (std::size_t t = 0; t < result.output.tracks.size(); ++t) {
    if (rules.excluded[t]) continue;
    std::int64_t inTime = 0, outTime = 0, drift = 0;
    int shiftChannel = -1, originalNote = 0, shiftedNote = 0;
    struct NoteOn {
      std::int64_t inTime, outTime;
    };
    std::map<int, std::deque<NoteOn>> soundingAsRead;
    std::map<int, int> soundingAsWritten;
    for (Event& event : result.output.tracks[t].events) {
      inTime += event.delta;
      if (event.isNote()) {
        const bool off = event.isNoteOff();
        const int channel = event.status & 0x0F;
        const int read = event.data[0];
        int note = read;
        int velocity = event.data[1];
        if (percentTest(random, rules.deltaPercent)) {
          const std::uint32_t step = random.random(rules.deltaMax) + 1;
          if (drift > 0)
            event.delta = event.delta > step ? event.delta - step : 0;
          else
            event.delta = std::min(event.delta + step, 0x0FFFFFFFu);
        }
        if (off) {
          if (channel == shiftChannel && note == originalNote) {
            note = shiftedNote;
            shiftChannel = -1;
          }
        } else if (percentTest(random, rules.notePercent) && shiftChannel == -1) {
          shiftChannel = channel;
          originalNote = note;
          int distance = static_cast<int>(random.random(rules.noteMax)) + 1;
          if (random.random(2) == 0) distance = -distance;
          note = std::clamp(note + distance, 0, 127);
          shiftedNote = note;
        }
        if (!off && percentTest(random, rules.velocityPercent)) {
          const int spread = static_cast<int>(random.random(2 * rules.velocityMax));
          velocity = std::clamp(velocity + spread - rules.velocityMax, 1, 127);
        }
        const std::int64_t written = outTime + event.delta;
        auto& asRead = soundingAsRead[channel * 128 + read];
        int& asWritten = soundingAsWritten[channel * 128 + note];
        if (off) {
          if (!asRead.empty()) {
            const NoteOn on = asRead.front();
            asRead.pop_front();
            if (inTime > on.inTime && written <= on.outTime) result.lostLength = true;
          }
          if (asWritten > 0) --asWritten;
        } else {
          if (note != read && channel == drumChannel) result.drumMoved = true;
          if (note != read && asWritten > 0) result.movedOntoSounding = true;
          asRead.push_back({inTime, written});
          ++asWritten;
        }
        event.data[0] = static_cast<std::uint8_t>(note);
        event.data[1] = static_cast<std::uint8_t>(velocity);
      }
      outTime += event.delta;
      drift = outTime - inTime;
    }
  }
  return result;
}

// A tune of short notes close together on a few keys of one or two
// channels, one of them often the drum channel, so that moved notes meet
// sounding keys and shortened note-offs meet their note-ons.
Smf someTune(Choices& choices) {
  Smf smf;
  smf.format = 1;
  smf.division = static_cast<std::uint16_t>(choices.chance(50) ? 48 : 8 + choices.below(40));
  const std::uint32_t trackCount = 1 + choices.below(3);
  for (std::uint32_t t = 0; t < trackCount; ++t) {
    struct Note {
      std::uint32_t time, length;
      std::uint8_t channel, key;
    };
    std::vector<Note> notes;
    const std::uint8_t channels[] = {static_cast<std::uint8_t>(choices.below(16)),
                                     static_cast<std::uint8_t>(choices.chance(50) ? 9 : 0)};
    const std::uint8_t low = static_cast<std::uint8_t>(30 + choices.below(60));
    std::uint32_t time = 0;
    for (std::uint32_t n = choices.below(60); n > 0; --n) {
      time += choices.below(4);
      notes.push_back({time, choices.below(5), channels[choices.below(2)],
                       static_cast<std::uint8_t>(low + choices.below(5))});
    }
    // Note-ons and note-offs in time order; at one time, in the order made.
    std::vector<std::pair<std::uint32_t, Event>> timed;
    for (const Note& note : notes) {
      Event on;
      on.status = static_cast<std::uint8_t>(0x90 | note.channel);
      on.data = {note.key, static_cast<std::uint8_t>(1 + choices.below(127))};
      Event off = on;
      if (choices.chance(50))
        off.data[1] = 0;
      else
        off.status = static_cast<std::uint8_t>(0x80 | note.channel);
      timed.push_back({note.time, on});
      timed.push_back({note.time + note.length, off});
    }
    std::stable_sort(timed.begin(), timed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Track track;
    std::uint32_t last = 0;
    for (auto& [at, event] : timed) {
      event.delta = at - last;
      last = at;
      track.events.push_back(event);
    }
    Event end;
    end.kind = Kind::meta;
    end.metaType = 0x2F;
    track.events.push_back(end);
    smf.tracks.push_back(track);
  }
  return smf;
}

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(UnchangedBytes, TheRulesRestatedGiveTheGoldenResults) {
  const std::filesystem::path golden = std::filesystem::path(HUM_SOURCE_DIR) / "tests" / "golden";
  std::string why;
  const auto input = parse(readFile(golden / "input.mid"), why);
  ASSERT_TRUE(input) << why;
  struct Case {
    const char* name;
    Options options;
  };
  // As the golden test runs them: -S2026, and -s7 -V20:100 -N3:40 -D12:100
  // -T2.
  Options defaults;
  defaults.seed = 2026;
  const Case cases[] = {{"defaults", defaults},
                        {"options", Options{.deltaMax = 12,
                                            .deltaPercent = 100,
                                            .noteMax = 3,
                                            .notePercent = 40,
                                            .velocityMax = 20,
                                            .velocityPercent = 100,
                                            .excluded = "2",
                                            .seed = 7}}};
  for (const Case& c : cases) {
    hum::dequantizer::RandomSource random(c.options.seed);
    const Unlimited result = unlimitedRules(*input, c.options, random);
    EXPECT_FALSE(result.anyFault()) << c.name;
    EXPECT_TRUE(serialize(result.output) == readFile(golden / (std::string(c.name) + ".mid")))
        << c.name;
  }
}

TEST(UnchangedBytes, FilesWithoutTheFaultsComeOutAsBeforeForEverySeed) {
  struct Setting {
    const char* what;
    Options options;
  };
  Options manyMoves;
  manyMoves.notePercent = 20;
  Options deltaZero;
  deltaZero.deltaMax = 0;
  deltaZero.deltaPercent = 100;
  const Setting settings[] = {
      {"the defaults", Options{}}, {"many moves", manyMoves}, {"delta 0", deltaZero}};
  std::size_t compared = 0, faulty = 0;
  std::mt19937 dice(18);
  for (const Setting& setting : settings) {
    for (std::uint32_t file = 0; file < 150; ++file) {
      SeededChoices choices(dice());
      GeneratorLimits limits;
      limits.maxTracks = 4;
      limits.maxEvents = 80;
      limits.allowHugeMeta = false;
      const Smf smf = file % 2 == 0 ? generate(choices, limits) : someTune(choices);
      Options options = setting.options;
      options.seed = dice();
      hum::dequantizer::RandomSource random(options.seed);
      const Unlimited before = unlimitedRules(smf, options, random);
      MemoryRun run;
      runInMemory(serialize(smf), options.arguments(), run);
      ASSERT_EQ(run.pathsDiffer, "") << setting.what;
      ASSERT_EQ(run.status, 0) << setting.what << run.console;
      if (before.anyFault()) {
        ++faulty;
        continue;
      }
      ++compared;
      EXPECT_TRUE(run.files.bytes("in.mid") == serialize(before.output))
          << setting.what << ", file " << file << ", seed " << options.seed;
    }
  }
  // Both kinds occur, so the comparison means something.
  EXPECT_GE(compared, 150u);
  EXPECT_GE(faulty, 50u);
  RecordProperty("compared", static_cast<int>(compared));
  RecordProperty("faulty", static_cast<int>(faulty));
}

}  // namespace
}  // namespace humcheck
