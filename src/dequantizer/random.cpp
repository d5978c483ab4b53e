/*
 * Defines the constants that advance the generator's state by one step or by two.
 */
#include "dequantizer/random.h"

namespace hum::dequantizer {

const std::uint64_t RandomSource::multiplier = 6364136223846793005ull;
const std::uint64_t RandomSource::increment = 1442695040888963407ull;
// Wraps modulo 2^64 as state_ does, so one jump equals two next32 steps.
const std::uint64_t RandomSource::multiplierTwice = 6364136223846793005ull * 6364136223846793005ull;
const std::uint64_t RandomSource::incrementTwice =
    1442695040888963407ull * 6364136223846793005ull + 1442695040888963407ull;

}  // namespace hum::dequantizer
