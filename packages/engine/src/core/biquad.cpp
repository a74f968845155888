// Second-order filter recipes: the bilinear transform of the analogue prototypes, pre-warped
// at the corner frequency.
#include "core/biquad.h"

#include <cmath>
#include <numbers>

namespace solvane {

namespace {
// Cosine of the normalised corner w and alpha = sin(w) / (2q), the two terms every recipe below
// builds from.
struct Warped {
  double cosW, alpha;
};

Warped warp(double f, double q, double rate) {
  const double w = 2 * std::numbers::pi * f / rate;
  return {std::cos(w), std::sin(w) / (2 * q)};
}
}  // namespace

Biquad Biquad::lowPass(double f, double q, double rate) {
  const Warped p = warp(f, q, rate);
  Biquad b;
  b.set((1 - p.cosW) / 2, 1 - p.cosW, (1 - p.cosW) / 2, 1 + p.alpha, -2 * p.cosW, 1 - p.alpha);
  return b;
}

Biquad Biquad::highPass(double f, double q, double rate) {
  const Warped p = warp(f, q, rate);
  Biquad b;
  b.set((1 + p.cosW) / 2, -(1 + p.cosW), (1 + p.cosW) / 2, 1 + p.alpha, -2 * p.cosW, 1 - p.alpha);
  return b;
}

Biquad Biquad::allPass(double f, double q, double rate) {
  const Warped p = warp(f, q, rate);
  Biquad b;
  b.set(1 - p.alpha, -2 * p.cosW, 1 + p.alpha, 1 + p.alpha, -2 * p.cosW, 1 - p.alpha);
  return b;
}

// Takes the raw coefficients and divides each by a0, so the section's recurrence runs with a0 = 1
// and needs no division per sample.
void Biquad::set(double nb0, double nb1, double nb2, double a0, double na1, double na2) {
  b0 = nb0 / a0;
  b1 = nb1 / a0;
  b2 = nb2 / a0;
  a1 = na1 / a0;
  a2 = na2 / a0;
}

}  // namespace solvane
