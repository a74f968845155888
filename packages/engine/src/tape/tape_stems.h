#pragma once

namespace solvane {

struct Tape;

// The decks whose stems take part in a tape (bit per deck): a stem mask or stem volume away
// from full in the start snapshot or in a control operation, or a stem borrowed from the
// partner deck. 0 when the start snapshot does not read.
int tapeStems(const Tape& tape);

}  // namespace solvane
