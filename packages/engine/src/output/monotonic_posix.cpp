/*
 * Reads the POSIX monotonic and real-time clocks in microseconds.
 */
#include <time.h>

#include "output/monotonic.h"

namespace solvane {

double monotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The wall-minus-monotonic offset is sampled now and subtracted from the given wall time. The two
// clocks are read one after the other, so the offset also carries the small gap between those
// reads.
double monotonicOfWallClock(long long seconds, long long micros) {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  const double now = monotonicMicros();
  const double wallNow = static_cast<double>(wall.tv_sec) * 1e6 + static_cast<double>(wall.tv_nsec) / 1e3;
  return static_cast<double>(seconds) * 1e6 + static_cast<double>(micros) - (wallNow - now);
}

}  // namespace solvane
