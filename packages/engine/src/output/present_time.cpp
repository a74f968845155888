/*
 * Converts sound-server timing reports into when the next written frame will be heard, in
 * monotonic µs, for stream-protocol and graph-cycle clients.
 */
#include "output/present_time.h"

#include <algorithm>

namespace solvane {

double presentFromStream(const StreamTiming& timing, long long writtenFrames, double rate, double now) {
  // Frames written but not yet read, clamped at 0; for example, 480 ahead at 48000 Hz adds 10000
  // µs.
  const double ahead = static_cast<double>(std::max(0LL, writtenFrames - timing.readFrames)) * 1000000 / rate;
  const double latency = timing.playing ? timing.sinkLatency : std::min(timing.sinkLatency, timing.configuredLatency);
  return std::max(timing.stamp + latency + ahead, now + latency);
}

double presentFromGraph(const GraphTiming& timing, double rate, double now) {
  const double waiting = (timing.queuedFrames + timing.cycleFrames) * 1000000 / rate;
  // Before the first cycle, the cycle counts as starting now.
  const double cycle = timing.cycleStart > 0 ? timing.cycleStart : now;
  return std::max(cycle + timing.delay + waiting, now);
}

}  // namespace solvane
