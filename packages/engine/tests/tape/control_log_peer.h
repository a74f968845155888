#pragma once

#include "tape/control_log.h"

namespace solvane::testing {

// Holds a keyframe slot as the writer does while it copies, to show what a reader then sees.
struct ControlLogForTests {
  static void markWriting(ControlLog& log, int64_t keyframe) {
    log.keys_[keyframe & (ControlLog::kKeySlots - 1)].sequence.fetch_add(1);
  }
};

}  // namespace solvane::testing
