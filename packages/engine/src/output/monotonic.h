#pragma once

namespace solvane {

// The time base of command times, timelines and device callbacks: microseconds of the
// system's monotonic clock.
double monotonicMicros();

// The monotonic time of a wall-clock time (seconds and microseconds since the epoch), as sound
// servers stamp their timing info; wrong by as much as the wall clock is moved meanwhile.
double monotonicOfWallClock(long long seconds, long long micros);

}  // namespace solvane
