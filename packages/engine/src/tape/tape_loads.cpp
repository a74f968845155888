/*
 * Converts a tape's loads to and from the stored flat array of eight doubles each, and checks that
 * they agree with the tape's load operations. Reading validates each group and clamps bpm and
 * positions, then calls tapeLoadsRead, so tape.ops must already be read before tape.loads; any
 * failure leaves tape.loads empty.
 */
#include "tape/tape_loads.h"

#include <algorithm>
#include <cmath>

#include "tape/array_values.h"

namespace solvane {

namespace {
constexpr size_t kLoadValues = 8;
constexpr double kHighestRate = 768000;
}  // namespace

std::vector<double> tapeLoads(const std::vector<TapeLoad>& loads) {
  std::vector<double> out;
  out.reserve(loads.size() * kLoadValues);
  for (const TapeLoad& l : loads) {
    out.insert(out.end(), {static_cast<double>(l.deck), static_cast<double>(l.frame), static_cast<double>(l.trackId),
                           static_cast<double>(l.rate), l.bpm, l.firstBeat, l.minPosition, l.maxPosition});
  }
  return out;
}

bool tapeLoads(const double* values, size_t count, Tape& tape) {
  tape.loads.clear();
  // The count must be a whole number of eight-value groups; a null array with zero count reads as
  // no loads.
  if (count % kLoadValues != 0 || (values == nullptr && count > 0)) return false;
  for (size_t at = 0; at < count; at += kLoadValues) {
    const double* v = values + at;
    // Refused: any non-finite value, a deck outside 0 to kDecks-1, a negative frame or track id,
    // or a rate below zero or above kHighestRate.
    if (!std::all_of(v, v + kLoadValues, [](double x) { return std::isfinite(x); }) || v[0] < 0 || v[0] >= kDecks ||
        v[1] < 0 || v[2] < 0 || v[3] < 0 || v[3] > kHighestRate) {
      tape.loads.clear();
      return false;
    }
    TapeLoad l;
    // Truncates toward zero, so 2.7 reads as deck 2.
    l.deck = static_cast<int32_t>(v[0]);
    l.frame = saturated<int64_t>(v[1]);
    l.trackId = saturated<int64_t>(v[2]);
    l.rate = static_cast<int32_t>(v[3]);
    // bpm and the lowest position are held at zero or above, and the highest at or above the
    // lowest. Example: positions -5 and -3 read as 0 and 0.
    l.bpm = std::max(v[4], 0.0);
    l.firstBeat = v[5];
    l.minPosition = v[6] > 0 ? v[6] : 0;
    l.maxPosition = std::max(v[7], l.minPosition);
    tape.loads.push_back(l);
  }
  if (!tapeLoadsRead(tape)) {
    tape.loads.clear();
    return false;
  }
  return true;
}

bool tapeLoadsRead(const Tape& tape) {
  // Empty loads pass whatever load operations the tape holds.
  if (tape.loads.empty()) return true;
  size_t k = 0;
  for (const Logged& op : tape.ops) {
    if (op.type != LogType::kLoad) continue;
    if (k == tape.loads.size()) return false;
    const TapeLoad& l = tape.loads[k];
    // The k-th load operation must carry index k and the deck and frame of the k-th load.
    if (op.arg != static_cast<int64_t>(k) || op.target != l.deck || op.frame != l.frame) return false;
    ++k;
  }
  // Every load must have been matched by an operation.
  return k == tape.loads.size();
}

}  // namespace solvane
