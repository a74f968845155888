#pragma once

#include <atomic>

#include "core/engine_rate.h"

namespace solvane {

class Bus;
class Timeline;

// A clock-following read of one stereo pair from a bus: keeps the pair in step with the
// timeline by nudging its speed up to 0.5 %, jumps (or crossfades) on large errors, holds
// and fades the last sample when data is missing. Device thread only, except lag and peak
// lag, which status readers take (and reset) from other threads.
struct Reader {
  static constexpr double kNoPeak = -1000000;

  // Adds `frames` frames of the pair into out[channel + k * stride] and the next channel.
  // presentMicros is when the first of them is heard; limit (when >= 0) is a frame the read
  // never reaches; a chirp starting at bus frame chirpStart (when >= 0) is added.
  void read(const Bus& bus, const Timeline& timeline, double presentMicros, double deviceRate, float* out, int frames,
            int stride, int channel, long long limit, long long chirpStart, unsigned chirpSeed);
  // Back to unplaced and silent, as when its slot is given to another pair.
  void reset();

  double position = -1;
  float fadeIn = 0;
  float lastLeft = 0;
  float lastRight = 0;
  float hold = 0;
  double crossfadeFrom = 0;
  int crossfadeLeft = 0;
  bool starved = false;
  bool settle = false;
  std::atomic<double> lag{0};
  std::atomic<double> peakLag{kNoPeak};
  bool timelineSeen = false;
  long long timelineFrame = 0;
  double timelineTime = 0;
  double timelineRate = kEngineRate;

 private:
  void holdOut(float* out, int frames, int stride, int channel);
  void jump(double from, double to);
};

}  // namespace solvane
