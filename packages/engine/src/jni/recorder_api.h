#pragma once

// The flat interface of the mix recorder, and the way a recording reaches an automix. Internal
// to the library; no JNI adapter exists for these. None of the recorder functions checks its
// handle except solvane_recorder_destroy.

#include <cstdint>

#include "automix/plan.h"
#include "jni/automix_api.h"

namespace solvane::automix {
class Recorder;
}

// One recorded move: beat, control, value, press. The automix's own record.
using solvane_move = solvane::automix::Recording::Move;

// A recording as the caller holds it; it does not own its moves.
struct solvane_recording {
  double startMs;
  double cueMs;
  double lengthBeats;
  bool follow;
  int32_t moveCount;
  solvane_move* moves;
};

solvane::automix::Recorder* solvane_recorder_create();
void solvane_recorder_destroy(solvane::automix::Recorder* recorder);
// Sanitises the input as solvane_automix_step does and steps the recorder.
void solvane_recorder_step(solvane::automix::Recorder* recorder, const solvane_automix_input* input, bool suspend);
// Takes the oldest finished recording: -1 when none waits; otherwise its full move count, with
// the first min(count, capacity) moves copied and the header (when given) describing them.
int solvane_recorder_take(solvane::automix::Recorder* recorder, int* from, int* fromTrack, int* toTrack,
                          solvane_recording* header, solvane_move* moves, int capacity);
// Hands an automix a recording for a pair of tracks, checked and copied; an invalid or missing
// one clears the automix's recording. The automix handle must be valid.
void solvane_automix_set_recording(solvane::automix::AutoMix* automix, int fromTrack, int toTrack,
                                   const solvane_recording* recording, bool use);
