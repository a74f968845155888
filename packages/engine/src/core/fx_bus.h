#pragma once

#include <cstdint>
#include <limits>

#include "core/fx_kind.h"

namespace solvane {

constexpr int64_t kLongIdle = std::numeric_limits<int64_t>::max();

// Counts idle frames without running over.
inline void addIdle(int64_t& idle, int64_t frames) { idle = idle > kLongIdle - frames ? kLongIdle : idle + frames; }

// State of the delay line of kind 7, 8 or 10 in one pass.
struct DelayRecord {
  int64_t start = 0;  // frames before it read as silence
  double delay = 1;   // frames
  float feedback = 0;
  float gain = 0;       // output gain
  bool bypass = false;  // the feedback skips the filters
  float low[2] = {};    // 6000 Hz one-pole, per channel
  float high[2] = {};   // 150 Hz one-pole, per channel
  int64_t idle = kLongIdle;
};

struct ReverbState {
  double decay = 0;  // T, frames
  double tail = 0;   // frames
  int64_t idle = kLongIdle;
  int64_t start = 0;
  float gains[8] = {};
  float damping[8] = {};
  float input = 0;  // input high-pass state
};

// The effect state of one pass (main or cue): both passes run the same units with their own state.
struct FxBus {
  static constexpr int kModFrames = 512;
  int64_t frame = 0;         // advanced once per frame
  int64_t captureFrom = 0;   // the capture buffers hold audio from this frame on
  // A capture buffer holds its unit's own input for frames in [ownFrom, ownTo); every other
  // frame reads the pass's history, the sum of the beat-effect channels, which is what an
  // idle unit's buffer would have recorded. Idle units so cost one history write per frame.
  int64_t ownFrom[kCaptures] = {};
  int64_t ownTo[kCaptures] = {};
  DelayRecord delays[kDelayRecords];  // kinds 7, 8, 10
  float mod[kModFrames][2] = {};  // kind 5
  int32_t modWrite = 0;
  float allpass[2][4] = {};  // kind 6, per channel
  float phaserFeedback[2] = {};
  ReverbState reverb;
};

}  // namespace solvane
