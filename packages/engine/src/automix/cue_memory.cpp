/*
 * Turns a plan's cue point and key shift into deck control actions, and remembers what it last
 * wrote so steps do not repeat a seek. cue runs on each step, and takeBackKey puts back the deck's
 * earlier shift using the same remembered track and shift values.
 */
#include "automix/cue_memory.h"

#include <algorithm>
#include <cmath>

#include "automix/control_ids.h"

namespace solvane::automix {

void CueMemory::cue(const Deck& deck, int index, const Plan& plan, std::vector<Action>& out) {
  // The seek value is the cue as a fraction of the duration: 30000 of 120000 ms gives 0.25. A cue
  // within 1 ms of the last one on the same track is not sought again.
  if (deck.duration > 0 && (soughtTrack_ != deck.track || std::abs(soughtMs_ - plan.cueMs) > 1)) {
    writeControl(out, buttonId(index, Button::kSeek), static_cast<float>(std::clamp(plan.cueMs / deck.duration, 0.0, 1.0)),
                 true);
    soughtTrack_ = deck.track;
    soughtMs_ = plan.cueMs;
  }
  if (plan.shiftKey) {
    if (plan.keyShift != deck.keyShift) {
      // The prior shift is captured only on the first shift for a track, so later shifts keep the
      // original value.
      if (keyTrack_ != deck.track) {
        keyTrack_ = deck.track;
        priorShift_ = deck.keyShift;
      }
      appliedShift_ = plan.keyShift;
      writeControl(out, buttonId(index, Button::kKeyShift), static_cast<float>(plan.keyShift), true);
    }
    return;
  }
  // Plans from track maps leave an earlier shift alone.
  if (plan.fromBar >= 0 || keyTrack_ == 0 || keyTrack_ != deck.track) return;
  // The earlier shift goes back only if nobody moved the shift away from ours meanwhile.
  if (deck.keyShift == appliedShift_) {
    writeControl(out, buttonId(index, Button::kKeyShift), static_cast<float>(priorShift_), true);
  }
  keyTrack_ = 0;
}

void CueMemory::takeBackKey(const Deck& deck, int index, std::vector<Action>& out) const {
  if (keyTrack_ == 0 || keyTrack_ != deck.track || deck.playing || deck.keyShift != appliedShift_) return;
  writeControl(out, buttonId(index, Button::kKeyShift), static_cast<float>(priorShift_), true);
}

}  // namespace solvane::automix
