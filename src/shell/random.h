// The run's random source: PCG32 (XSH RR, 64-bit state) with Lemire's
// unbiased bounded draw, written out here so that one seed gives the same
// numbers with every compiler and standard library.
#pragma once

#include <cstdint>

namespace hum {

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
    const std::uint64_t old = state_;
    state_ = old * 6364136223846793005ull + increment;
    return permuted(old);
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
  static std::uint32_t permuted(std::uint64_t old) {
    const auto xorShifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
    const auto rotation = static_cast<std::uint32_t>(old >> 59u);
    return (xorShifted >> rotation) | (xorShifted << ((0u - rotation) & 31u));
  }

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

}  // namespace hum
