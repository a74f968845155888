#pragma once

#include <cstdint>

namespace solvane {

// Kinds of control-log records. Tapes store these numbers, so they never change.
enum class LogType : int32_t {
  kClock = 0,        // inputs were applied; arg: the µs the block is heard at
  kLatency = 1,      // arg: the output latency in µs, when its whole value changed
  kCommand = 2,      // target deck, code, param, value; arg: the press time in µs or 0
  kLoad = 3,         // target deck; arg: the new track's id or 0 (in a tape: the load's index)
  kControl = 4,      // target control id; value: its new value
  kReplayClock = 5,  // before re-logged tape operations; arg: the µs rebuilt from the press clock
};

// One control-log record, copied by value; in a tape, one operation.
struct Logged {
  int64_t frame = 0;  // engine frame (in a tape: frames after the tape's first)
  LogType type = LogType::kClock;
  int32_t target = 0;
  int32_t code = 0;
  int32_t param = 0;
  float value = 0;
  int64_t arg = 0;

  bool operator==(const Logged&) const = default;
};

}  // namespace solvane
