#pragma once

#include "automix/input.h"
#include "automix/plan.h"

namespace solvane::automix {

// How loud each stem (0 drums, 1 bass, 2 melody, 3 vocals) of both decks is at a beat of a
// plan, from its lanes and events and the decks' present controls: crossfader, outgoing
// fader, equaliser cuts, filter and stem volume.
class LevelModel {
 public:
  static constexpr int kStems = 4;
  struct Gains {
    double outgoing[kStems];
    double incoming[kStems];
  };

  LevelModel(const Plan& plan, const Deck& out, const Deck& in, int outIndex, float crossfader);
  Gains at(double beat) const;

 private:
  // A control's value at a beat: its lane, else its last value event so far, else its
  // present value.
  float value(int control, double beat) const;
  void deckGains(int deck, double beat, double out[kStems]) const;

  const Plan& plan_;
  Input present_;
  int outIndex_;
};

// The option preview: 255 x the gain of each stem of the outgoing deck [0] and the incoming
// deck [1] at 16 evenly spaced moments of the transition.
void stemLanes(const Plan& plan, const Deck& out, const Deck& in, int outIndex, float crossfader,
               unsigned char preview[2][LevelModel::kStems][16]);

}  // namespace solvane::automix
