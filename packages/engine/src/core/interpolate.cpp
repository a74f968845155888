// Catmull-Rom over a run of frames, four frames per step: one 16-byte load gives a frame's four
// stereo neighbours, and a transpose lines the same neighbour of four frames up in one vector.
#include <cstring>

#include "core/avx2_clones.h"
#include "core/interpolate.h"

namespace solvane {

namespace {

using Shorts = int16_t __attribute__((vector_size(16)));  // one frame's four neighbours, L R L R ...
using Words = int64_t __attribute__((vector_size(32)));   // Floats as bits, one stereo pair per lane
using Ints = int32_t __attribute__((vector_size(16)));     // four frame numbers
using FloatQuad = float __attribute__((vector_size(16)));  // four fractions

SOLVANE_VECTOR_INLINE Floats neighbours(const int16_t* samples, long long frame) {
  Shorts raw;
  std::memcpy(&raw, samples + 2 * (frame - 1), sizeof raw);
  return __builtin_convertvector(raw, Floats);
}

// Rows are frames, columns neighbours (as stereo pairs); afterwards rows are neighbours.
SOLVANE_VECTOR_INLINE void transpose(Floats& a, Floats& b, Floats& c, Floats& d) {
  const Words t0 = __builtin_shufflevector(Words(a), Words(b), 0, 4, 2, 6);
  const Words t1 = __builtin_shufflevector(Words(a), Words(b), 1, 5, 3, 7);
  const Words t2 = __builtin_shufflevector(Words(c), Words(d), 0, 4, 2, 6);
  const Words t3 = __builtin_shufflevector(Words(c), Words(d), 1, 5, 3, 7);
  a = Floats(__builtin_shufflevector(t0, t2, 0, 1, 4, 5));
  b = Floats(__builtin_shufflevector(t1, t3, 0, 1, 4, 5));
  c = Floats(__builtin_shufflevector(t0, t2, 2, 3, 6, 7));
  d = Floats(__builtin_shufflevector(t1, t3, 2, 3, 6, 7));
}

}  // namespace

SOLVANE_AVX2_CLONES void interpolateRun(const int16_t* samples, const double* positions, int frames, float scale,
                                        float* out) {
  int i = 0;
  // Frame numbers that fit 32 bits split four at a time; past 2^31 frames they go one by one.
  const bool narrow = frames > 0 && positions[frames - 1] < 0x1p31;
  for (; narrow && i + 4 <= frames; i += 4) {
    Quad at;
    std::memcpy(&at, positions + i, sizeof at);
    const Ints frame = __builtin_convertvector(at, Ints);  // truncates: positions here are at least 1
    const FloatQuad x = __builtin_convertvector(at - __builtin_convertvector(frame, Quad), FloatQuad);
    Floats y0 = neighbours(samples, frame[0]), y1 = neighbours(samples, frame[1]);
    Floats y2 = neighbours(samples, frame[2]), y3 = neighbours(samples, frame[3]);
    transpose(y0, y1, y2, y3);
    const Floats fraction = __builtin_shufflevector(x, x, 0, 0, 1, 1, 2, 2, 3, 3);
    const Floats y = catmullRomPoint(y0, y1, y2, y3, fraction) * scale;
    storeFrames(out + 2 * i, y);
  }
  for (; i < frames; ++i) {
    const long long k = static_cast<long long>(positions[i]);
    const float f = static_cast<float>(positions[i] - static_cast<double>(k));
    const int16_t* p = samples + 2 * (k - 1);
    out[2 * i] = catmullRomPoint<float>(p[0], p[2], p[4], p[6], f) * scale;
    out[2 * i + 1] = catmullRomPoint<float>(p[1], p[3], p[5], p[7], f) * scale;
  }
}

}  // namespace solvane
