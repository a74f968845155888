#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/command.h"
#include "core/state.h"
#include "tape/logged.h"
#include "tape/start_snapshot.h"
#include "tape/tape.h"

namespace solvane::testing {

// A tape from deck 0 to deck 1 made by hand: deck 0 playing at `anchor` (its track frames),
// deck 1 stopped at 2 s with its fader down and its high band at -0.5, both decks on their
// usual crossfader sides.
inline Tape handTape(std::vector<Logged> ops, double anchor = 48000, int64_t length = 96000) {
  State start;
  Voice& from = start.voices[0];
  from.position = anchor;
  from.playing = true;
  from.speed = 1;
  start.voices[1].position = 96000;
  start.inputs.deck[1].fader = 0;
  start.inputs.deck[1].high = -0.5f;
  Tape tape;
  tape.rate = 48000;
  tape.length = length;
  tape.fromDeck = 0;
  tape.toDeck = 1;
  tape.decks = 3;
  tape.clock = 5000000;
  tape.start = tapeStart(start);
  tape.ops = std::move(ops);
  return tape;
}

inline Logged tapeControl(int64_t frame, int id, float value) { return {frame, LogType::kControl, id, 0, 0, value, 0}; }
inline Logged tapeCommand(int64_t frame, int deck, CommandCode code, float value, int64_t at = 0) {
  return {frame, LogType::kCommand, deck, static_cast<int32_t>(code), 0, value, at};
}

}  // namespace solvane::testing
