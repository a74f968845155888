#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/vectors.h"

namespace solvane {

// One channel of a 4-point Catmull-Rom between y1 and y2 at fraction x; also lane by lane on
// Floats, with the same operations in the same order.
template <class T>
SOLVANE_VECTOR_INLINE T catmullRomPoint(T y0, T y1, T y2, T y3, T x) {
  return ((((2 * y0 - 5 * y1 + 4 * y2 - y3) + (3 * (y1 - y2) + y3 - y0) * x) * x + (y2 - y0)) * 0.5f * x) + y1;
}

// 4-point Catmull-Rom of interleaved 16-bit stereo at a fractional frame position, in sample
// units (not scaled). Neighbours outside 0 .. last read the nearest valid frame, so nothing
// outside the filled range is ever read.
inline void catmullRom(const int16_t* samples, long long last, double position, float& left, float& right) {
  const long long i = static_cast<long long>(std::floor(position));
  const float x = static_cast<float>(position - static_cast<double>(i));
  const int16_t* p = samples + 2 * (i - 1);
  int16_t edge[8];
  if (i < 1 || i + 2 > last) {
    for (int k = 0; k < 4; ++k) {
      const long long at = std::clamp(i - 1 + k, 0LL, last);
      edge[2 * k] = samples[2 * at];
      edge[2 * k + 1] = samples[2 * at + 1];
    }
    p = edge;
  }
  left = catmullRomPoint<float>(p[0], p[2], p[4], p[6], x);
  right = catmullRomPoint<float>(p[1], p[3], p[5], p[7], x);
}

// Interpolates interleaved 16-bit stereo at each of `frames` rising positions into interleaved
// floats, times `scale`. Every neighbour of every position must lie inside the samples
// (1 <= position and position + 2 < frames filled): nothing is clamped here.
void interpolateRun(const int16_t* samples, const double* positions, int frames, float scale, float* out);

}  // namespace solvane
