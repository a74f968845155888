#pragma once

#include <cstdint>
#include <vector>

#include "automix/action.h"
#include "automix/input.h"
#include "automix/plan.h"

namespace solvane::automix {

// Where the automix last sought a deck and which key shift it applied there: a deck is sought
// only when the plan's cue moves, and a shift it applied is taken back when no longer asked
// for, unless someone changed the shift meanwhile.
class CueMemory {
 public:
  // Seeks the deck to the plan's cue and applies or takes back the plan's key shift.
  void cue(const Deck& deck, int index, const Plan& plan, std::vector<Action>& out);
  // Writes the shift the deck had before ours when it still holds that track, is stopped and
  // still has our shift (the automix is switched off).
  void takeBackKey(const Deck& deck, int index, std::vector<Action>& out) const;
  void forget() { *this = CueMemory(); }

 private:
  int32_t soughtTrack_ = 0;
  double soughtMs_ = -1;
  int32_t keyTrack_ = 0;  // the track the shift was applied to, 0 = none
  int32_t priorShift_ = 0;
  int32_t appliedShift_ = 0;
};

}  // namespace solvane::automix
