#pragma once

#include <cstdint>

#include "core/inputs.h"
#include "core/strip.h"
#include "stretch/shift_state.h"

namespace solvane {

class Track;

struct HandPoint {
  double time = 0;      // press-clock microseconds
  double position = 0;  // track frames
};

// One deck's working state. Plain data: copied with the whole State for snapshots.
struct Voice {
  Track* track = nullptr;
  double position = 0;  // track frames, fractional
  bool playing = false;
  bool cueHeld = false;     // previewing from the cue point while stopped
  bool hotCueHeld = false;  // previewing from a hot cue while stopped
  int32_t heldHotCue = -1;
  int32_t loadStamp = 0;
  bool tapeOwnsTrack = false;
  double cuePoint = 0;
  double hotCues[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  bool hand = false;
  double speed = 0;  // track frames per output frame
  double nudge = 0;
  bool syncOn = false;
  int64_t syncOrder = 0;
  float tempo = 0;  // last tempo control value seen
  double bend = 0;
  bool rateHeld = false;
  double heldRate = 0;
  double syncRate = -1;
  int32_t lead = -1;
  bool leader = false;
  int32_t endCount = 0;

  // Loops, lengths in 64ths of a beat, bounds in track frames; the loop is [loopStart, loopEnd).
  int32_t loopBeats = 0;
  double loopStart = 0;
  double loopEnd = 0;
  bool loopManual = false;
  double loopIn = -1;
  int32_t pendingBeats = 0;
  double pendingStart = 0;
  double pendingBeat = 0;
  int32_t edgeMode = 0;  // 1 the jog moves the loop start, 2 the loop end
  double edgeRest = 0;
  int32_t savedBeats = 0;
  double savedStart = 0;
  double savedEnd = 0;
  bool savedManual = false;

  // Hand on the platter; times in press-clock microseconds.
  double handLast = 0;
  bool handDrive = false;
  HandPoint segmentStart;
  HandPoint handPoints[64];
  int32_t handHead = 0;
  int32_t handCount = 0;
  HandPoint lastPoint;
  double lastEvent = 0;
  double interval = 0;
  int32_t regular = 0;
  double handVelocity = 0;  // track frames per microsecond, of the last jog event
  double handSpeed = 0;     // the hand's smoothed movement per output frame, which drives a moving deck
  bool releasing = false;
  double releaseAt = 0;

  bool coasting = false;
  double bendShown = 0;  // smoothed share of the speed due to the nudge
  double travelled = 0;  // distance moved since the last jump
  double blockEnd = 0;   // position at the end of the last rendered block
  float lastOut[2] = {};  // previous output frame, for the anti-alias filter
  // Stem-mix weight, then the gains of stems 0-7: current values and their targets.
  float stemGains[9] = {};
  float stemTargets[9] = {};

  Strip strip;

  // Time-stretch stream; `shift` is only meaningful while the stream is on.
  bool streamOn = false;
  bool streamRestart = true;
  float streamGain = 0;
  double streamAt = 0;  // where the stream expects the next frame
  ShiftState shift{};

  bool moving() const { return playing || cueHeld || hotCueHeld; }
  bool loopActive() const { return loopBeats != 0; }
};

// The four decks, as the stages that work across decks take them.
using Voices = Voice[kDecks];

}  // namespace solvane
