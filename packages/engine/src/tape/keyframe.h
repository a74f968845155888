#pragma once

#include <cstdint>

#include "core/state.h"

namespace solvane {

// What a keyframe tells of the engine besides its state: when it was taken, and what a later
// reader needs to know of each deck's track.
struct KeyframeFacts {
  int64_t frame = 0;     // engine frame of the copy
  int64_t logCount = 0;  // log records written before it
  int64_t trackId[kDecks] = {};
  int32_t rate[kDecks] = {};
  double bpm[kDecks] = {};
  double firstBeat[kDecks] = {};  // ms
  int32_t stemsReady[kDecks] = {};
  bool finished[kDecks] = {};
  int64_t available[kDecks] = {};  // frames decoded
  int64_t starved[kDecks] = {};    // render spans short of PCM since logging began
  bool tapeStart = false;          // marks the start of a tape replay
};

// A full copy of the engine state with its facts, written by the audio thread into a ring slot
// every 24000 frames while logging.
struct Keyframe : KeyframeFacts {
  State state;
};

}  // namespace solvane
