#pragma once

#include "core/inputs.h"

namespace solvane {

// The decks a listener hears (bit per deck): moving, loaded, and let through by the master,
// their channel fader and the crossfader, in the control values `in`.
unsigned heardDecks(const Inputs& in, unsigned moving, unsigned loaded);

}  // namespace solvane
