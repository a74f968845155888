#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/state.h"
#include "tape/logged.h"
#include "tape/tape.h"

namespace solvane {

// One replay of a tape, as the audio thread plays it: built on a JVM thread (the start
// snapshot already decoded), handed to the engine, and freed on a JVM thread once replaced.
// A live replay leaves the user's tracks on the decks: a script holds no tracks.
struct TapeScript {
  // The tape's operations with absolute clock values.
  std::vector<Logged> ops;
  int64_t length = 0;
  bool live = false;  // on top of the user's decks
  int32_t deckMap[kDecks] = {-1, -1, -1, -1};  // engine deck per tape deck, -1 not replayed
  bool mirror = false;  // the live decks sit on the other crossfader sides: crossfader negated
  int32_t anchorDeck = -1;  // engine deck whose position starts the replay
  double anchorPos = 0;     // in that deck's track frames
  std::unique_ptr<State> start;
  int32_t tapeId = 0;

  // Stops a replay: nothing to run, every deck its own.
  bool stops() const { return ops.empty() && length < 1; }
};

// JVM threads: a replay of `tape` on the engine decks `fromDeck` and `toDeck`, where the live
// "from" deck sits on crossfader side `side`; null when the decks are not two of 0-3 or the
// start snapshot does not read.
std::unique_ptr<TapeScript> liveTape(const Tape& tape, int fromDeck, int toDeck, float side);

// A script that stops whatever tape plays.
std::unique_ptr<TapeScript> stopScript();

}  // namespace solvane
