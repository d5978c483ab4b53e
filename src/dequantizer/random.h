// The run's random source: a 64-bit linear congruential generator (the
// multiplier and increment of Knuth's MMIX) whose high 32 bits are each
// draw, with Lemire's unbiased bounded draw, written out here so that one
// seed gives the same numbers with every compiler and standard library.
// The high bits of such a generator have the full period of 2^64 and are
// the bits the bounded draw looks at; the weak low bits are never used.
// One multiply and one add per draw: the rules draw about twice per note
// event, and a permuted output (as PCG adds) cost a tenth of the run.
#pragma once

#include <cstdint>

namespace hum::dequantizer {

class RandomSource {
 public:
  explicit RandomSource(std::uint64_t seed) { reseed(seed); }

  void reseed(std::uint64_t seed) {
    state_ = 0;
    next32();
    state_ += seed;
    next32();
  }

  std::uint32_t next32() {
    state_ = state_ * multiplier + increment;
    return static_cast<std::uint32_t>(state_ >> 32u);
  }

  // A number from 0 to n-1, each equally likely; 0 for n = 0 without a draw.
  std::uint32_t random(std::uint32_t n) {
    if (n == 0) return 0;
    std::uint64_t product = std::uint64_t{next32()} * n;
    auto low = static_cast<std::uint32_t>(product);
    if (low < n) [[unlikely]] {
      const std::uint32_t threshold = (0u - n) % n;
      while (low < threshold) {
        product = std::uint64_t{next32()} * n;
        low = static_cast<std::uint32_t>(product);
      }
    }
    return static_cast<std::uint32_t>(product >> 32u);
  }

 private:
  static constexpr std::uint64_t multiplier = 6364136223846793005ull;
  static constexpr std::uint64_t increment = 1442695040888963407ull;
  std::uint64_t state_ = 0;
};

// The seed of a run without -S: the time of day in microseconds mixed with
// the process id, so two runs started in the same second differ.
inline std::uint64_t seedFromClock(std::uint64_t microseconds, std::uint32_t processId) {
  std::uint64_t z = microseconds ^ (std::uint64_t{processId} << 40u) ^ processId;
  z = (z ^ (z >> 30u)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27u)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31u);
}

}  // namespace hum::dequantizer
