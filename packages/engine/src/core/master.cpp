// The master stage: the master gain and the soft clipper on every output path.
#include "core/master.h"

#include <cstring>

#include "core/avx2_clones.h"
#include "core/soft_clip.h"
#include "core/vectors.h"

namespace solvane {

namespace {

// Clips four frames at once when none of them reaches the knee, which is nearly always.
SOLVANE_VECTOR_INLINE Floats softClipped(Floats x) {
  using Mask = int32_t __attribute__((vector_size(32)));
  // A lane is all ones where the sample lies within 0.75 of zero. Read as four 64-bit words, their
  // AND is all ones only when all eight lanes are.
  const Mask inside = (x <= 0.75f) & (-x <= 0.75f);
  uint64_t words[4];
  std::memcpy(words, &inside, sizeof words);
  if ((words[0] & words[1] & words[2] & words[3]) == ~uint64_t{0}) return x;
  // Otherwise every sample goes through the scalar clipper, including those inside the knee.
  for (int j = 0; j < 8; ++j) x[j] = softClip(x[j]);
  return x;
}

}  // namespace

SOLVANE_AVX2_CLONES void softClipFrames(float* x, int frames) {
  int i = 0;
  // Four frames per step, then the remaining samples one by one; for 10 frames that is 8 in
  // vectors and 4 samples in the tail.
  for (; i + 4 <= frames; i += 4) storeFrames(x + 2 * i, softClipped(loadFrames<Floats>(x + 2 * i)));
  for (int j = 2 * i; j < 2 * frames; ++j) x[j] = softClip(x[j]);
}

SOLVANE_AVX2_CLONES void applyMaster(float* main, int frames, float from, float target, double sums[2]) {
  // Frame i gets from + by × (i + 1) / frames, so the last frame reaches the target exactly; from
  // 0.5 to 1 over 4 frames gives 0.625, 0.75, 0.875 and 1.
  const float by = target - from;
  const float count = static_cast<float>(frames);
  Pair level = {sums[0], sums[1]};
  int i = 0;
  for (; i + 4 <= frames; i += 4) {
    const auto step = [&](int k) { return static_cast<float>(i + k + 1); };
    const Floats at = {step(0), step(0), step(1), step(1), step(2), step(2), step(3), step(3)};
    const Floats x = loadFrames<Floats>(main + 2 * i) * (from + by * at / count);
    // Squares are taken in double, so they sum with the same precision as the scalar tail.
    const Quad early = __builtin_convertvector(__builtin_shufflevector(x, x, 0, 1, 2, 3), Quad);
    const Quad late = __builtin_convertvector(__builtin_shufflevector(x, x, 4, 5, 6, 7), Quad);
    const Quad earlySquares = early * early, lateSquares = late * late;
    // These adds run in frame order, matching the order in which the tail adds its squares.
    level += __builtin_shufflevector(earlySquares, earlySquares, 0, 1);
    level += __builtin_shufflevector(earlySquares, earlySquares, 2, 3);
    level += __builtin_shufflevector(lateSquares, lateSquares, 0, 1);
    level += __builtin_shufflevector(lateSquares, lateSquares, 2, 3);
    // The levels were taken before clipping.
    storeFrames(main + 2 * i, softClipped(x));
  }
  for (; i < frames; ++i) {
    const float g = from + by * static_cast<float>(i + 1) / count;
    for (int ch = 0; ch < 2; ++ch) {
      const float x = main[2 * i + ch] * g;
      level[ch] += static_cast<double>(x) * x;
      main[2 * i + ch] = softClip(x);
    }
  }
  // The sums go back to the caller, which carries them across the pieces of a span.
  sums[0] = level[0];
  sums[1] = level[1];
}


}  // namespace solvane
