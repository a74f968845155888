#pragma once

#include "core/press_clock.h"
#include "core/voice.h"

namespace solvane {

// The hand on the platter: jog events become a timeline of hand points (press-clock
// microseconds, track frames), and rendering moves the deck toward where that timeline says
// the hand is. Audio thread.

// Forgets the hand's timeline; the hand rests at `position` from now on.
void handReset(Voice& v, double position, const PressClock& clock);
// The press-clock time a jog event at `at` is taken to have happened.
double handClock(long long at, const PressClock& clock);
// The hand goes on at `at`.
void handTouch(Voice& v, long long at, const PressClock& clock, int rate);
// The hand moved by `frames` at `at`.
void handAdd(Voice& v, long long at, double frames, const PressClock& clock);
// Moves the hand's timeline with the deck (a loop wrap).
void handShift(Voice& v, double frames);
void handPush(Voice& v, HandPoint point);
// Where the hand is at `time`; drops the points it has passed.
double handAt(Voice& v, double time);
// One rendered frame of a deck with a hand on it: updates the deck's speed (and may lift the
// hand when a release completes). `frame` counts frames from the start of the piece.
void handFrame(Voice& v, int frame, double targetSpeed, const PressClock& clock, int rate);

}  // namespace solvane
