/*
 * Makes a deterministic noise burst for a seed: each sample is hashed from seed and index alone,
 * so samples can be computed in any order, then scaled to ±0.25 with raised-cosine fades over the
 * first and last 240 samples.
 */
#include "output/chirp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace solvane {

float chirpSample(unsigned seed, long long index) {
  if (index < 0 || index >= kChirpFrames) return 0;
  uint64_t z = ((static_cast<uint64_t>(seed) << 32) | static_cast<uint64_t>(index)) + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z = z ^ (z >> 31);
  // The top 24 bits scaled by 2^-23 span 0 to just under 2, so subtracting 1 gives [-1, 1).
  const double value = static_cast<double>(z >> 40) * 0x1p-23 - 1.0;
  // d is the distance to the nearer end; d = 0 gives envelope 0, and 240 or more gives 1.
  const long long d = std::min(index, kChirpFrames - 1 - index);
  const double envelope = d < 240 ? 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(d) / 240.0) : 1.0;
  return static_cast<float>(value * 0.25 * envelope);
}

}  // namespace solvane
