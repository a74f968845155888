/*
 * Estimates how loud the tape's from and to decks were at n evenly spaced points of the mix by
 * replaying its start snapshot and operations. tapeLevels reads the snapshot into a State, copies
 * its inputs and per-deck play flags, then walks tape.ops once, applying controls, play commands
 * and loads up to each sample frame before levelOf turns the current inputs into a level. The
 * single forward pass relies on the operations being ordered by frame.
 */
#include "tape/tape_levels.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "core/command.h"
#include "core/controls.h"
#include "core/state.h"
#include "tape/start_snapshot.h"
#include "tape/tape.h"

namespace solvane {

namespace {

// Zero while stopped or when master is not positive, NaN included. x is positive only when the
// deck's side and the crossfader have opposite signs; the cut then falls as a cosine. Example:
// side times crossfader of -0.5 gives x 0.5 and cut cos(pi/4) ≈ 0.707; with a fader of 0.4, f is
// 0.5 and the level ≈ 0.354.
float levelOf(const Inputs& in, bool playing, int deck) {
  if (!playing || !(in.master > 0)) return 0;
  const double x = -static_cast<double>(in.side[deck]) * in.crossfader;  // how far the crossfader moves away
  const double cut = x <= 0 ? 1 : std::cos(x * std::numbers::pi * 0.5);
  const double f = in.deck[deck].fader / 0.8;
  return static_cast<float>(f < 0 ? 0 : f > 1 ? cut : f * cut);
}

}  // namespace

bool tapeLevels(const Tape& tape, int n, float* out) {
  // The unsigned casts make negative deck numbers fail the same range check.
  if (n <= 0 || static_cast<unsigned>(tape.fromDeck) >= kDecks || static_cast<unsigned>(tape.toDeck) >= kDecks) {
    return false;
  }
  auto start = std::make_unique<State>();
  if (!tapeStart(tape.start, *start)) return false;
  Inputs in = start->inputs;
  bool playing[kDecks];
  for (int d = 0; d < kDecks; ++d) playing[d] = start->voices[d].playing;

  // The sampled span runs from the clamped mix start to mixEnd, or to the tape's end when mixEnd
  // is not strictly between them. Example: mixStart 1000, mixEnd 5000, length 8000, n 4 gives span
  // 4000 and samples at 1500, 2500, 3500 and 4500.
  const int64_t a = std::clamp<int64_t>(tape.mixStart, 0, tape.length);
  const int64_t b = a < tape.mixEnd && tape.mixEnd < tape.length ? tape.mixEnd : tape.length;
  // At least one frame, so the samples stay finite for an empty or one-frame mix.
  const double span = a + 1 < b ? static_cast<double>(b - a) : 1.0;
  size_t next = 0;  // the first operation not yet applied
  for (int j = 0; j < n; ++j) {
    const int64_t s = a + static_cast<int64_t>((j + 0.5) * span / n);
    // An operation exactly on the sample frame counts before that sample.
    for (; next < tape.ops.size() && tape.ops[next].frame <= s; ++next) {
      const Logged& op = tape.ops[next];
      const bool onDeck = static_cast<unsigned>(op.target) < kDecks;
      if (op.type == LogType::kControl && static_cast<unsigned>(op.target) < kControls) {
        controlSet(in, op.target, op.value);
      } else if (op.type == LogType::kCommand && onDeck && op.code == static_cast<int32_t>(CommandCode::kPlay)) {
        playing[op.target] = op.value != 0;
      } else if (op.type == LogType::kLoad && onDeck) {
        // A newly loaded track starts out stopped.
        playing[op.target] = false;
      }
    }
    out[j] = levelOf(in, playing[tape.fromDeck], tape.fromDeck);
    out[n + j] = levelOf(in, playing[tape.toDeck], tape.toDeck);
  }
  return true;
}

}  // namespace solvane
