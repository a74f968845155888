/*
 * Converts linear amplitudes to half-decibel level bytes and level bytes back to power.
 */
#include "output/level_byte.h"

#include <algorithm>
#include <cmath>

namespace solvane {

unsigned char levelByte(float x) {
  // The negated test also sends NaN to 0.
  if (!(x > 1.5849e-5f)) return 0;
  // For example, x = 0.5 gives 20 log10 = -6.02, then 2 × 89.98 = 179.96, rounded to 180.
  const double v = std::round(2.0 * (20.0 * std::log10(static_cast<double>(x)) + 96.0));
  return static_cast<unsigned char>(std::clamp(v, 1.0, 255.0));
}

// Byte 192 is 0 dB, power 1.
double levelPower(unsigned char v) { return v == 0 ? 0.0 : std::pow(10.0, (v / 2.0 - 96.0) / 10.0); }

}  // namespace solvane
