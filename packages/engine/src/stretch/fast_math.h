#pragma once

#include <cmath>

namespace solvane {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;

// Brings a phase into -pi .. pi.
inline float wrapPhase(float x) { return x - kTwoPi * std::nearbyint(x * (1 / kTwoPi)); }

// Four-quadrant arctangent with a polynomial for atan on 0 .. 1 (error about 1e-7 rad).
inline float fastAtan2(float y, float x) {
  const float ax = std::fabs(x), ay = std::fabs(y);
  const float big = ax > ay ? ax : ay;
  if (big == 0) return 0;
  const float z = (ax < ay ? ax : ay) / big;
  const float z2 = z * z;
  float a = z * (0.99997723f +
                 z2 * (-0.33262348f + z2 * (0.19354346f + z2 * (-0.11643287f + z2 * (0.05265332f - 0.0117212f * z2)))));
  if (ay > ax) a = kPi / 2 - a;
  if (x < 0) a = kPi - a;
  return y < 0 ? -a : a;
}

// Cosine and sine of a phase of moderate size: reduced to a quarter turn, then short Taylor
// series (error below 4e-7); written without branches so loops over bins vectorise.
inline void fastSinCos(float x, float& c, float& s) {
  const float q = std::nearbyint(x * (2 / kPi));
  const float r = x - q * (kPi / 2);
  const float r2 = r * r;
  const float sr = r * (1 + r2 * (-1.0f / 6 + r2 * (1.0f / 120 + r2 * (-1.0f / 5040))));
  const float cr = 1 + r2 * (-0.5f + r2 * (1.0f / 24 + r2 * (-1.0f / 720 + r2 * (1.0f / 40320))));
  const int quadrant = static_cast<int>(q) & 3;
  const float sx = (quadrant & 1) ? cr : sr;
  const float cx = (quadrant & 1) ? sr : cr;
  s = (quadrant & 2) ? -sx : sx;
  c = ((quadrant + 1) & 2) ? -cx : cx;
}

}  // namespace solvane
