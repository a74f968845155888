#pragma once

#include "core/render_buffers.h"
#include "core/render_context.h"
#include "core/voice.h"

namespace solvane {

class Shifter;

// One deck's piece: speed, hand and nudge, end of track, interpolation with the stem mix,
// anti-alias, and the crossfade to and from the time-stretch stream. Writes the deck's signal
// into buffers.deck and its per-frame positions and speeds. `deckRate` is the rate tempo and
// sync give the deck. Audio thread.
void renderDeck(Voice& v, int deck, double deckRate, Shifter& shifter, DeckBuffers& buffers, int frames,
                const RenderContext& ctx);

// Whether a deck whose track is still being decoded would run short within `frames`; with
// `moving`, a deck standing still needs nothing.
bool shortOf(const Voice& v, double deckRate, int frames, bool moving, int rate);

}  // namespace solvane
