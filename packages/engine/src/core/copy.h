#pragma once

#include <cstdint>

#include "core/echo.h"
#include "core/inputs.h"
#include "core/strip.h"
#include "stretch/shift_state.h"

namespace solvane {

class Track;

// A stem borrowed from the partner deck and playing on a host deck's channel. Plain data.
struct Copy {
  Track* track = nullptr;  // holds a reference; null when the slot is free
  int32_t deck = 0;        // host deck
  int32_t stem = 0;        // slot in the partner track
  bool released = false;   // given back: fades out, then is dropped
  double position = 0;     // stem frames
  double beat = 0;         // beat length in stem frames, 0 without a grid
  double firstBeat = 0;    // stem frames
  double ratio = 1;        // speed ratio to the host when not beat-locked
  bool onBeats = false;
  double beatScale = 1;   // stem beats per host beat
  double beatOffset = 0;  // whole-beat offset, stem beats
  double loopStart = 0;   // inherited loop, stem frames; empty when loopEnd <= loopStart
  double loopEnd = 0;
  float key = 0;
  float gain = 0;
  int64_t idle = 0;  // frames since the slot became free

  // Strip settings: the copy's own slot values, and the host values they last followed.
  DeckInputs slots;
  DeckInputs followed;
  float trimAtStart = 0;  // the copy's own trim, and the host's, when it was borrowed
  float hostTrimAtStart = 0;
  Strip strip;

  bool streamOn = false;
  bool streamRestart = true;
  float streamGain = 0;
  double streamAt = 0;
  ShiftState shift{};

  // Channel echo: its own switch, beats and amount (the partner's at the borrow), the host's
  // values then as references, and which of the three follow the host by now.
  Echo echo;
  bool echoOn = false;
  float echoBeats = 1;
  float echoAmount = 0.5f;
  bool refOn = false;
  float refBeats = 1;
  float refAmount = 0.5f;
  bool followOn = false;
  bool followBeats = false;
  bool followAmount = false;
  // Last length, amount and cue flag: a free slot plays its tail out with them.
  double echoLength = 0;
  float echoUsed = 0;
  bool echoCue = false;

  bool looped() const { return loopStart < loopEnd; }
};

// The four copy slots.
using Copies = Copy[kDecks];

}  // namespace solvane
