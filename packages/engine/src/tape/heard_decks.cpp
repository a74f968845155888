#include "tape/heard_decks.h"

namespace solvane {

unsigned heardDecks(const Inputs& in, unsigned moving, unsigned loaded) {
  if (!(in.master > 0)) return 0;
  unsigned heard = 0;
  for (int d = 0; d < kDecks; ++d) {
    if (((moving & loaded) >> d & 1) == 0 || !(in.deck[d].fader > 0)) continue;
    // A side's deck is shut out only with the crossfader all the way to the other side.
    const float side = in.side[d];
    const bool through = side < 0 ? !(in.crossfader >= 1) : side > 0 ? !(in.crossfader <= -1) : true;
    if (through) heard |= 1u << d;
  }
  return heard;
}

}  // namespace solvane
