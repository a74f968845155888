/*
 * Puts a composition into the shape the search and scorer rely on: fades snapped to kFades,
 * positions clamped inside the body in order, and flourish bits limited.
 */
#include "automix/composition.h"

#include <algorithm>
#include <cstdlib>

namespace solvane::automix {

namespace {

int8_t nearestFade(int8_t fade) {
  int8_t best = kFades[0];
  // Only a strictly nearer fade replaces the best, so a tie keeps the shorter one: 3 becomes 2.
  for (int8_t f : kFades) {
    if (std::abs(fade - f) < std::abs(fade - best)) best = f;
  }
  return best;
}

int8_t clampTo(int value, int low, int high) { return static_cast<int8_t>(std::min(std::max(value, low), high)); }

}  // namespace

void normalize(Composition& c) {
  const int bars = c.bars;
  bool anyLater = false;
  for (int s = 0; s < Composition::kStems; ++s) {
    c.inFade[s] = nearestFade(c.inFade[s]);
    c.outFade[s] = nearestFade(c.outFade[s]);
    // Fades are snapped first so that a start plus its fade never runs past the body.
    c.inStart[s] = clampTo(c.inStart[s], 0, bars - c.inFade[s]);
    c.inFull[s] = clampTo(std::max(static_cast<int>(c.inFull[s]), c.inStart[s] + c.inFade[s]), -128, bars);
    c.outStart[s] = clampTo(c.outStart[s], 0, bars - c.outFade[s]);
    // The duck is clamped after outStart, so it never falls after the stem starts leaving.
    c.outDuck[s] = clampTo(c.outDuck[s], 0, c.outStart[s]);
    anyLater = anyLater || c.outStart[s] > 0;
  }
  c.flourish &= Composition::kEcho | Composition::kFilter;
  if (!anyLater) c.flourish &= static_cast<uint8_t>(~Composition::kEcho);
}

}  // namespace solvane::automix
