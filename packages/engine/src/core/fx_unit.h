#pragma once

#include <cstdint>

namespace solvane {

constexpr int kFxUnits = 12;
// Kinds with a delay record, in record order, and the kind whose unit is the reverb.
constexpr int kFxRoll = 2, kFxGate = 4, kFxEcho = 7, kFxSingle = 8, kFxStop = 9, kFxLoop = 10, kFxReverb = 11;
// The order in which units run within a group of equal channel count.
constexpr int kFxChain[kFxUnits] = {2, 3, 0, 9, 4, 1, 5, 6, 10, 7, 8, 11};
constexpr uint8_t kNoDeck = 255;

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

}  // namespace solvane
