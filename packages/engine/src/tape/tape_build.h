#pragma once

#include <cstdint>
#include <memory>

#include "tape/tape.h"
#include "tape/tape_info.h"

namespace solvane {

// The most values a stored tape's arrays may hold.
constexpr int64_t kMostStartValues = 1 << 20;
constexpr int64_t kMostOpValues = 1 << 24;
constexpr int64_t kMostLoadValues = 1 << 16;

// JVM threads: a tape from the arrays the application stored (header, start snapshot,
// operations and loads; `loads` may be null when nLoads is 0), or null when any of them is out
// of place. The header's values are brought into range: the mix window inside the tape, decks
// as four bits, positions and tempos that are not finite and positive as 0.
std::unique_ptr<Tape> tapeFromArrays(const TapeInfo& info, const double* start, int64_t nStart, const double* ops,
                                     int64_t nOps, const double* loads, int64_t nLoads);

}  // namespace solvane
