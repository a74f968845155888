#pragma once

namespace solvane {

struct Tape;

// How loud the tape's from and to decks were across the transition: n points each, into
// out[0, n) and out[n, 2n), sampled at the middles of n equal parts of the mix. A deck counts
// while playing, by its channel fader (full from 0.8 up) and the crossfader's cut. False when
// n < 1, a deck is not 0-3 or the start snapshot does not read.
bool tapeLevels(const Tape& tape, int n, float* out);

}  // namespace solvane
