// Every input the fuzzer keeps (fuzz/regressions, the committed seeds in
// fuzz/corpus) goes once more through a whole in-memory run with the
// fuzzer's own promises, in the normal build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/harness.h"

namespace {

TEST(FuzzReplay, EveryKeptInputKeepsThePromises) {
  int replayed = 0;
  for (const char* folder : {"fuzz/regressions", "fuzz/corpus"}) {
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(HUM_SOURCE_DIR) / folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const humcheck::Bytes bytes{std::istreambuf_iterator<char>(in), {}};
      EXPECT_EQ(humcheck::checkFuzzInput(bytes.data(), bytes.size()), "")
          << entry.path().filename();
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
