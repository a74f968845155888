#include "output/present_time.h"

#include <algorithm>

namespace solvane {

double presentFromStream(const StreamTiming& timing, long long writtenFrames, double rate, double now) {
  const double ahead = static_cast<double>(std::max(0LL, writtenFrames - timing.readFrames)) * 1000000 / rate;
  // A stream that is not being read (starting, or refilling after an underrun) starts now.
  const double read = timing.playing ? timing.stamp : now;
  return std::max(read + timing.sinkLatency + ahead, now + timing.sinkLatency);
}

double presentFromGraph(const GraphTiming& timing, double rate, double now) {
  const double waiting = (timing.queuedFrames + timing.cycleFrames) * 1000000 / rate;
  const double cycle = timing.cycleStart > 0 ? timing.cycleStart : now;
  return std::max(cycle + timing.delay + waiting, now);
}

}  // namespace solvane
