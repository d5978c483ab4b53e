// Real MIDI files that nobody here wrote, converted by the built binary and
// checked by the independent model in tests/support/midi_model.h: every
// promise of a conversion must hold for them as for generated files. The
// files come from HUM_REAL_MIDI_DIR, or else from the Debian packages that
// tests/support/real_files.h names, when installed; without any the test is
// skipped.
#include "support/real_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/midi_model.h"
#include "support/scratch.h"

namespace {

TEST(RealFiles, ConvertWithEveryPromiseKept) {
  const auto files = humcheck::realMidiFiles();
  if (files.empty()) GTEST_SKIP() << "no real MIDI files here (set HUM_REAL_MIDI_DIR)";
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    hum::testing::ScratchDir scratch;
    std::ifstream in(path, std::ios::binary);
    const humcheck::Bytes original{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
    std::string why;
    const auto input = humcheck::parse(original, why);
    if (!input) {
      // hum must refuse what the model refuses, and leave it alone.
      scratch.write("song.mid", original);
      const auto run = scratch.run({"-S11", "song.mid"});
      EXPECT_NE(run.status, 0) << why;
      EXPECT_EQ(scratch.read("song.mid"), original);
      continue;
    }
    scratch.write("song.mid", original);
    const auto run = scratch.run({"-S11", "song.mid"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(scratch.read("song.OLD"), original);
    const auto output = humcheck::parse(scratch.read("song.mid"), why);
    ASSERT_TRUE(output) << why;
    humcheck::Expectation rules;
    rules.deltaMax = humcheck::defaultDeltaMax(input->division);
    rules.excluded.assign(input->tracks.size(), false);
    EXPECT_EQ(humcheck::checkConversion(*input, *output, rules), "");

    // With every percentage 0 the result is the input plus the signature,
    // in shortest form.
    hum::testing::ScratchDir still;
    still.write("song.mid", original);
    ASSERT_EQ(still.run({"-D0:0", "-V0:0", "-N0:0", "song.mid"}).status, 0);
    EXPECT_EQ(still.read("song.mid"), humcheck::serialize(humcheck::withSignature(*input)));
  }
}

}  // namespace
