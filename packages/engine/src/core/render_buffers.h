#pragma once

#include "core/inputs.h"

namespace solvane {

// The longest piece rendered in one go.
constexpr int kPiece = 4096;

// Per-deck scratch of one piece: interleaved stereo floats, per-frame doubles.
struct DeckBuffers {
  float deck[2 * kPiece];  // the deck's signal before its strip
  float out[2 * kPiece];   // channel output
  float cue[2 * kPiece];   // channel cue
  float send[2 * kPiece];  // echo send
  double positions[kPiece];
  double speeds[kPiece];
};

struct RenderBuffers {
  DeckBuffers decks[kDecks];
  float copy[2 * kPiece];      // a borrowed stem before its strip
  float copySend[2 * kPiece];  // its echo send, kept apart from the host's
};

}  // namespace solvane
