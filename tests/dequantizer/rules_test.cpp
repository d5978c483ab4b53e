// The dequantize rules against a scripted random source: every draw is
// listed in advance and every bound asked for is recorded, so each test
// pins both the arithmetic and the order of the draws.
#include "dequantizer/rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "dequantizer/random.h"

namespace hum::dequantizer {
namespace {

using Bounds = std::vector<std::uint32_t>;

// Hands out the scripted values in order and records each n asked for.
// random(0) is 0 without using a scripted value, as the real source does.
struct ScriptedRandom {
  std::deque<std::uint32_t> values;
  Bounds asked;

  ScriptedRandom(std::initializer_list<std::uint32_t> script = {}) : values(script) {}

  std::uint32_t random(std::uint32_t n) {
    asked.push_back(n);
    if (n == 0) return 0;
    if (values.empty()) {
      ADD_FAILURE() << "unscripted draw of random(" << n << ")";
      return 0;
    }
    const std::uint32_t value = values.front();
    values.pop_front();
    EXPECT_LT(value, n) << "script gives " << value << " for random(" << n << ")";
    return value;
  }
};

// Percent draws: 0 always passes a percent above 0, 99 passes only 100.
constexpr std::uint32_t pass = 0;
constexpr std::uint32_t fail = 99;

RuleSettings allRules(int percent = 100) {
  return RuleSettings{.deltaMax = 60,
                      .deltaPercent = percent,
                      .noteMax = 2,
                      .notePercent = percent,
                      .velocityMax = 10,
                      .velocityPercent = percent};
}

smf::MidiEvent channelEvent(std::uint8_t status, std::uint8_t first, std::uint8_t second,
                            std::uint32_t delta = 0) {
  smf::MidiEvent event;
  event.delta = delta;
  event.status = status;
  event.dataLength = smf::channelDataBytes[status >> 4u];
  event.data = {first, second};
  return event;
}

TEST(PercentTest, PassesWhenDrawPlusOneIsAtMostPercent) {
  struct Row {
    int percent;
    std::uint32_t draw;
    bool passes;
  };
  const Row rows[] = {{0, 0, false},   {0, 99, false}, {30, 29, true},
                      {30, 30, false}, {100, 0, true}, {100, 99, true}};
  for (const Row& row : rows) {
    ScriptedRandom random{row.draw};
    EXPECT_EQ(percentTest(random, row.percent), row.passes)
        << "percent " << row.percent << " draw " << row.draw;
    EXPECT_EQ(random.asked, Bounds{100});
  }
}

// A source whose next draw of next32() is x: the seed that puts the
// generator one step before x << 32 (its multiplier is odd, so it has an
// inverse modulo 2^64).
RandomSource sourceDrawingNext(std::uint32_t x) {
  constexpr std::uint64_t multiplier = 6364136223846793005ull;
  constexpr std::uint64_t increment = 1442695040888963407ull;
  std::uint64_t inverse = multiplier;
  for (int i = 0; i < 6; ++i) inverse *= 2 - multiplier * inverse;
  const std::uint64_t before = (std::uint64_t{x} << 32u) - increment;
  const std::uint64_t seeded = (before * inverse - increment) * inverse;
  return RandomSource(seeded - increment);
}

// The fast loop's threshold test takes the draws random(100) takes and
// passes where it does: at both sides of every threshold, and at the draws
// that random(100) rejects and draws again for (the low half of x * 100
// below 96), and at the few it looks at and keeps (96..99).
TEST(PercentTest, TheThresholdTestDrawsAndPassesAsRandomHundred) {
  std::vector<std::uint32_t> draws = {1, 2, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  int rejected = 0;
  for (std::uint64_t k = 0; k < 100; ++k) {
    // The smallest x with x * 100 at least k * 2^32: the draws whose low
    // half of x * 100 is below 100.
    const auto x = static_cast<std::uint32_t>(((k << 32u) + 99u) / 100u);
    if (x * 100u < 96u) ++rejected;
    for (const std::uint32_t near : {x - 1u, x, x + 1u}) draws.push_back(near);
  }
  ASSERT_GT(rejected, 0);
  ASSERT_EQ(sourceDrawingNext(12345).next32(), 12345u);
  for (int percent = 0; percent <= 100; ++percent) {
    const std::uint64_t threshold = RandomSource::percentThreshold(percent);
    for (const std::uint32_t x : draws) {
      RandomSource general = sourceDrawingNext(x);
      RandomSource fast = sourceDrawingNext(x);
      const bool passes = general.random(100) < static_cast<std::uint32_t>(percent);
      ASSERT_EQ(fast.drawBelow(threshold), passes) << "percent " << percent << " draw " << x;
      ASSERT_EQ(fast.next32(), general.next32()) << "percent " << percent << " draw " << x;
    }
  }
}

TEST(DeltaRule, StepsAgainstTheDrift) {
  struct Row {
    std::int64_t drift;
    std::uint32_t delta;
    std::uint32_t stepDraw;
    std::uint32_t expected;
  };
  const Row rows[] = {
      {1, 10, 4, 5},      // output late: shortened by 5
      {60, 100, 59, 40},  // the largest step
      {0, 10, 4, 15},     // on time: lengthened
      {-7, 10, 0, 11},    // output early: lengthened
      {5, 3, 4, 0},       // 3 shortened by 5 stops at 0
      {5, 0, 0, 0},       // nothing to shorten
      // A lengthened delta stops at the largest four-byte quantity...
      {0, 0x0FFFFFFFu - 60, 59, 0x0FFFFFFFu},
      {0, 0x0FFFFFFFu - 59, 59, 0x0FFFFFFFu},
      {-3, 0x0FFFFFFFu, 0, 0x0FFFFFFFu},
      {1, 0x0FFFFFFFu, 4, 0x0FFFFFFFu - 5},
      // ...unless it was read beyond it; then it saturates at 32 bits.
      {0, 0x10000000u, 4, 0x10000005u},
      {0, 0xFFFFFFF0u, 59, 0xFFFFFFFFu},
      {1, 0x10000000u, 4, 0x10000000u - 5},
  };
  const RuleSettings settings{.deltaMax = 60, .deltaPercent = 50};
  for (const Row& row : rows) {
    ScriptedRandom random{pass, row.stepDraw};
    TrackClock clock;
    clock.drift = row.drift;
    std::uint32_t delta = row.delta;
    applyDeltaRule(delta, clock, settings, random);
    EXPECT_EQ(delta, row.expected) << "drift " << row.drift << " delta " << row.delta;
    EXPECT_EQ(random.asked, (Bounds{100, 60}));
  }
}

TEST(DeltaRule, FailedPercentLeavesDeltaAndDrawsNoStep) {
  ScriptedRandom random{50};
  std::uint32_t delta = 10;
  applyDeltaRule(delta, TrackClock{}, RuleSettings{.deltaMax = 60, .deltaPercent = 50}, random);
  EXPECT_EQ(delta, 10u);
  EXPECT_EQ(random.asked, Bounds{100});
}

TEST(DeltaRule, DeltaMaxZeroStepsOneTick) {
  TrackClock late;
  late.drift = 1;
  const RuleSettings settings{.deltaPercent = 100};
  ScriptedRandom random{pass, pass, pass};
  std::uint32_t onTime = 10, behind = 10, zero = 0;
  applyDeltaRule(onTime, TrackClock{}, settings, random);
  applyDeltaRule(behind, late, settings, random);
  applyDeltaRule(zero, late, settings, random);
  EXPECT_EQ(onTime, 11u);
  EXPECT_EQ(behind, 9u);
  EXPECT_EQ(zero, 0u);
  EXPECT_EQ(random.asked, (Bounds{100, 0, 100, 0, 100, 0}));
}

// Runs the note rule on one event; returns the note as it comes out.
int noteRule(int status, int note, int velocity, NoteShift& shift, ScriptedRandom& random,
             int noteMax = 2) {
  const RuleSettings settings{.noteMax = noteMax, .notePercent = 100};
  const SoundingNotes nothingSounding;
  applyNoteRule(status >> 4, (status & 0x0F) + 1, note, velocity, shift, nothingSounding, settings,
                random);
  return note;
}

TEST(NoteRule, MovesANoteOnAndItsNoteOffOnly) {
  NoteShift shift;
  ScriptedRandom random{pass, 1, 1};  // distance 2, upwards
  EXPECT_EQ(noteRule(0x90, 60, 64, shift, random), 62);
  EXPECT_EQ(random.asked, (Bounds{100, 2, 2}));
  EXPECT_EQ(shift.channel, 1);
  EXPECT_EQ(shift.originalNote, 60);
  EXPECT_EQ(shift.shiftedNote, 62);

  // While pending: no note-on moves on any channel (the percent draw is
  // still made), and note-offs that do not match stay as they are.
  random = ScriptedRandom{pass, pass, pass};
  EXPECT_EQ(noteRule(0x91, 60, 64, shift, random), 60);
  EXPECT_EQ(noteRule(0x90, 64, 64, shift, random), 64);
  EXPECT_EQ(noteRule(0x90, 60, 64, shift, random), 60);  // the same note again
  EXPECT_EQ(noteRule(0x81, 60, 0, shift, random), 60);   // other channel
  EXPECT_EQ(noteRule(0x80, 61, 0, shift, random), 61);   // other note
  EXPECT_EQ(random.asked, (Bounds{100, 100, 100}));
  EXPECT_EQ(shift.channel, 1);

  // The first matching note-off follows the note and ends the change; the
  // second one (for the repeated note-on) stays where it is.
  EXPECT_EQ(noteRule(0x80, 60, 0, shift, random), 62);
  EXPECT_EQ(shift.channel, -1);
  EXPECT_EQ(noteRule(0x80, 60, 0, shift, random), 60);
  EXPECT_EQ(random.asked, (Bounds{100, 100, 100}));

  // Over: the next note-on may be moved again, here downwards.
  random = ScriptedRandom{pass, 0, 0};
  EXPECT_EQ(noteRule(0x95, 40, 1, shift, random), 39);
  EXPECT_EQ(shift.channel, 6);
}

TEST(NoteRule, VelocityZeroNoteOnEndsAChangeAndNeverStartsOne) {
  NoteShift shift;
  ScriptedRandom random{pass, 0, 1};
  EXPECT_EQ(noteRule(0x9F, 70, 100, shift, random), 71);
  EXPECT_EQ(noteRule(0x9F, 70, 0, shift, random), 71);
  EXPECT_EQ(shift.channel, -1);
  EXPECT_EQ(noteRule(0x9F, 70, 0, shift, random), 70);
  EXPECT_EQ(noteRule(0x8F, 70, 64, shift, random), 70);
  EXPECT_EQ(random.asked, (Bounds{100, 2, 2}));
  EXPECT_EQ(shift.channel, -1);
}

TEST(NoteRule, ClampsAtTheEndsAndStillRewritesTheNoteOff) {
  struct Row {
    int note;
    std::uint32_t direction;
    int expected;
  };
  const Row rows[] = {{127, 1, 127}, {126, 1, 127}, {0, 0, 0}, {1, 0, 0}, {200, 0, 127}};
  for (const Row& row : rows) {
    NoteShift shift;
    ScriptedRandom random{pass, 1, row.direction};
    EXPECT_EQ(noteRule(0x92, row.note, 64, shift, random), row.expected) << "note " << row.note;
    EXPECT_EQ(shift.channel, 3);
    EXPECT_EQ(noteRule(0x82, row.note, 64, shift, random), row.expected) << "note " << row.note;
    EXPECT_EQ(shift.channel, -1);
  }
}

TEST(NoteRule, NoteMaxZeroMovesExactlyOneSemitone) {
  for (std::uint32_t direction : {0u, 1u}) {
    NoteShift shift;
    ScriptedRandom random{pass, direction};
    EXPECT_EQ(noteRule(0x90, 60, 64, shift, random, 0), direction == 0 ? 59 : 61);
    EXPECT_EQ(random.asked, (Bounds{100, 0, 2}));
  }
}

TEST(NoteRule, FailedPercentStartsNothing) {
  NoteShift shift;
  ScriptedRandom random{fail};
  const RuleSettings settings{.noteMax = 2, .notePercent = 99};
  int note = 60;
  applyNoteRule(9, 1, note, 64, shift, SoundingNotes{}, settings, random);
  EXPECT_EQ(note, 60);
  EXPECT_EQ(shift.channel, -1);
  EXPECT_EQ(random.asked, Bounds{100});
}

int velocityRule(int type, int velocity, ScriptedRandom& random, int velocityMax = 10,
                 int percent = 100) {
  applyVelocityRule(type, velocity,
                    RuleSettings{.velocityMax = velocityMax, .velocityPercent = percent}, random);
  return velocity;
}

TEST(VelocityRule, SpreadsFromMinusMaxToMaxMinusOne) {
  struct Row {
    int velocity;
    std::uint32_t spread;
    int expected;
  };
  const Row rows[] = {
      {64, 0, 54},    {64, 10, 64},   {64, 19, 73},  // -10..+9
      {120, 19, 127}, {127, 15, 127},                // clamped above
      {5, 0, 1},      {5, 4, 1},      {5, 5, 1},     // never silenced
      {5, 6, 1},      {5, 19, 14},                   // 5 - 10 + 19
      {200, 10, 127}, {200, 0, 127},                 // a damaged byte
      {1, 0, 1},
  };
  for (const Row& row : rows) {
    ScriptedRandom random{pass, row.spread};
    EXPECT_EQ(velocityRule(9, row.velocity, random), row.expected)
        << "velocity " << row.velocity << " spread " << row.spread;
    EXPECT_EQ(random.asked, (Bounds{100, 20}));
  }
}

TEST(VelocityRule, VelocityFiveStaysWithinOneToFourteen) {
  for (std::uint32_t spread = 0; spread < 20; ++spread) {
    ScriptedRandom random{pass, spread};
    const int velocity = velocityRule(9, 5, random);
    EXPECT_GE(velocity, 1) << "spread " << spread;
    EXPECT_LE(velocity, 14) << "spread " << spread;
  }
}

TEST(VelocityRule, LeavesWhatItDoesNotConsider) {
  ScriptedRandom random;
  EXPECT_EQ(velocityRule(9, 0, random), 0);    // a note-on of velocity 0
  EXPECT_EQ(velocityRule(8, 64, random), 64);  // a note-off
  EXPECT_TRUE(random.asked.empty());

  random = ScriptedRandom{fail};
  EXPECT_EQ(velocityRule(9, 200, random, 10, 99), 200);  // written back as read
  EXPECT_EQ(random.asked, Bounds{100});

  random = ScriptedRandom{pass};
  EXPECT_EQ(velocityRule(9, 64, random, 0), 64);
  EXPECT_EQ(random.asked, (Bounds{100, 0}));
}

TEST(DequantizeEvent, DrawsInOrderDeltaNoteVelocity) {
  // delta: pass, step 30; note: pass, distance 1, up; velocity: pass, +5.
  ScriptedRandom random{pass, 29, pass, 0, 1, pass, 15};
  NoteShift shift;
  SoundingNotes sounding;
  smf::MidiEvent event = channelEvent(0x93, 60, 100, 96);
  dequantizeEvent(event, TrackClock{}, shift, sounding, allRules(), random);
  EXPECT_EQ(random.asked, (Bounds{100, 60, 100, 2, 2, 100, 20}));
  EXPECT_EQ(event.delta, 126u);
  EXPECT_EQ(event.data[0], 61);
  EXPECT_EQ(event.data[1], 105);
  EXPECT_EQ(event.status, 0x93);
  EXPECT_TRUE(random.values.empty());

  // Its note-off: the delta rule only, then the pending change; the
  // note-off velocity is left as read.
  random = ScriptedRandom{pass, 9};
  TrackClock late;
  late.drift = 30;
  smf::MidiEvent off = channelEvent(0x83, 60, 99, 480);
  dequantizeEvent(off, late, shift, sounding, allRules(), random);
  EXPECT_EQ(random.asked, (Bounds{100, 60}));
  EXPECT_EQ(off.delta, 470u);
  EXPECT_EQ(off.data[0], 61);
  EXPECT_EQ(off.data[1], 99);
  EXPECT_EQ(shift.channel, -1);
}

// A key struck again while it sounds keeps its key: the first note-off of
// the key ends the first stroke, so a moved second stroke would have lost
// its note-off. The draws are made and the change is pending all the same,
// until that first note-off; then the next note moves, with its note-off.
// Deltas and velocities are left alone (their tests fail).
TEST(DequantizeEvent, AKeyStruckAgainWhileItSoundsKeepsItsKey) {
  NoteShift shift;
  SoundingNotes sounding;
  struct Step {
    smf::MidiEvent event;
    std::initializer_list<std::uint32_t> draws;
    int key;
  };
  const Step steps[] = {
      {channelEvent(0x90, 60, 100, 0), {fail, fail, fail}, 60},         // not moved
      {channelEvent(0x90, 60, 100, 10), {fail, pass, 1, 1, fail}, 60},  // drawn, kept
      {channelEvent(0x90, 64, 100, 0), {fail, pass, fail}, 64},         // pending: no draws
      {channelEvent(0x80, 60, 64, 0), {fail}, 60},                      // ends the first
      {channelEvent(0x80, 60, 64, 190), {fail}, 60},                    // ends the second
      {channelEvent(0x90, 67, 100, 0), {fail, pass, 1, 1, fail}, 69},   // moved up 2
      {channelEvent(0x80, 67, 64, 96), {fail}, 69},
  };
  TrackClock clock;
  for (const Step& step : steps) {
    ScriptedRandom random(step.draws);
    smf::MidiEvent event = step.event;
    clock.inputTime += event.delta;
    dequantizeEvent(event, clock, shift, sounding, allRules(99), random);
    EXPECT_EQ(event.data[0], step.key);
    EXPECT_TRUE(random.values.empty());
  }
  EXPECT_EQ(shift.channel, -1);
}

TEST(DequantizeEvent, ZeroPercentsDrawButChangeNothing) {
  ScriptedRandom random{fail, fail, fail, fail};
  NoteShift shift;
  SoundingNotes sounding;
  smf::MidiEvent on = channelEvent(0x90, 60, 100, 96);
  smf::MidiEvent off = channelEvent(0x90, 60, 0, 96);
  dequantizeEvent(on, TrackClock{}, shift, sounding, allRules(0), random);
  dequantizeEvent(off, TrackClock{}, shift, sounding, allRules(0), random);
  EXPECT_EQ(random.asked, (Bounds{100, 100, 100, 100}));
  EXPECT_EQ(on.delta, 96u);
  EXPECT_EQ(on.data[0], 60);
  EXPECT_EQ(on.data[1], 100);
  EXPECT_EQ(off.delta, 96u);
}

TEST(DequantizeEvent, OtherEventsDrawNothingAndStayAsRead) {
  const std::uint8_t statuses[] = {0xA0, 0xB0, 0xC5, 0xD0, 0xE0, 0xEF, 0xF0, 0xF7, 0xFF};
  for (std::uint8_t status : statuses) {
    ScriptedRandom random;
    NoteShift shift;
    SoundingNotes sounding;
    smf::MidiEvent event = channelEvent(status, 60, 100, 96);
    dequantizeEvent(event, TrackClock{}, shift, sounding, allRules(), random);
    EXPECT_TRUE(random.asked.empty()) << "status " << int{status};
    EXPECT_EQ(event.delta, 96u);
    EXPECT_EQ(event.data[0], 60);
    EXPECT_EQ(event.data[1], 100);
    EXPECT_EQ(shift.channel, -1);
  }
}

// The pass in miniature: events through dequantizeEvent one after the
// other, the clock kept as the pass keeps it, with percent 50 so that each
// step of the script says whether a rule applies.
struct Step {
  smf::MidiEvent event;
  std::vector<std::uint32_t> script;
};

struct MiniTrack {
  TrackClock clock;
  NoteShift shift;
  SoundingNotes sounding;
  std::vector<std::int64_t> drifts;

  std::vector<std::uint32_t> deltas(std::initializer_list<Step> steps) {
    std::vector<std::uint32_t> out;
    for (const Step& step : steps) {
      ScriptedRandom random;
      random.values.assign(step.script.begin(), step.script.end());
      smf::MidiEvent event = step.event;
      clock.inputTime += event.delta;
      dequantizeEvent(event, clock, shift, sounding, allRules(50), random);
      EXPECT_TRUE(random.values.empty()) << "draws left over";
      clock.outputTime += event.delta;
      clock.drift = clock.outputTime - clock.inputTime;
      drifts.push_back(clock.drift);
      out.push_back(event.delta);
    }
    return out;
  }
};

// A note-on on channel 1 at delta 10 made 5 ticks later; the drift is 5
// after it, so the next changed delta is shortened.
Step lateNoteOn(std::uint8_t key) {
  return {channelEvent(0x90, key, 100, 10), {pass, 4, fail, fail}};
}

TEST(LengthRule, ANoteThatHadATickKeepsOneWithinTheBound) {
  struct Row {
    const char* what;
    std::vector<std::uint32_t> deltas;
    std::vector<std::uint32_t> expected;
  };
  const Step controller{channelEvent(0xB0, 7, 100, 1), {}};
  const Row rows[] = {
      {"one tick, the step would end it on its note-on's tick",
       MiniTrack().deltas({lateNoteOn(60), {channelEvent(0x80, 60, 64, 1), {pass, 9}}}),
       {15, 1}},
      {"the same, ended by a note-on of velocity 0",
       MiniTrack().deltas({lateNoteOn(60), {channelEvent(0x90, 60, 0, 1), {pass, 9}}}),
       {15, 1}},
      {"no tick as read: left as it is",
       MiniTrack().deltas({lateNoteOn(60), {channelEvent(0x80, 60, 64, 0), {pass, 9}}}),
       {15, 0}},
      {"the event between brought it there: an unchanged delta 0 grows",
       MiniTrack().deltas({lateNoteOn(60),
                           {channelEvent(0x90, 64, 100, 1), {pass, 2, fail, fail}},
                           {channelEvent(0x80, 60, 64, 0), {fail}}}),
       {15, 0, 1}},
      {"the output moved on in between: nothing to keep",
       MiniTrack().deltas({lateNoteOn(60), controller, {channelEvent(0x80, 60, 64, 0), {pass, 9}}}),
       {15, 1, 0}},
      {"a note-off of another key",
       MiniTrack().deltas({lateNoteOn(60), {channelEvent(0x80, 62, 64, 1), {pass, 9}}}),
       {15, 0}},
      {"a note-off on another channel",
       MiniTrack().deltas({lateNoteOn(60), {channelEvent(0x81, 60, 64, 1), {pass, 9}}}),
       {15, 0}},
      // Struck twice: the first note-off ends the first note, whose tick
      // lies behind; the second ends the second, struck on the last tick.
      {"the earliest sounding note-on of the key pairs first",
       MiniTrack().deltas({lateNoteOn(60),
                           controller,
                           {channelEvent(0x90, 60, 100, 0), {fail, fail, fail}},
                           {channelEvent(0x80, 60, 64, 1), {pass, 9}},
                           {channelEvent(0x80, 60, 64, 5), {pass, 9}}}),
       {15, 1, 0, 0, 1}},
  };
  for (const Row& row : rows) EXPECT_EQ(row.deltas, row.expected) << row.what;

  MiniTrack track;
  track.deltas({lateNoteOn(60), {channelEvent(0x80, 60, 64, 1), {pass, 59}}});
  EXPECT_EQ(track.drifts, (std::vector<std::int64_t>{5, 5}));
}

TEST(LengthRule, DrawsAsBefore) {
  // The note-off draws its percent and its step whatever becomes of them.
  MiniTrack track;
  SoundingNotes& sounding = track.sounding;
  track.deltas({lateNoteOn(60)});
  ScriptedRandom random{pass, 9};
  smf::MidiEvent off = channelEvent(0x80, 60, 64, 1);
  track.clock.inputTime += 1;
  dequantizeEvent(off, track.clock, track.shift, sounding, allRules(50), random);
  EXPECT_EQ(off.delta, 1u);
  EXPECT_EQ(random.asked, (Bounds{100, 60}));
  EXPECT_FALSE(sounding.isSounding(1, 60));
}

// A note-on with its key sounding or not: sounding lists the keys started
// on a channel before it, ended the keys ended again.
int movedNote(int status, int note, std::uint32_t direction, SoundingNotes& sounding,
              NoteShift& shift, Bounds& asked) {
  ScriptedRandom random{pass, 1, direction};
  const RuleSettings settings{.noteMax = 2, .notePercent = 100};
  applyNoteRule(status >> 4, (status & 0x0F) + 1, note, 64, shift, sounding, settings, random);
  asked = random.asked;
  return note;
}

TEST(NoteRule, TheDrumChannelKeepsItsKeysAndEveryOtherNoteComesOutAsBefore) {
  for (const int channel : {9, 10, 11}) {
    SCOPED_TRACE(channel);
    const int on = 0x90 | (channel - 1), off = 0x80 | (channel - 1);
    SoundingNotes sounding;
    NoteShift shift;
    Bounds asked;
    const int drum = movedNote(on, 36, 1, sounding, shift, asked);
    EXPECT_EQ(drum, channel == 10 ? 36 : 38);
    EXPECT_EQ(asked, (Bounds{100, 2, 2}));
    // The change is pending all the same: the next note-on stays, as it
    // did when the drum moved.
    EXPECT_EQ(movedNote(0x90, 60, 1, sounding, shift, asked), 60);
    EXPECT_EQ(asked, Bounds{100});
    ScriptedRandom none;
    EXPECT_EQ(noteRule(off, 36, 64, shift, none), drum);
    EXPECT_EQ(shift.channel, -1);
  }
}

TEST(NoteRule, AMoveOntoAKeySoundingOnItsChannelKeepsTheKey) {
  struct Row {
    const char* what;
    int soundingChannel;
    int soundingKey;
    bool ended;
    std::uint32_t direction;
    int expected;
  };
  const Row rows[] = {
      {"62 sounds: 60 stays", 1, 62, false, 1, 60},
      {"58 sounds: 60 stays", 1, 58, false, 0, 60},
      {"62 sounds on channel 2 only", 2, 62, false, 1, 62},
      {"62 sounded and ended", 1, 62, true, 1, 62},
      {"61 sounds, 60 moves past it", 1, 61, false, 1, 62},
      {"58 sounds, 60 moves up", 1, 58, false, 1, 62},
  };
  for (const Row& row : rows) {
    SoundingNotes sounding;
    startNote(row.soundingChannel, row.soundingKey, 0, 0, TrackClock{}, sounding);
    std::uint32_t delta = 5;
    if (row.ended) endNote(row.soundingChannel, row.soundingKey, delta, 5, TrackClock{}, sounding);
    NoteShift shift;
    Bounds asked;
    EXPECT_EQ(movedNote(0x90, 60, row.direction, sounding, shift, asked), row.expected) << row.what;
    EXPECT_EQ(asked, (Bounds{100, 2, 2})) << row.what;
    // Pending either way; the note-off follows the note-on's key.
    EXPECT_EQ(shift.channel, 1) << row.what;
    ScriptedRandom none;
    EXPECT_EQ(noteRule(0x80, 60, 64, shift, none), row.expected) << row.what;
  }
}

TEST(SoundingNotes, PastTheDepthTheOldestLoseTheirTimesAndThePairingStaysExact) {
  // Ten note-ons of one key, read a tick apart and all written at output
  // time 100; then their ten note-offs, each met with delta 0 on that tick.
  SoundingNotes sounding;
  const int strikes = 10;
  for (int i = 1; i <= strikes; ++i) {
    TrackClock clock;
    clock.inputTime = i;
    clock.drift = 100 - i;
    startNote(5, 60, 0, 0, clock, sounding);
  }
  EXPECT_TRUE(sounding.isSounding(5, 60));
  TrackClock clock;
  clock.inputTime = 20;
  clock.drift = 80;
  std::vector<std::uint32_t> deltas;
  for (int i = 0; i <= strikes; ++i) {
    std::uint32_t delta = 0;
    endNote(5, 60, delta, 0, clock, sounding);
    deltas.push_back(delta);
  }
  // The first two end notes beyond the eight followed: left as they are.
  // The eleventh finds nothing sounding.
  EXPECT_EQ(deltas, (std::vector<std::uint32_t>{0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
  EXPECT_FALSE(sounding.isSounding(5, 60));

  // A stray note-off ends nothing: the next note-on is followed again.
  startNote(5, 60, 0, 0, TrackClock{.inputTime = 19, .outputTime = 0, .drift = 81}, sounding);
  std::uint32_t delta = 0;
  endNote(5, 60, delta, 0, clock, sounding);
  EXPECT_EQ(delta, 1u);

  // A key byte above 127 (a damaged file) is followed as a key of its own,
  // never taken for another.
  startNote(1, 200, 0, 0, TrackClock{}, sounding);
  EXPECT_TRUE(sounding.isSounding(1, 200));
  EXPECT_FALSE(sounding.isSounding(1, 72));
  EXPECT_FALSE(sounding.isSounding(2, 72));

  // Nothing sounds after a reset.
  startNote(16, 127, 0, 0, TrackClock{}, sounding);
  EXPECT_TRUE(sounding.isSounding(16, 127));
  sounding.reset();
  EXPECT_FALSE(sounding.isSounding(16, 127));
}

}  // namespace
}  // namespace hum::dequantizer
