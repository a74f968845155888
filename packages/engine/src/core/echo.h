#pragma once

#include <cstdint>

#include "core/biquad.h"
#include "core/fx_bus.h"

namespace solvane {

// A channel echo (per deck and per copy); its line lives in the engine. Plain data.
struct Echo {
  double delay = 0;     // frames
  double previous = 0;  // frames: the delay being crossfaded from
  double progress = 1;  // crossfade progress; 1 when none runs
  // Gains reached at the end of the last block.
  float input = 0;
  float wet = 0;
  float feedback = 0;
  float cue = 0;
  BiquadState low[2];   // 6000 Hz low-pass of the feedback path, per channel
  BiquadState high[2];  // 150 Hz high-pass
  int64_t start = 0;    // frames written before it read as silence
  int64_t write = 0;    // frames written
  int64_t idle = kLongIdle;
};

}  // namespace solvane
