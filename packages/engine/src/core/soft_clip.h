#pragma once

#include <cmath>

namespace solvane {

// Linear up to 0.75, then a tanh knee that approaches 1: used on every output and feedback path.
inline float softClip(float x) {
  const float a = std::fabs(x);
  if (a <= 0.75f) return x;
  const float y = 0.75f + 0.25f * std::tanh(4.0f * (a - 0.75f));
  return x < 0 ? -y : y;
}

}  // namespace solvane
