#pragma once

namespace solvane {

// The time base of command times, timelines and device callbacks: microseconds of the
// system's monotonic clock.
double monotonicMicros();

}  // namespace solvane
