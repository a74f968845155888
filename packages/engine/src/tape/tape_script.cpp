/*
 * Builds the scripts the engine replays. liveTape rejects any deck pair that is not two distinct
 * decks and any start snapshot that does not decode. It then shifts the tape's timed operations by
 * the tape's clock and maps the two tape decks onto the chosen engine decks. It also decides
 * whether the crossfader is mirrored. stopScript gives an empty script with each deck mapped to
 * itself, which stops() reports as true.
 */
#include "tape/tape_script.h"

#include "core/controls.h"
#include "tape/start_snapshot.h"

namespace solvane {

namespace {

// The unsigned cast turns a negative deck into a huge value, so -1 fails the same bound check as
// 4.
bool twoDecks(int a, int b) { return static_cast<unsigned>(a) < kDecks && static_cast<unsigned>(b) < kDecks && a != b; }

}  // namespace

std::unique_ptr<TapeScript> liveTape(const Tape& tape, int fromDeck, int toDeck, float side) {
  if (!twoDecks(tape.fromDeck, tape.toDeck) || !twoDecks(fromDeck, toDeck)) return nullptr;
  auto start = std::make_unique<State>();
  if (!tapeStart(tape.start, *start)) return nullptr;

  auto script = std::make_unique<TapeScript>();
  script->ops = tape.ops;
  for (Logged& op : script->ops) {
    const bool clock = op.type == LogType::kClock;
    // Clock operations always get the offset; command and replay-clock operations get it only when
    // their arg is nonzero, so arg 250 with clock 1000 becomes 1250 while arg 0 stays 0.
    const bool timed = op.type == LogType::kCommand || op.type == LogType::kReplayClock;
    // A stored tape whose times cannot be made absolute is not replayed.
    if ((clock || (timed && op.arg != 0)) && __builtin_add_overflow(op.arg, tape.clock, &op.arg)) return nullptr;
  }
  script->length = tape.length;
  script->deckMap[tape.fromDeck] = fromDeck;
  script->deckMap[tape.toDeck] = toDeck;
  script->live = true;
  script->anchorDeck = fromDeck;
  // Read before start is moved into the script below.
  script->anchorPos = start->voices[tape.fromDeck].position;

  float recorded = controlGet(start->inputs, controlIndex(kSide, tape.fromDeck));
  // When the from deck has no side, the to deck's side stands in, negated.
  if (recorded == 0) recorded = -controlGet(start->inputs, controlIndex(kSide, tape.toDeck));
  // Mirrors only when both sides are nonzero and their signs differ: recorded -1 against side 0.5
  // mirrors, and a 0 on either side never does.
  script->mirror = recorded != 0 && side != 0 && (recorded < 0) != (side < 0);
  script->start = std::move(start);
  return script;
}

std::unique_ptr<TapeScript> stopScript() {
  auto script = std::make_unique<TapeScript>();
  for (int d = 0; d < kDecks; ++d) script->deckMap[d] = d;
  return script;
}

}  // namespace solvane
