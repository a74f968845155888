#pragma once

#include <cstddef>
#include <vector>

#include "tape/logged.h"

namespace solvane {

// A tape's operations as the flat array a stored tape keeps: groups that each open with a
// header (frames since the previous group, a clock correction in µs, the operation count),
// followed by their operations. Frames and clocks are delta-coded so every number stays a
// small exact integer. The layout is a stored format: it never changes.
//
// Operations, by their first value: a control id 0-138 (id, value); -1 latency (µs); -2 load
// (deck); -3 command (deck, code, param, value); -4 command with a press time (the same, then
// µs before the group's clock); -5 replay clock (frames after the group's frame, which moves
// the frame of what follows, and µs after the group's clock).

// JVM threads: the array of `ops`, frames at `rate`.
std::vector<double> tapeOps(const std::vector<Logged>& ops, int rate);

// JVM threads: reads an array into `ops`. The whole array is refused (false, `ops` emptied) on
// any value out of place.
bool tapeOps(const double* values, size_t count, int rate, std::vector<Logged>& ops);

}  // namespace solvane
