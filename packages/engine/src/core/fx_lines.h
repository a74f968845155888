#pragma once

#include <cstdint>
#include <memory>

#include "core/fx_kind.h"

namespace solvane {

// The audio memory of the beat effects, allocated once from the output rate. Only positions
// and filter states live in the State, so snapshots stay small; rings hold 12 s, of which reads
// reach back at most 8 s, so rendering up to 4 s ahead never overwrites what a rewind reads.
struct FxLines {
  static constexpr int kReverbColumns = 12;

  explicit FxLines(int rate);

  int64_t frames;        // frames in each stereo ring
  int64_t reverbFrames;  // rows in the reverb line
  // One set per pass (0 main, 1 cue).
  std::unique_ptr<float[]> history[2];  // the beat-effect channels' sum
  std::unique_ptr<float[]> capture[2][kCaptures];  // kinds 0, 2, 3, 9
  std::unique_ptr<float[]> delay[2][kDelayRecords];  // kinds 7, 8, 10
  std::unique_ptr<float[]> reverb[2];                // rows of 12: feedback lines 0-7, all-passes 8-11
};

}  // namespace solvane
