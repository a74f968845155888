#pragma once

#include "core/inputs.h"
#include "core/press_clock.h"

namespace solvane {

// What every rendering stage may read besides the slice of state it works on.
struct RenderContext {
  int rate;                 // output frames per second
  const PressClock& clock;  // at the start of the piece
  const Inputs& inputs;     // the control values in force
};

}  // namespace solvane
