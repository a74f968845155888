#pragma once

#include <cstdint>

#include "core/command.h"
#include "core/command_queue.h"
#include "core/inputs.h"

namespace solvane {

// What one application of inputs took into the state, at the boundary where the control log
// attaches: the frame it applies at, when that frame is heard and the output latency then, the
// commands in the order they were taken (with the id of the deck's track after each, which is
// what a load leaves), the decks whose track changed without a load command of their own, and
// the controls that changed with their new values.
struct InputsApplied {
  struct Command {
    Cmd cmd;
    long long trackId;
  };
  struct Load {
    int32_t deck;
    long long trackId;
  };
  struct Control {
    int32_t id;
    float value;
  };

  int64_t frame = 0;
  int64_t time = 0;     // monotonic µs at which the frame is heard, rounded
  double latency = 0;   // µs from rendering to hearing
  int commandCount = 0;
  Command commands[CommandQueue::kCapacity];
  int loadCount = 0;
  Load loads[kDecks];
  int controlCount = 0;
  Control controls[kControls];
};

}  // namespace solvane
