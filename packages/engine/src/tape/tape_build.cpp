/*
 * Builds a Tape from the flat arrays the application stored. Sizes, nulls, rate and decks are
 * checked first, then takeHeader copies the header into range, and then the ops, loads and start
 * snapshot are each parsed. Any failure returns null. The State parsed from the start array only
 * proves that the array reads, and is then dropped.
 */
#include "tape/tape_build.h"

#include <algorithm>
#include <cmath>

#include "core/state.h"
#include "tape/start_snapshot.h"
#include "tape/tape_loads.h"
#include "tape/tape_ops.h"

namespace solvane {

namespace {

constexpr int kLowestRate = 8000;
constexpr int kHighestRate = 384000;

bool acceptable(const TapeInfo& info, const double* start, int64_t nStart, const double* ops, int64_t nOps,
                const double* loads, int64_t nLoads) {
  // The unsigned cast turns a negative deck into a huge value, so a single comparison covers both
  // ends.
  auto deck = [](int32_t d) { return static_cast<uint32_t>(d) < kDecks; };
  return start != nullptr && nStart >= 1 && nStart <= kMostStartValues && nOps >= 0 && nOps <= kMostOpValues &&
         (ops != nullptr || nOps == 0) && nLoads >= 0 && nLoads <= kMostLoadValues &&
         (loads != nullptr || nLoads == 0) && info.rate >= kLowestRate && info.rate <= kHighestRate && info.length > 0 && deck(info.fromDeck) &&
         deck(info.toDeck) && info.fromDeck != info.toDeck;
}

double positive(double x) { return std::isfinite(x) && x > 0 ? x : 0; }

void takeHeader(const TapeInfo& info, Tape& tape) {
  tape.rate = info.rate;
  tape.startFrame = 0;
  tape.length = info.length;
  tape.fromDeck = info.fromDeck;
  tape.toDeck = info.toDeck;
  // The mix window is forced inside the tape and kept in order. With length 1000, mixStart -5
  // becomes 0, and mixEnd 2000 becomes 1000.
  tape.mixStart = std::clamp<int64_t>(info.mixStart, 0, info.length);
  tape.mixEnd = std::clamp<int64_t>(info.mixEnd, tape.mixStart, info.length);
  tape.decks = info.decks & 0xF;
  tape.clock = info.clock;
  for (int d = 0; d < kDecks; ++d) {
    tape.trackId[d] = info.trackId[d];
    tape.trackRate[d] = std::max(info.trackRate[d], 0);
    tape.bpm[d] = positive(info.bpm[d]);
    tape.firstBeat[d] = std::isfinite(info.firstBeat[d]) ? info.firstBeat[d] : 0;
    tape.position[d] = positive(info.position[d]);
    tape.minPosition[d] = positive(info.minPosition[d]);
    const double highest = info.maxPosition[d];
    // A highest position that is not finite or not above the lowest collapses onto the lowest, so
    // min ≤ max always holds.
    tape.maxPosition[d] = std::isfinite(highest) && highest > tape.minPosition[d] ? highest : tape.minPosition[d];
  }
}

}  // namespace

std::unique_ptr<Tape> tapeFromArrays(const TapeInfo& info, const double* start, int64_t nStart, const double* ops,
                                     int64_t nOps, const double* loads, int64_t nLoads) {
  if (!acceptable(info, start, nStart, ops, nOps, loads, nLoads)) return nullptr;
  auto tape = std::make_unique<Tape>();
  takeHeader(info, *tape);
  tape->start.assign(start, start + nStart);
  auto state = std::make_unique<State>();
  if (!tapeOps(ops, static_cast<size_t>(nOps), tape->rate, tape->ops) ||
      !tapeLoads(loads, static_cast<size_t>(nLoads), *tape) || !tapeStart(tape->start, *state)) {
    return nullptr;
  }
  return tape;
}

}  // namespace solvane
