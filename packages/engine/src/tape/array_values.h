#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace solvane {

// Converting the doubles of a tape array back into members. The arrays come from outside, so
// a value beyond the member's type saturates at its limits instead of being converted out of
// range (which is undefined): 2^63, the double that 2^63 - 1 is written as, reads back as
// 2^63 - 1.

// Truncates toward zero into the integer type T; NaN gives 0.
template <class T>
T saturated(double v) {
  static_assert(std::numeric_limits<T>::is_integer);
  if (std::isnan(v)) return 0;
  // The powers of two just past each end are exact as doubles (the highest value may not be).
  constexpr double high = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2;
  if (v >= high) return std::numeric_limits<T>::max();
  if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  return static_cast<T>(v);
}

// Rounds to a float; a finite value beyond the float range gives the largest float.
inline float saturatedFloat(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (v > kMax) return std::numeric_limits<float>::max();
  if (v < -kMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(v);
}

// A finite whole number of magnitude below `limit`.
inline bool whole(double v, double limit = 9e15) {
  return std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < limit;
}

}  // namespace solvane
