#pragma once

#include "core/voice.h"

namespace solvane {

class Track;

// Beat loops, manual loops, loop edges and reloop, in track frames. Audio thread.

// A loop of n 64ths of a beat from the voice's loop start; false without a grid or when the
// track ends before the loop would.
bool beatLoop(Voice& v, const Track* track, int n);
// A manual loop's length in 64ths of a beat (four beats without a grid).
int manualLen(const Voice& v, const Track* track);
void rememberLoop(Voice& v);
void clearLoop(Voice& v);
// The jog moving the loop edge being edited.
void moveLoopEdge(Voice& v, double frames);
// Brings the position into an active loop.
void wrapLoop(Voice& v);
// A pending loop starts, or is cancelled, at the start of a piece.
void startPendingLoop(Voice& v);

}  // namespace solvane
