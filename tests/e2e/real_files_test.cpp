// Real MIDI files that nobody here wrote, converted by the built binary and
// checked by the independent model in tests/support/midi_model.h: every promise of a
// conversion must hold for them as for generated files. The files come
// from HUM_REAL_MIDI_DIR, or else from two Debian music packages
// (planetblupi-music-midi, openttd-openmsx) when installed; without any the
// test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/midi_model.h"
#include "support/scratch.h"

namespace {

std::vector<std::filesystem::path> realFiles() {
  std::vector<std::string> places = {"/usr/share/planetblupi/music",
                                     "/usr/share/games/openttd/baseset/openmsx"};
  if (const char* dir = std::getenv("HUM_REAL_MIDI_DIR")) places = {dir};
  std::vector<std::filesystem::path> found;
  for (const std::string& place : places) {
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(place, error)) {
      std::string extension = entry.path().extension().string();
      for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (entry.is_regular_file() && extension == ".mid") found.push_back(entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(RealFiles, ConvertWithEveryPromiseKept) {
  const auto files = realFiles();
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
