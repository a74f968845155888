#pragma once

#include <cstdint>
#include <vector>

namespace solvane::automix {

// What a step asks the application to do. The same layout is the flat action record.
struct Action {
  enum Kind : int32_t {
    kSet = 1,        // set control `id` to `value`
    kLoad = 2,       // load the next track into `deck`
    kStopped = 3,    // the automix has stopped itself: nothing left to play
    kTapeStart = 4,  // start the tape transition from `deck` into deck `id`
    kTapeStop = 5,   // stop the tape transition
  };
  int32_t kind = kSet;
  int32_t deck = -1;
  int32_t id = 0;
  float value = 0;
  // Not an intermediate step of a lane, glide or ramp.
  bool settled = true;
};

// The value a setting of the control writes: brought into the control's range, and for the
// crossfader snapped to an end within 0.06 of it.
float writtenValue(int id, float value);
// Appends the setting of a control, its value brought into the control's range (the
// crossfader snaps to an end within 0.06 of it). A value that is not finite writes nothing.
void writeControl(std::vector<Action>& out, int id, float value, bool settled);
// Presses a button: value 1, then 0.
void pressControl(std::vector<Action>& out, int id);

}  // namespace solvane::automix
