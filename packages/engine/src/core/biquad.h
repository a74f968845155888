#pragma once

namespace solvane {

// A second-order section in transposed direct form II; coefficients already divided by a0.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

  static Biquad lowPass(double f, double q, double rate);
  static Biquad highPass(double f, double q, double rate);
  static Biquad allPass(double f, double q, double rate);
  void set(double nb0, double nb1, double nb2, double a0, double na1, double na2);
};

// The two state values of one channel of a Biquad.
struct BiquadState {
  double s1 = 0, s2 = 0;
};

}  // namespace solvane
