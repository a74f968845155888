/*
 * Keeps one stereo pair in step with the timeline. read() turns the latest timeline fix into the
 * bus frame due at presentMicros and compares it with the newest frame it may safely read. It then
 * either holds and fades the last sample (starved, or data ran out under it), jumps or crossfades
 * to the aim, or keeps reading with a speed ratio clamped to ±0.5 %. Each output frame is linearly
 * interpolated between neighbouring bus frames, faded in after any restart, blended with the old
 * position during a crossfade, and added into out. reset() and jump() set the fade and crossfade
 * state that read() consumes.
 */
#include "output/reader.h"

#include <algorithm>
#include <cmath>

#include "output/bus.h"
#include "output/chirp.h"
#include "output/timeline.h"

namespace solvane {

namespace {
// One fade step per frame, so a full fade in or out lasts 64 frames.
constexpr float kFadeStep = 1.0f / 64;
constexpr int kCrossfadeFrames = 64;
}  // namespace

void Reader::reset() {
  position = -1;
  fadeIn = 0;
  lastLeft = lastRight = 0;
  hold = 0;
  crossfadeFrom = 0;
  crossfadeLeft = 0;
  starved = false;
  settle = false;
}

void Reader::holdOut(float* out, int frames, int stride, int channel) {
  // Stops early once hold reaches zero; hold is a member, so successive calls continue one fade
  // rather than restarting it.
  for (int k = 0; k < frames && hold > 0; ++k) {
    hold = std::max(0.0f, hold - kFadeStep);
    out[channel + k * stride] += lastLeft * hold;
    out[channel + 1 + k * stride] += lastRight * hold;
  }
}

void Reader::jump(double from, double to) {
  // A crossfade is used only when both fadeIn and hold are at 1, that is, while audio is playing
  // at full level.
  if (fadeIn < 1 || hold < 1) {
    // Not playing at full level: a fade-in from the new place is enough.
    fadeIn = 0;
    crossfadeLeft = 0;
  } else {
    crossfadeFrom = from;
    crossfadeLeft = kCrossfadeFrames;
  }
  position = to;
}

void Reader::read(const Bus& bus, const Timeline& timeline, double presentMicros, double deviceRate, float* out,
                  int frames, int stride, int channel, long long limit, long long chirpStart, unsigned chirpSeed) {
  long long f = 0;
  double t = 0;
  double r = 0;
  // When get() fails, for example because it raced the writer, the last timeline seen stays in
  // use; only a reader that never saw one goes silent.
  if (timeline.get(f, t, r)) {
    timelineFrame = f;
    timelineTime = t;
    timelineRate = r;
    timelineSeen = true;
  } else if (!timelineSeen) {
    crossfadeLeft = 0;
    position = -1;
    return;
  }
  // Written as !(x > 0) so that NaN is rejected as well as zero and negatives.
  if (!(deviceRate > 0)) {
    crossfadeLeft = 0;
    position = -1;
    return;
  }

  const double rate = timelineRate;
  // For example, presentMicros 10,000 µs after timelineTime at rate 48000 gives timelineFrame +
  // 480.
  const double target = (presentMicros - timelineTime) * rate / 1000000.0 + static_cast<double>(timelineFrame);
  const long long written = bus.written();
  const long long top = limit >= 0 && limit < written ? limit : written;
  // Backs off from the newest frame by the bus frames this call consumes at the top speed-up (0.5
  // %), plus 2 for the interpolation neighbour. With both rates at 48000 and 480 frames: top −
  // 482.4 − 2.
  const double latest = static_cast<double>(top) - rate / deviceRate * frames * 1.005 - 2;
  const double aim = std::min(latest, target);
  // Lag is in milliseconds and counts only what the aim falls short of the target, so it is zero
  // while data keeps up.
  lag.store(std::max(0.0, target - aim) / rate * 1000.0, std::memory_order_relaxed);
  // A compare-and-swap, so that a reset by status between the read and the write stands.
  const double lagNow = (target - latest) / rate * 1000.0;
  double peak = peakLag.load(std::memory_order_relaxed);
  while (lagNow > peak && !peakLag.compare_exchange_weak(peak, lagNow, std::memory_order_relaxed)) {
  }

  // Hysteresis: with rate 48000, starvation begins beyond 48000 frames behind, but once starved it
  // ends only below 36000.
  if (target - latest > (starved ? 0.75 : 1.0) * rate) {
    starved = true;
    holdOut(out, frames, stride, channel);
    crossfadeLeft = 0;
    position = -1;
    return;
  }
  starved = false;

  double error = 0;
  const double start = position;
  if (start < 0) {
    fadeIn = 0;
    crossfadeLeft = 0;
    position = aim;
  } else {
    error = aim - start;
    // Errors above 20 ms of frames (960 at 48000) are too large to chase by speed, so the reader
    // jumps instead.
    if (std::fabs(error) > 0.02 * rate) {
      if (target > latest && start > aim) {
        // The data ran out under the reader: hold until it is back rather than jump back.
        holdOut(out, frames, stride, channel);
        fadeIn = 0;
        crossfadeLeft = 0;
        return;
      }
      jump(start, aim);
      error = 0;
    } else if (settle && std::fabs(error) > 1) {
      jump(start, aim);
      error = 0;
    }
  }
  settle = false;

  // Speed correction proportional to the error: 48 frames behind at 48000 gives a ratio of 1.001;
  // the clamp holds it within 0.995 to 1.005.
  const double ratio = std::clamp(1 + error / rate, 0.995, 1.005);
  const double step = rate / deviceRate * ratio;
  for (int k = 0; k < frames; ++k) {
    const double whole = std::floor(position);
    const long long i = static_cast<long long>(whole);
    const float fraction = static_cast<float>(position - whole);
    float left = 0;
    float right = 0;
    if (bus.frame(i, left, right)) {
      float nextLeft = 0;
      float nextRight = 0;
      // Skips the neighbour read when the position is exactly on a frame; if the neighbour is
      // missing, frame i is used as is.
      if (fraction > 0 && bus.frame(i + 1, nextLeft, nextRight)) {
        left += (nextLeft - left) * fraction;
        right += (nextRight - right) * fraction;
      }
      lastLeft = left;
      lastRight = right;
      hold = 1;
      if (fadeIn < 1) {
        fadeIn = std::min(1.0f, fadeIn + kFadeStep);
        if (fadeIn < 1) {
          left *= fadeIn;
          right *= fadeIn;
        }
      }
    } else {
      // A missing frame decays the held last sample and forces a fresh fade-in once data returns.
      hold = std::max(0.0f, hold - kFadeStep);
      fadeIn = 0;
      left = lastLeft * hold;
      right = lastRight * hold;
    }
    if (crossfadeLeft > 0) {
      float oldLeft = 0;
      float oldRight = 0;
      // The old position is read without interpolation, and a missing frame there counts as
      // silence.
      if (!bus.frame(static_cast<long long>(std::floor(crossfadeFrom)), oldLeft, oldRight)) oldLeft = oldRight = 0;
      // The old side's weight falls from 1 to 1/64 over the 64 crossfade frames.
      const float w = static_cast<float>(crossfadeLeft) / kCrossfadeFrames;
      left = left * (1 - w) + oldLeft * w;
      right = right * (1 - w) + oldRight * w;
      --crossfadeLeft;
      crossfadeFrom += step;
    }
    if (chirpStart >= 0) {
      // Indexed by bus frame relative to chirpStart, so the chirp lines up with the bus content
      // rather than with device time.
      const float c = chirpSample(chirpSeed, i - chirpStart);
      left += c;
      right += c;
    }
    out[channel + k * stride] += left;
    out[channel + 1 + k * stride] += right;
    position += step;
  }
}

}  // namespace solvane
