#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "core/track.h"
#include "stretch/shift_source.h"
#include "stretch/shift_state.h"
#include "stretch/shifter.h"

namespace solvane::testing {

struct Release {
  void operator()(Track* t) const { t->release(); }
};
using TrackPtr = std::unique_ptr<Track, Release>;

// A stereo signal as a function of the frame number, full scale 1.0.
using Signal = std::function<void(long long frame, float& left, float& right)>;

inline int16_t toPcm(float x) {
  return static_cast<int16_t>(std::lround(std::clamp(x, -1.0f, 32767.0f / 32768) * 32768));
}

// A finished track holding `frames` frames of the signal.
inline TrackPtr makeTrack(long long frames, int rate, const Signal& signal) {
  TrackPtr track(Track::create(frames, rate, 0, 0));
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  for (long long f = 0; f < frames; ++f) {
    float l, r;
    signal(f, l, r);
    pcm[2 * f] = toPcm(l);
    pcm[2 * f + 1] = toPcm(r);
  }
  track->append(pcm.data(), frames);
  track->finish();
  return track;
}

inline ShiftSource sourceOf(const Track& track) {
  ShiftSource src;
  src.samples = track.samples();
  src.trackId = track.id();
  src.first = 0;
  src.last = track.filled() - 1;
  return src;
}

inline Signal sine(double hz, double amplitude, int rate) {
  return [=](long long f, float& l, float& r) {
    l = r = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(f) / rate));
  };
}

// Plays a stream the way a deck does: prime at the start, then one next() per output frame,
// advancing the position by the speed. Returns interleaved stereo.
inline std::vector<float> play(Shifter& shifter, ShiftState& state, const ShiftSource& src, double position,
                               double speed, double pitch, int frames) {
  std::vector<float> out(static_cast<size_t>(frames) * 2);
  shifter.prime(state, src, position, speed, pitch);
  for (int n = 0; n < frames; ++n) {
    shifter.next(state, src, position, speed, pitch, out[2 * n], out[2 * n + 1]);
    position += speed;
  }
  return out;
}

// Frequency of the left channel over frames [from, to) from its rising zero crossings,
// interpolated between samples; `at` receives the middle of the span measured.
inline double frequency(const std::vector<float>& x, int from, int to, int rate, double* at = nullptr) {
  double first = -1, last = -1;
  int cycles = -1;
  for (int n = from + 1; n < to; ++n) {
    const float a = x[2 * (n - 1)], b = x[2 * n];
    if (a < 0 && b >= 0) {
      const double crossing = (n - 1) + static_cast<double>(a) / (a - b);
      if (first < 0) first = crossing;
      last = crossing;
      ++cycles;
    }
  }
  if (at != nullptr) *at = (first + last) / 2;
  return cycles > 0 ? cycles * rate / (last - first) : 0;
}

inline double cents(double f, double reference) { return 1200 * std::log2(f / reference); }

inline double energy(const std::vector<float>& x, int from, int to) {
  double e = 0;
  for (int n = std::max(0, from); n < to; ++n) e += x[2 * n] * x[2 * n] + x[2 * n + 1] * x[2 * n + 1];
  return e;
}

}  // namespace solvane::testing
