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
  std::uint32_t random(std::uint32_t n) { return n == 0 ? 0 : randomBelow(n); }

  // random(n) for n > 0.
  std::uint32_t randomBelow(std::uint32_t n) {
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

  // The draws x of next32() for which random(100) < percent (0..100): those
  // below this, since random(100) is x * 100 / 2^32 rounded down.
  static std::uint64_t percentThreshold(std::int32_t percent) {
    if (percent <= 0) return 0;
    if (percent >= 100) return std::uint64_t{1} << 32u;
    return ((std::uint64_t{static_cast<std::uint32_t>(percent)} << 32u) + 99u) / 100u;
  }

  // drawBelow(threshold) and, where it passes, randomBelow(n) + plus after
  // it, in result; 0 where it fails. Both draws are made ahead and the one
  // kept chosen without a branch on the test, whose outcome no processor
  // can foresee. Where either draw is one that drawBelow or randomBelow would
  // draw again for, returns false and leaves the source as it was, for the
  // caller to take the two steps one by one.
  // n is a 32-bit count held in 64 bits, so that the product takes it as
  // it stands.
  bool passThenBelow(std::uint64_t threshold, std::uint64_t n, std::uint32_t plus,
                     std::uint32_t& result) {
    const std::uint64_t first = state_ * multiplier + increment;
    // Two steps at once, so the second draw does not wait for the first.
    const std::uint64_t second = state_ * multiplierTwice + incrementTwice;
    const auto test = static_cast<std::uint32_t>(first >> 32u);
    const std::uint64_t product = (second >> 32u) * n;
    // A second draw that randomBelow would reject sends the caller the
    // long way even where the test fails and it would not be made: that
    // is as rare, and spares a test.
    if (test * 100u < 100u) [[unlikely]]
      return false;
    if (static_cast<std::uint32_t>(product) < static_cast<std::uint32_t>(n)) [[unlikely]]
      return false;
    const bool passes = test < threshold;
    // Chosen by a mask, which compilers leave without a branch.
    const std::uint64_t kept = 0u - static_cast<std::uint64_t>(passes);
    state_ = first ^ ((first ^ second) & kept);
    result = (static_cast<std::uint32_t>(product >> 32u) + plus) & static_cast<std::uint32_t>(kept);
    return true;
  }

  // random(100) < percent, for threshold = percentThreshold(percent): the
  // same draws, the rare rejected ones included, without the product.
  bool drawBelow(std::uint64_t threshold) {
    std::uint32_t x = next32();
    // random(100) draws again while the low half of x * 100 is below
    // 2^32 mod 100 = 96, which it looks at once it is below 100.
    if (x * 100u < 100u) [[unlikely]] {
      while (x * 100u < 96u) x = next32();
    }
    return x < threshold;
  }

 private:
  static const std::uint64_t multiplier;
  static const std::uint64_t increment;
  // Two steps of the generator as one: multiplier², increment · (multiplier + 1).
  static const std::uint64_t multiplierTwice;
  static const std::uint64_t incrementTwice;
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
