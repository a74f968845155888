#pragma once

#include "core/copy.h"
#include "core/render_buffers.h"
#include "core/render_context.h"
#include "core/voice.h"

namespace solvane {

class RetireList;
class Shifter;

// Borrowed stems: stems of the partner deck's track (deck XOR 1) playing on a host deck's
// channel in step with it, with strip settings that follow the host's. Audio thread.

// Command 10: stem `stem` of the partner's track onto `deck`.
void borrow(Copies& copies, const Voices& voices, const Inputs& inputs, int deck, int stem, RetireList& retired);
// Command 11: every copy of that stem on that deck fades out.
void giveBack(Copies& copies, int deck, int stem);
// Locks a copy to its host's beats.
void putOnBeats(Copy& c, const Voices& voices);
// The copy's strip values follow the host's moves.
void followHost(Copy& c, const DeckInputs& host);
// Copies given back and faded out go back to free (their tracks retired).
void dropEnded(Copies& copies, RetireList& retired);
// Whether a copy is due to be dropped.
bool copyDue(const Copies& copies);
// One copy's piece into out, at the host's per-frame speeds (the host is rendered first).
void renderCopy(Copy& c, const Voice& host, const DeckBuffers& hostBuffers, Shifter& shifter, float* out, int frames,
                const RenderContext& ctx);

}  // namespace solvane
