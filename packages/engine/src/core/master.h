#pragma once

namespace solvane {

// The master stage of a piece. Audio thread.

// The master gain glides across the piece from `from` to `target`; the squares of the scaled
// samples go into the main level sums in frame order, then the soft clipper follows.
void applyMaster(float* main, int frames, float from, float target, double sums[2]);
// The soft clipper alone, for the cue bus.
void softClipFrames(float* x, int frames);

}  // namespace solvane
