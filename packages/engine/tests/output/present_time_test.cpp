// When a frame is heard, from what each sound server says about a stream.
#include "output/present_time.h"

#include <gtest/gtest.h>

namespace solvane::testing {
namespace {

constexpr double kRate = 48000;

// Times in µs; 480 frames are 10000 µs, 280 frames 5833.3 µs, 128 frames 2666.7 µs.
TEST(PresentTime, FromStreamTimingInfo) {
  const struct {
    const char* what;
    StreamTiming timing;  // stamp, read frames, sink latency, configured latency, playing
    long long written;
    double now;
    double heard;
  } cases[] = {
      {"fresh info: read up to the stamp, then the sink", {1000, 0, 500, 500, true}, 480, 1000, 11500},
      {"old info: reading went on since", {1000, 0, 500, 500, true}, 480, 6000, 11500},
      {"reading overtook what was written: from now", {1000, 0, 500, 500, true}, 480, 20000, 20500},
      {"nothing left to read", {1000, 600, 500, 500, true}, 480, 1500, 2000},
      {"starting on an idle sink that rendered far ahead", {1000, 0, 780000, 500, false}, 280, 1100, 7333.333},
      {"not read for a moment, on a sink set below it", {1000, 0, 200, 500, false}, 280, 1100, 7033.333},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(presentFromStream(c.timing, c.written, kRate, c.now), c.heard, 0.001) << c.what;
  }
}

TEST(PresentTime, FromGraphTiming) {
  const struct {
    const char* what;
    GraphTiming timing;  // cycle start, delay, queued frames, cycle frames
    double now;
    double heard;
  } cases[] = {
      {"a buffer filled now is taken at the next cycle", {1000, 0, 0, 128}, 1200, 3666.667},
      {"behind the device's delay and what is queued", {1000, 5000, 64, 128}, 1200, 10000},
      {"before the first cycle: from now", {0, 0, 0, 128}, 1200, 3866.667},
      {"never before now", {1000, 0, 0, 128}, 10000, 10000},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(presentFromGraph(c.timing, kRate, c.now), c.heard, 0.001) << c.what;
  }
}

}  // namespace
}  // namespace solvane::testing
