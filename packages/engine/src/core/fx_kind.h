#pragma once

#include <cstdint>

namespace solvane {

// The twelve effect kinds, one unit each. The control log and tapes store these numbers (the
// channel-effect kind control and beat-effect commands), so they never change.
enum class FxKind : int {
  kHalfRepeat = 0,
  kSilence = 1,
  kRoll = 2,
  kReverse = 3,
  kGate = 4,
  kModDelay = 5,
  kPhaser = 6,
  kEcho = 7,  // as a channel effect: the deck's own channel echo instead
  kSingle = 8,
  kStop = 9,
  kLoop = 10,
  kReverb = 11,
};
constexpr int kFxUnits = 12;

// What a kind captures and holds.
struct FxTraits {
  int capture;      // its capture buffer (the recent input it replays), or -1
  int delayRecord;  // its delay line and record, or -1
  double span;      // lengths of audio it reaches back over, for the 8 s limit
  double period;    // its period, in lengths
};

constexpr FxTraits kFxTraits[kFxUnits] = {
    {0, -1, 1, 1},   // half repeat
    {-1, -1, 1, 1},  // silence
    {1, -1, 1, 1},   // roll
    {2, -1, 2.2, 1}, // reverse
    {-1, -1, 1, 1},  // gate
    {-1, -1, 1, 1},  // modulated delay
    {-1, -1, 1, 1},  // phaser
    {-1, 0, 1, 1},   // echo
    {-1, 1, 1, 1},   // single repetition
    {3, -1, 2, 4},   // stop: slows over four lengths
    {-1, 2, 1, 1},   // loop
    {-1, -1, 1, 1},  // reverb
};
constexpr int kCaptures = 4;
constexpr int kDelayRecords = 3;

constexpr const FxTraits& traitsOf(int kind) { return kFxTraits[kind]; }
constexpr bool validFxKind(int kind) { return static_cast<unsigned>(kind) < kFxUnits; }

// The order in which units run within a group of equal channel count.
constexpr int kFxChain[kFxUnits] = {2, 3, 0, 9, 4, 1, 5, 6, 10, 7, 8, 11};
// A unit's pressing deck when a beat press holds it, and a deck's held unit when it holds none.
constexpr uint8_t kNoDeck = 255;

}  // namespace solvane
