#pragma once

#include "core/fx_lines.h"
#include "core/fx_unit.h"
#include "core/render_buffers.h"
#include "core/voice.h"

namespace solvane {

struct BeatFxPass;
struct BeatFxSpan;

// The beat-effects stage: routes the four channel outputs through the running units into the
// main bus, and the channel cues likewise into the cue bus, each pass with its own state. With
// no unit running it is the plain sum of the channels. Holds the effects' lines (allocated
// once); their positions and filter states are in the State. Audio thread.
class BeatFx {
 public:
  explicit BeatFx(int rate);

  // One piece; `cue` may be null (no cue pass). Units due to start start here, timed by the
  // decks' positions of the piece.
  void run(BeatFxState& fx, const Voices& voices, const DeckBuffers (&decks)[kDecks], float* main, float* cue,
           int frames, const Inputs& inputs);

 private:
  // Starts unit `kind` at frame `frame` of the piece: its channels, clock deck, length and phase.
  void start(BeatFxState& fx, int kind, int frame, const Voices& voices, const DeckBuffers (&decks)[kDecks],
             const Inputs& inputs);
  // The beat of a unit's clock deck, or half a second without one.
  double beat(const FxUnit& u, const Voices& voices) const;
  void prepare(BeatFxSpan& s, const FxUnit& u, int kind, const Voices& voices, const Inputs& inputs) const;
  // With no unit taking part: the plain sum of the channels.
  void plainSum(BeatFxPass* passes, int passCount, int frames, uint8_t beatMask);
  // One frame of one pass through the units taking part.
  void routeFrame(FxUnit* units, BeatFxPass& p, int i, const BeatFxSpan& s);
  // The effect signal e of an active unit for its input x.
  void effectSignal(const FxUnit& u, int kind, int pass, FxBus& bus, double beat, const float x[2], float e[2]);
  void setupReverb();
  // One frame of the reverb, added to out.
  void reverb(FxBus& bus, float* line, float gain, const float* in, float* out, float damping, float highPass) const;

  int rate_;
  FxLines lines_;
  int reverbDelays_[12] = {};  // frames: feedback lines 0-7, all-passes 8-11
};

}  // namespace solvane
