#pragma once

#include <cstdint>

namespace solvane {

// Command codes as the application sends them. The control log and tapes store these numbers,
// so they never change; 12 and 13 are unused and do nothing, like any unknown code.
enum class CommandCode : int32_t {
  kNone = 0,
  kPlay = 1,
  kCue = 2,
  kJog = 3,
  kTouch = 4,
  kHotCue = 5,
  kSetHotCue = 6,
  kSeek = 7,
  kLoad = 8,
  kBeatLoop = 9,
  kBorrow = 10,
  kGiveBack = 11,
  kBeatFx = 14,
  kLoopIn = 15,
  kLoopOut = 16,
  kReloop = 17,
  kStopOutput = 18,
};

// A queued command.
struct Cmd {
  int32_t deck = 0;
  CommandCode code = CommandCode::kNone;
  int32_t arg = 0;  // slot, length or mode
  float value = 0;  // pressed/released as non-zero/zero, milliseconds, turns
  int64_t at = 0;   // monotonic microseconds of the user's action, 0 for none

  bool pressed() const { return value != 0; }
};

}  // namespace solvane
