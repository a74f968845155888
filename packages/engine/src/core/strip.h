#pragma once

#include "core/biquad.h"
#include "core/inputs.h"

namespace solvane {

// Three-band crossover: fourth-order Linkwitz-Riley splits at 250 Hz and 2500 Hz, and an
// all-pass at 2500 Hz that keeps the low band in phase with the others.
struct Isolator {
  static constexpr int kSections = 9;
  Biquad sections[kSections];
  float low = 1, mid = 1, high = 1;  // current band gains
  bool ready = false;

  void setup(double rate);
};

// One channel strip: isolator, filter, trim, fader and cue gains. Plain data, copied with the
// state it lives in.
struct Strip {
  Isolator isolator;
  BiquadState isolatorState[Isolator::kSections][2];
  Biquad filter;
  BiquadState filterState[2];
  float lastFilter = 2;  // outside the control range: the first update always computes
  float fader = 0;       // current channel gain
  float trim = 1;
  float cue = 0;
  bool quiet = false;
};

struct RenderBuffers;
struct Voice;

// The strip stage of a piece. Audio thread.

// A new filter value: recomputes the filter when it moved enough.
void updateFilter(Strip& s, float value, int rate);
// One strip's piece with the slot values it follows (a deck's, or a borrowed stem's own): adds
// the signal into out and send, and into cue when the cue send is open. `away` is how far the
// crossfader moves away from the strip's side. Returns the sum of squares of what it added,
// for the levels.
double runStrip(Strip& s, const DeckInputs& slots, double away, const float* in, int frames, float* cue, float* send,
                float* out, bool silent, int rate);
// The four decks' strips, from their deck buffers into their channel buffers, two decks in
// one pass where their filters are alike; adds each deck's squares into levelSums.
void runDeckStrips(Voice (&voices)[kDecks], const Inputs& inputs, RenderBuffers& buffers, int frames, int rate,
                   double levelSums[kDecks]);
double awayFromCrossfader(const Inputs& inputs, int deck);

}  // namespace solvane
