#pragma once

#include <cstdint>

#include "core/copy.h"
#include "core/inputs.h"
#include "core/voice.h"

namespace solvane {

// The engine's working state as one copyable value: snapshots and rewinds copy it whole.
struct State {
  Voice voices[kDecks];
  Copy copies[kDecks];  // borrowed stems
  Inputs inputs;     // the control values in force; rendering reads only these
  float masterGain = 1;
  int64_t syncCounter = 0;
  Inputs taken;      // the values last taken from the control mirror
  int64_t clock = 0; // frames rendered since the engine was created
  double latency = 0;  // output latency in microseconds
  uint32_t changedControls[(kControls + 31) / 32] = {};  // taken over from a tape by the user
  bool paused = false;
  float fade = 1;
};

}  // namespace solvane
