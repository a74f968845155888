#pragma once

#include <cstdint>
#include <vector>

#include "automix/action.h"
#include "automix/input.h"
#include "automix/plan.h"

namespace solvane::automix {

// The effect events of one transition: the units the automix switched on, those the user
// switched off meanwhile, and the user's effect routing and type, given back at the end.
class EffectBook {
 public:
  // At the start of every running step.
  void observe(const Input& in);
  // A routing event that must wait a step: a unit was switched on in this step and the event
  // would route it elsewhere than this step's routing.
  bool waits(const Event& event) const;
  void fire(const Event& event, const Input& in, std::vector<Action>& out);
  // The transition ends: owned units off (when effects are allowed), routing and type back.
  void release(const Input& in, std::vector<Action>& out);

 private:
  void switchOn(int unit, const Input& in, std::vector<Action>& out);
  void switchOff(int unit, const Input& in, std::vector<Action>& out);

  uint32_t owned_ = 0;       // units the automix switched on
  uint32_t seenOn_ = 0;      // owned units seen on since
  uint32_t pressedOff_ = 0;  // units pressed off and not yet seen off
  bool switchedOn_ = false;  // in this step
  int routing_ = -1;         // written in this step
  bool saved_ = false;
  int32_t savedChannels_ = 0;
  int32_t savedType_ = 0;
};

}  // namespace solvane::automix
