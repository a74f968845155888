#pragma once

#include <cstddef>
#include <vector>

#include "core/state.h"

namespace solvane {

// The start snapshot: a State as a flat array of doubles, the first part of a stored tape.
// It carries everything that decides how the engine sounds from that frame on (decks, hand,
// loops, strips, the bookkeeping of the time-stretch streams, echoes, effect units, control
// values, press clock), but no tracks, no delay-line or stretch buffers and nothing of tape
// replay. The order of the values is a stored format: it never changes.
constexpr double kStartVersion = 1.0;
constexpr size_t kStartValues = 2028;

// JVM threads: the array of `state`.
std::vector<double> tapeStart(const State& state);

// JVM threads: reads an array into `state`. It must hold exactly kStartValues finite values,
// every one within its member's range; on any failure `state` is left as it was. Members the
// array does not carry keep their values, and the time-stretch streams are left off (they
// prime afresh).
bool tapeStart(const double* values, size_t count, State& state);
inline bool tapeStart(const std::vector<double>& values, State& state) {
  return tapeStart(values.data(), values.size(), state);
}

}  // namespace solvane
