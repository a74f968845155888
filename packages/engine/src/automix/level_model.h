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
    double outgoingOpen[kStems];  // the outgoing gains leaving the crossfader out
  };

  // Keeps a reference to the plan, which must outlive the model.
  LevelModel(const Plan& plan, const Deck& out, const Deck& in, int outIndex, float crossfader);
  Gains at(double beat) const;

 private:
  // Where a control's value comes from: its lane, else its last value event so far, else its
  // present value.
  struct Source {
    int control = 0;
    const Lane* lane = nullptr;
    bool events = false;
    float present = 0;
    bool fixed() const { return lane == nullptr && !events; }
  };
  struct DeckSources {
    Source fader, low, high, filter, stems[kStems];
    // Fader, equaliser and filter together, per stem, when none of them moves in the plan.
    bool shapeFixed = false;
    double shape[kStems] = {};
  };

  Source source(int control, float present) const;
  float value(const Source& s, double beat) const;
  // What fader, equaliser and filter leave of each stem of a deck.
  void shapeOf(int deck, double beat, double out[kStems]) const;
  // Gains of one deck without the crossfader.
  void deckGains(int deck, double beat, double out[kStems]) const;

  const Plan& plan_;
  int outIndex_;
  Source crossfader_;
  DeckSources decks_[2];
  float presentFader_[2];
  float presentFilter_[2];
};

// The option preview: 255 x the gain of each stem of the outgoing deck [0] and the incoming
// deck [1] at 16 evenly spaced moments of the transition.
void stemLanes(const Plan& plan, const Deck& out, const Deck& in, int outIndex, float crossfader,
               unsigned char preview[2][LevelModel::kStems][16]);

}  // namespace solvane::automix
