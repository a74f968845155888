/*
 * Tracks which effect units the automix switched on during a transition, so that it switches off
 * only its own units and gives back the user's routing and type at the end. Units are bits of
 * masks, indexed by unit number. observe runs first in each step and clears the per-step flags,
 * fire handles each plan event, and release closes the transition.
 */
#include "automix/effects.h"

#include <algorithm>
#include <cmath>

#include "automix/control_ids.h"

namespace solvane::automix {

namespace {

uint32_t bitOf(int unit) { return 1u << unit; }

// Clamping to ±1e6 before lround keeps infinite input within int range.
int rounded(float value) { return static_cast<int>(std::lround(std::clamp(value, -1e6f, 1e6f))); }

void writeRouting(int mask, std::vector<Action>& out) {
  for (int channel = 0; channel < 4; ++channel) {
    writeControl(out, kFxChannelId + channel, static_cast<float>((mask >> channel) & 1), true);
  }
}

}  // namespace

void EffectBook::observe(const Input& in) {
  const auto on = static_cast<uint32_t>(in.fxOn);
  // An owned unit the input shows on is marked as seen. switchOff uses this mark to tell a user's
  // own switch-off apart from a unit that never reported on.
  seenOn_ |= on & owned_;
  // A unit pressed off stays marked only while the input still shows it on.
  pressedOff_ &= on;
  switchedOn_ = false;
  // -1 never equals a masked routing, so until routing is written this step, waits holds back
  // every routing event once a unit was switched on.
  routing_ = -1;
}

bool EffectBook::waits(const Event& event) const {
  return isFxRouteId(event.control) && switchedOn_ && (rounded(event.value) & 3) != routing_;
}

void EffectBook::fire(const Event& event, const Input& in, std::vector<Action>& out) {
  // The user's routing and type are saved once per transition, before any event here changes them.
  if (!saved_) {
    saved_ = true;
    savedChannels_ = in.fxChannels;
    savedType_ = in.fxType;
  }
  // The low byte of the id picks the case: the type control, a unit index below kFxUnits, or a
  // routing control.
  const int k = event.control & 0xFF;
  if (k == (kFxTypeId & 0xFF)) {
    writeControl(out, event.control, event.value, true);
  } else if (k < kFxUnits) {
    if (event.value >= 0.5f) {
      switchOn(k, in, out);
    } else {
      switchOff(k, in, out);
    }
  } else if (isFxRouteId(kFxUnitId + k)) {
    // Routes to decks 0 and 1 only: channels 3 and 4 are never the automix's.
    const int r = rounded(event.value);
    writeRouting(r & 3, out);
    routing_ = r & 3;
  }
}

void EffectBook::switchOn(int unit, const Input& in, std::vector<Action>& out) {
  const uint32_t b = bitOf(unit);
  // Already the automix's, or the user has it on (and did not just ask it off through us).
  if ((owned_ & b) != 0 || ((in.fxOn & b) != 0 && (pressedOff_ & b) == 0)) return;
  // By-value units take a 1. Other units toggle on a press, which is why press-switched units need
  // the seen and pressed-off bookkeeping.
  if (in.fxByValue) {
    writeControl(out, kFxUnitId + unit, 1, true);
  } else {
    pressControl(out, kFxUnitId + unit);
  }
  owned_ |= b;
  switchedOn_ = true;
  seenOn_ &= ~b;
  pressedOff_ &= ~b;
}

void EffectBook::switchOff(int unit, const Input& in, std::vector<Action>& out) {
  const uint32_t b = bitOf(unit);
  if ((owned_ & b) == 0) return;
  owned_ &= ~b;
  if (in.fxByValue) {
    writeControl(out, kFxUnitId + unit, 0, true);
  } else if ((in.fxOn & b) == 0 && (seenOn_ & b) != 0) {
    // The user has switched it off already: a press would switch it on again.
  } else {
    pressControl(out, kFxUnitId + unit);
    // Marked so that switchOn can claim the unit again even though the input still reports it on.
    pressedOff_ |= b;
  }
  seenOn_ &= ~b;
}

void EffectBook::release(const Input& in, std::vector<Action>& out) {
  // Units are switched off only when effects are allowed, but saved routing and type are given
  // back either way.
  if (in.fxAllowed) {
    for (int unit = 0; unit < kFxUnits; ++unit) switchOff(unit, in, out);
  }
  if (saved_) {
    writeRouting(savedChannels_, out);
    writeControl(out, kFxTypeId, static_cast<float>(savedType_), true);
    // Cleared so that the next transition saves afresh.
    saved_ = false;
  }
}

}  // namespace solvane::automix
