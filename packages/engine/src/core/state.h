#pragma once

#include <cstdint>

#include "core/copy.h"
#include "core/echo.h"
#include "core/fx_unit.h"
#include "core/inputs.h"
#include "core/voice.h"

namespace solvane {

// The engine's working state as one copyable value: snapshots and rewinds copy it whole.
struct State {
  Voice voices[kDecks];
  Copy copies[kDecks];  // borrowed stems
  Echo echoes[kDecks];  // channel echo per deck
  Inputs inputs;     // the control values in force; rendering reads only these
  BeatFxState fx;
  float masterGain = 1;
  int64_t syncCounter = 0;
  Inputs taken;      // the values last taken from the control mirror
  int64_t clock = 0; // frames rendered since the engine was created
  double latency = 0;  // output latency in microseconds
  uint32_t changedControls[(kControls + 31) / 32] = {};  // taken over from a tape by the user
  bool paused = false;
  float fade = 1;
};

// Copies `from` into `to` for a snapshot or a rewind. A time-stretch block whose stream is off is
// left out: it is primed afresh before it is used again, and the blocks are most of the state.
void copyState(State& to, const State& from);

}  // namespace solvane
