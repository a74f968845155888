#pragma once

#include <cstdint>

#include "automix/plan.h"

namespace solvane::automix {

// One alternative transition shown to the user.
struct MixOption {
  int32_t technique = kBassSwap;
  double length = 0;  // beats
  double wait = 0;    // beats until it would start, filled when options are read
  // Audible level 0..255 of stems 0..3 of the outgoing deck [0] and the incoming deck [1] at
  // 16 evenly spaced moments of the transition.
  uint8_t stems[2][4][16] = {};
  bool chosen = false;
};

// What the automix is doing, for the user interface. The same layout is the flat record.
struct Status {
  enum State : int32_t {
    kOff = 0,       // off, or the automix gave up
    kStarting = 1,  // starting, or bringing in the next track after the live one played out
    kLive = 2,      // a live deck plays; nothing worth planning yet
    kPlanned = 3,   // a transition is planned and counting down
    kMixing = 4,    // a transition or a tape transition is running
    kPaused = 5,    // the live deck is silent, stopped before its end, or missing
  };
  int32_t state = kOff;
  int32_t from = -1;  // live deck
  int32_t to = -1;    // next deck
  double beatsUntil = 0;
  double progress = 0;
  char text[48] = {};  // UTF-8, always NUL-terminated
  int32_t generation = 0;  // of the published options
};

// Copies at most 47 bytes of `text` into the status text, never cutting a UTF-8 character.
void describeStatus(Status& status, const char* text, int length);

}  // namespace solvane::automix
