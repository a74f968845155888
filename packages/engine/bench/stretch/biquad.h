/*
 * Builds the filter's coefficients once from a cutoff and a sample rate; each call then filters
 * one sample, keeping the last two inputs and outputs in the instance, so each signal, and each
 * stage of a cascade, needs its own instance.
 */
#pragma once

#include <cmath>

namespace stretch_bench {

// Second-order Butterworth low- or high-pass (the audio EQ cookbook's forms), direct form I.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  static Biquad lowPass(double hz, double rate) { return make(hz, rate, false); }
  static Biquad highPass(double hz, double rate) { return make(hz, rate, true); }

  double operator()(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }

 private:
  static Biquad make(double hz, double rate, bool high) {
    const double w = 2 * M_PI * hz / rate;
    // Dividing sin w by √2 is the cookbook's sin w / (2Q) with Q = 1/√2, the Butterworth value.
    const double alpha = std::sin(w) / std::sqrt(2.0);
    const double c = std::cos(w);
    const double a0 = 1 + alpha;
    Biquad f;
    f.b1 = (high ? -(1 + c) : 1 - c) / a0;
    f.b0 = f.b2 = (high ? (1 + c) / 2 : (1 - c) / 2) / a0;
    f.a1 = -2 * c / a0;
    f.a2 = (1 - alpha) / a0;
    return f;
  }
};

}  // namespace stretch_bench
