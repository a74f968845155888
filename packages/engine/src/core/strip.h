#pragma once

#include "core/biquad.h"

namespace solvane {

// Three-band crossover: fourth-order Linkwitz-Riley splits at 250 Hz and 2500 Hz, and an
// all-pass at 2500 Hz that keeps the low band in phase with the others.
struct Isolator {
  static constexpr int kSections = 9;
  Biquad sections[kSections];
  float low = 1, mid = 1, high = 1;  // current band gains
  bool ready = false;

  void setup(double rate);
};

// One channel strip: isolator, filter, trim, fader and cue gains. Plain data, copied with the
// state it lives in.
struct Strip {
  Isolator isolator;
  BiquadState isolatorState[Isolator::kSections][2];
  Biquad filter;
  BiquadState filterState[2];
  float lastFilter = 2;  // outside the control range: the first update always computes
  float fader = 0;       // current channel gain
  float trim = 1;
  float cue = 0;
  bool quiet = false;
};

}  // namespace solvane
