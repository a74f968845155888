#pragma once

#include <cstdint>

#include "core/fx_bus.h"
#include "core/fx_kind.h"
#include "core/inputs.h"

namespace solvane {

// One tempo-synchronised effect unit, shared by beat presses and channel effects. Plain data.
struct FxUnit {
  bool active = false;
  bool starting = false;       // a start is due (next runBeatFx, or when its fade-out ends)
  bool stopRequested = false;  // released while still starting
  bool channelsFixed = false;  // set by a press: not taken from the beat-effect switches at start
  bool releasing = false;      // stops at its stop time
  uint8_t channels = 0;        // bit d: deck d feeds the unit
  uint8_t pressing = 0;        // decks whose channel effect presses the unit
  bool beatPressHeld = false;
  uint8_t heldChannels = 0;    // contributed by the beat-effect switches while a beat press holds
  uint8_t pressingDeck = kNoDeck;
  double ownBeats = 0;  // 0: the global beat-effect length
  float wet = 0;
  int32_t clockDeck = -1;
  double elapsed = 0;    // beats since the start
  double stopTime = 1;   // elapsed beats at which a releasing unit fades out
  double period = 0;     // beats
  double offset = 0;     // beats
  double periodFrames = 1;
  double firstBoundary = 0;  // frames from the start to the first period boundary
  int64_t elapsedFrames = 0;
};

// The beat effects' state: the units, the unit each deck's channel effect holds, and the state
// of the main and cue passes. Plain data.
struct BeatFxState {
  FxUnit units[kFxUnits];
  uint8_t heldUnit[kDecks] = {kNoDeck, kNoDeck, kNoDeck, kNoDeck};
  FxBus main;
  FxBus cue;
};

}  // namespace solvane
