#pragma once

#include <cmath>

namespace solvane {

// x brought into [start, start + length) by whole lengths; length must be above 0.
inline double wrapInto(double x, double start, double length) {
  double offset = std::fmod(x - start, length);
  if (offset < 0) offset += length;
  return start + offset;
}

}  // namespace solvane
