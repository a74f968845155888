/*
 * Decodes the tape's start snapshot and scans its operations to build a bit per deck whose stems
 * the tape uses. A deck counts when its stems byte is not 255 or any stem volume is not exactly 1,
 * either at the start or in a control operation. A borrow command counts the partner deck.
 */
#include "tape/tape_stems.h"

#include <cmath>
#include <memory>

#include "core/command.h"
#include "core/controls.h"
#include "core/state.h"
#include "tape/start_snapshot.h"
#include "tape/tape.h"

namespace solvane {

int tapeStems(const Tape& tape) {
  auto start = std::make_unique<State>();
  if (!tapeStart(tape.start, *start)) return 0;
  const Inputs& in = start->inputs;
  int mask = 0;
  for (int d = 0; d < kDecks; ++d) {
    // 255 is the full mask; any other byte, or any volume other than 1, marks the deck.
    bool partial = in.stems[d] != 255;
    for (float volume : in.stemVolume[d]) partial = partial || volume != 1;
    if (partial) mask |= 1 << d;
  }
  for (const Logged& op : tape.ops) {
    if (op.type == LogType::kCommand && op.code == static_cast<int32_t>(CommandCode::kBorrow) &&
        static_cast<unsigned>(op.target) < kDecks) {
      // XOR 1 pairs decks 0 with 1 and 2 with 3, so a borrow on deck 2 marks deck 3.
      mask |= 1 << (op.target ^ 1);  // the partner lends its stem
    } else if (op.type == LogType::kControl && static_cast<unsigned>(op.target) < kControls) {
      const ControlInfo& c = kControlTable[op.target];
      // Truncated first, so 255.6 still reads as the full mask.
      if (c.type == kStemsOn && std::trunc(op.value) != 255) mask |= 1 << c.deck;
      // Stem-volume controls are numbered kStemSlots per deck, so the index divided by kStemSlots
      // gives the deck.
      if (c.type == kStemVolume && op.value != 1) mask |= 1 << (c.index / kStemSlots);
    }
  }
  return mask;
}

}  // namespace solvane
