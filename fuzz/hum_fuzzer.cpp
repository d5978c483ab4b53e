// libFuzzer entry: one whole in-memory run of hum per input (header, every
// track, rules with a fixed seed, writer, track assembly), then the
// promises of harness.h. A broken promise aborts with its description.
#include <cstdio>
#include <cstdlib>

#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = humcheck::checkFuzzInput(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "broken promise: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
