#pragma once

#include <cmath>
#include <cstdint>

namespace solvane {

// Stereo rings indexed by an absolute frame count; frame f lives at f mod length.
inline float* ringAt(float* line, int64_t length, int64_t frame) { return line + 2 * (frame % length); }

// Linear interpolation at a fractional frame; frames before `start` read as silence.
inline void ringRead(const float* line, int64_t length, double at, int64_t start, float out[2]) {
  const double floor = std::floor(at);
  const int64_t i = static_cast<int64_t>(floor);
  const float x = static_cast<float>(at - floor);
  out[0] = out[1] = 0;
  if (i >= start) {
    const float* p = line + 2 * (i % length);
    out[0] = p[0] * (1 - x);
    out[1] = p[1] * (1 - x);
  }
  if (i + 1 >= start && x > 0) {
    const float* q = line + 2 * ((i + 1) % length);
    out[0] += q[0] * x;
    out[1] += q[1] * x;
  }
}

}  // namespace solvane
