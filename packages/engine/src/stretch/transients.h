#pragma once

#include "stretch/shift_state.h"

namespace solvane {

// Transients of a stream: found on the low band's analysis grid, kept as markers at source
// positions, and turned into the cut points that gate each frame around them.

// The gate of a frame: where its fade-in ends (cutIn) and its fade-out ends (cutOut), in grid
// samples, -1 for none; whether the cut-in is an attack. The frame nearest an attack plays both
// sides of it: the part before the attack from `before` (a cut-in, or -1) up to the attack, the
// part after it from `lead` samples before the attack on, where the deck reaches the end of the
// part before when the grid runs through the source faster than the deck.
struct Cuts {
  int cutIn = -1;
  int cutOut = -1;
  bool attack = false;
  bool nearest = false;
  int before = -1;
  int lead = 0;

  int opens() const { return cutIn - lead; }  // where the fade-in ends
};

// Scans a grid of 2304 interleaved stereo samples, whose sample g lies at source position
// (start + g) x spacing, for attacks and releases and keeps them in the state.
void detectTransients(ShiftState& s, const float* grid, long long start, double spacing);

// Stores a marker unless one of the same kind lies within 48 x spacing source frames.
void keep(ShiftState& s, double position, ShiftMarker::Kind kind, double spacing);

// The cut points of a grid from the stored markers; hop is the band's analysis hop and fade
// the length of its gate ramps, both in grid samples; faster is pitch / speed - 1.
Cuts cutPoints(const ShiftState& s, long long start, double spacing, double hop, int fade, double faster);

// The gate factor at grid sample g.
inline float cutAt(int g, int cutIn, int cutOut, int fade) {
  float f = 1;
  if (cutIn >= 0) {
    if (g <= cutIn - fade) return 0;
    if (g < cutIn) f = static_cast<float>(g - (cutIn - fade)) / static_cast<float>(fade);
  }
  if (cutOut >= 0) {
    if (g >= cutOut) return 0;
    if (g > cutOut - fade) f *= static_cast<float>(cutOut - g) / static_cast<float>(fade);
  }
  return f;
}

}  // namespace solvane
