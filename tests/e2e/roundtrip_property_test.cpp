// Random valid files through whole runs with random options, checked by an
// independent parser: the result parses, its non-note events equal the
// input's byte for byte apart from the signature, note counts per channel
// are kept, drift, velocity and pitch stay in their bounds, and with every
// percentage 0 the result is the input plus the signature.
#include <gtest/gtest.h>

#include <random>

#include "support/harness.h"

namespace {

using humcheck::Bytes;

using Seeded = humcheck::SeededChoices;

// The generator must make what it promises, or the property below would
// test less than it claims: the model's own writer and parser agree.
TEST(RoundTripProperty, GeneratedFilesParseBackToThemselves) {
  bool sawLeadingBlock = false, sawManyTracks = false, sawHugeMeta = false, sawRunning = false,
       sawContinuation = false, sawEscape = false;
  for (unsigned seed = 0; seed < 300; ++seed) {
    Seeded choices(seed);
    const humcheck::Smf smf = humcheck::generate(choices);
    const Bytes bytes = humcheck::serialize(smf);
    std::string why;
    const auto back = humcheck::parse(bytes, why);
    ASSERT_TRUE(back) << "seed " << seed << ": " << why;
    ASSERT_EQ(humcheck::serialize(*back), bytes) << "seed " << seed;
    sawLeadingBlock |= !smf.leadingBlock.empty();
    sawManyTracks |= smf.tracks.size() > 16;
    for (const auto& track : back->tracks)
      for (const auto& event : track.events) {
        sawHugeMeta |= event.kind == humcheck::Kind::meta && event.data.size() > 65535;
        sawRunning |= event.runningStatus;
        sawContinuation |= event.kind == humcheck::Kind::continuation;
        sawEscape |= event.kind == humcheck::Kind::escape;
      }
  }
  EXPECT_TRUE(sawLeadingBlock && sawManyTracks && sawHugeMeta && sawRunning && sawContinuation &&
              sawEscape);
}

TEST(RoundTripProperty, RandomFilesUnderRandomOptionsKeepEveryPromise) {
  for (unsigned seed = 0; seed < 1000; ++seed) {
    Seeded choices(seed);
    const humcheck::Options options = humcheck::someOptions(choices);
    const humcheck::Smf smf = humcheck::generate(choices);
    ASSERT_EQ(humcheck::checkGenerated(smf, options), "") << "seed " << seed;
  }
}

TEST(RoundTripProperty, EveryPercentageZeroGivesTheInputPlusTheSignature) {
  humcheck::Options zero;
  zero.deltaMax = 0;
  zero.deltaPercent = zero.notePercent = zero.velocityPercent = 0;
  for (unsigned seed = 0; seed < 100; ++seed) {
    Seeded choices(5000 + seed);
    zero.seed = seed;
    ASSERT_EQ(humcheck::checkGenerated(humcheck::generate(choices), zero), "") << "seed " << seed;
  }
}

// The checker itself must see a broken promise; a result that keeps every
// event but moves one velocity out of its window is refused.
TEST(RoundTripProperty, CheckerRefusesAVelocityOutsideItsWindow) {
  humcheck::Smf smf;
  smf.division = 96;
  humcheck::Event on;
  on.status = 0x90;
  on.data = {60, 100};
  humcheck::Event end;
  end.kind = humcheck::Kind::meta;
  end.metaType = 0x2F;
  smf.tracks.push_back({{on, end}});
  humcheck::Smf moved = smf;
  moved.tracks[0].events[0].data[1] = 111;
  humcheck::Expectation rules;
  rules.velocityMax = 10;
  rules.velocityPercent = 100;
  EXPECT_EQ(humcheck::checkConversion(smf, smf, rules), "");
  EXPECT_NE(humcheck::checkConversion(smf, moved, rules), "");
  moved.tracks[0].events[0].data[1] = 109;
  EXPECT_EQ(humcheck::checkConversion(smf, moved, rules), "");
}

}  // namespace
