#pragma once

#include <cstdint>

#include "core/fx_unit.h"
#include "core/inputs.h"

namespace solvane {

// Triggering the effect units: beat presses (command 14) and the channel effects. Audio thread.

// The decks whose beat-effect switch is on.
uint8_t switchedChannels(const float (&beatFxOn)[kDecks]);
// Command 14: a beat press of `kind`. `switched` are the channels switched on by the latest
// values the application set (commands are taken before the controls).
void beatFxPress(BeatFxState& fx, int kind, bool pressed, uint8_t switched);
// A deck's channel effect pressing (or letting go of) unit `kind`.
void channelFxPress(BeatFxState& fx, int deck, int kind, bool on, const Inputs& inputs);
// Each deck's channel effect follows its switch and kind.
void followChannelFx(BeatFxState& fx, const Inputs& inputs);

}  // namespace solvane
