#pragma once

namespace solvane {

constexpr long long kChirpFrames = 12000;  // 250 ms at 48000 Hz

// Sample `index` of the test burst for `seed`: SplitMix64 noise at a quarter of full scale
// with 5 ms raised-cosine edges; 0 outside the burst. The same seed and index always give
// the same sample, so a recording can be matched against it.
float chirpSample(unsigned seed, long long index);

}  // namespace solvane
