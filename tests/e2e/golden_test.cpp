// Golden runs: a small file converted with a fixed seed; the whole console
// text (dates and times masked) and the result bytes are compared with the
// files in tests/golden/. After an intended change, scripts/regen-golden.sh
// rewrites them (HUM_REGENERATE_GOLDEN=1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "support/smf_builder.h"

namespace hum::testing {
namespace {

const std::filesystem::path goldenDir = std::filesystem::path(HUM_SOURCE_DIR) / "tests" / "golden";

// Format 1, TimeBase 96. Track 1: title, copyright, tempo, time signature
// and notes, the note-offs as Note On with velocity 0 under running status.
// Track 2: a controller, a pitch bend, a system-exclusive packet and notes
// ended by Note Off.
Bytes goldenInput() {
  return smfFile(
      1, 96,
      {meta(0, 0x01, text("Golden")) + meta(0, 0x02, text("(C) hum")) +
           meta(0, 0x51, hex("07 A1 20")) + meta(0, 0x58, hex("04 02 18 08")) +
           hex("00 90 3C 50  30 3C 00  00 3E 50  30 3E 00  00 40 64  60 40 00") + endOfTrack(),
       hex("00 B1 07 64  00 E1 00 40  00 F0 05 7E 7F 09 01 F7") +
           hex("00 91 30 60  60 81 30 40  00 91 37 60  60 81 37 40  00 91 2B 70  81 40 81 2B 00") +
           endOfTrack()});
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The dates and times of the information block change with every run.
std::string masked(const std::string& console) {
  static const std::regex stamp(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)");
  return std::regex_replace(console, stamp, "YYYY/MM/DD hh:mm:ss");
}

struct GoldenCase {
  const char* name;
  std::vector<std::string> options;
};

void PrintTo(const GoldenCase& c, std::ostream* out) {
  *out << c.name;
}

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, ConsoleAndResultMatch) {
  const GoldenCase& c = GetParam();
  ScratchDir dir;
  const Bytes input = goldenInput();
  dir.write("golden.mid", input);
  std::vector<std::string> arguments = c.options;
  arguments.push_back("golden.mid");
  const RunOutput run = dir.run(arguments);
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string console = masked(run.out);
  const Bytes resultBytes = dir.read("golden.mid");
  const std::string result(resultBytes.begin(), resultBytes.end());

  const std::filesystem::path consoleFile = goldenDir / (std::string(c.name) + ".out");
  const std::filesystem::path resultFile = goldenDir / (std::string(c.name) + ".mid");
  const std::filesystem::path inputFile = goldenDir / "input.mid";
  if (const char* regenerate = std::getenv("HUM_REGENERATE_GOLDEN");
      regenerate != nullptr && std::string(regenerate) == "1") {
    std::filesystem::create_directories(goldenDir);
    writeFile(inputFile, std::string(input.begin(), input.end()));
    writeFile(consoleFile, console);
    writeFile(resultFile, result);
    GTEST_SKIP() << "rewrote " << consoleFile << " and " << resultFile;
  }
  // The committed input is the fixture above, so a change to either shows.
  EXPECT_EQ(readFile(inputFile), std::string(input.begin(), input.end()));
  EXPECT_EQ(console, readFile(consoleFile)) << "console of " << c.name;
  EXPECT_TRUE(result == readFile(resultFile)) << "result bytes of " << c.name << " differ";
}

INSTANTIATE_TEST_SUITE_P(
    Seeded, Golden,
    ::testing::Values(GoldenCase{"defaults", {"-S2026"}},
                      GoldenCase{"options", {"-s7", "-V20:100", "-N3:40", "-D12:100", "-T2"}}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hum::testing
