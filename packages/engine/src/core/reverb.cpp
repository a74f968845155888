// The reverb of kind 11: four series all-passes into eight damped feedback lines mixed by a
// Hadamard matrix, one frame at a time.
#include <algorithm>
#include <cmath>

#include "core/beat_fx.h"
#include "core/soft_clip.h"

namespace solvane {

namespace {
constexpr double kLineMs[8] = {29.7, 37.1, 41.1, 43.7, 53.3, 59.9, 67.1, 73.3};
constexpr double kAllpassMs[4] = {4.7, 7.1, 11.3, 15.7};
constexpr float kAllpass = 0.6f;
constexpr float kNorm = 0.35355338f;  // 1 / sqrt(8)

// Keeps states out of the denormal range as the tail dies away.
float flush(float x) { return std::fabs(x) < 1e-20f ? 0.0f : x; }
}  // namespace

void BeatFx::setupReverb() {
  // Each delay is the time in milliseconds converted to whole frames, never less than one, so a
  // read never lands on the row being written; for example, 29.7 ms at 48000 Hz gives
  // lround(1425.6) = 1426. The four all-pass delays go in slots 8 to 11, matching their columns in
  // the line.
  for (int k = 0; k < 8; ++k) reverbDelays_[k] = std::max(1, static_cast<int>(std::lround(kLineMs[k] * 1e-3 * rate_)));
  for (int k = 0; k < 4; ++k) reverbDelays_[8 + k] = std::max(1, static_cast<int>(std::lround(kAllpassMs[k] * 1e-3 * rate_)));
}

void BeatFx::reverb(FxBus& bus, float* line, float gain, const float* in, float* out, float damping, float highPass) const {
  ReverbState& rv = bus.reverb;
  if (gain > 0) {
    // Once the idle count has outlived the tail, start moves to the current frame, so read()
    // treats everything written before it as silence.
    if (static_cast<double>(rv.idle) > rv.tail) {
      rv.start = bus.frame;  // after a silence the old contents are not heard again
      rv.input = 0;
      for (float& d : rv.damping) d = 0;
    }
    rv.tail = 1.2 * rv.decay;
  } else if (static_cast<double>(rv.idle) > rv.tail) {
    addIdle(rv.idle, 1);
    return;
  }
  const int64_t length = lines_.reverbFrames;
  const int64_t n = bus.frame;
  // Row f holds kReverbColumns floats: columns 0 to 7 are the feedback lines and columns 8 to 11
  // are the all-passes.
  auto row = [&](int64_t f) { return line + FxLines::kReverbColumns * (f % length); };
  auto read = [&](int column, int delay) { return n - delay < rv.start ? 0.0f : row(n - delay)[column]; };
  float* now = row(n);

  float u = (in[0] + in[1]) * 0.5f * gain;
  // rv.input is a one-pole low-pass of the mono input; subtracting it on the next line leaves the
  // high-passed part.
  rv.input = flush(rv.input + (u - rv.input) * highPass);
  u -= rv.input;
  for (int k = 0; k < 4; ++k) {
    const float v = read(8 + k, reverbDelays_[8 + k]) - kAllpass * u;
    now[8 + k] = flush(u + kAllpass * v);
    u = v;
  }
  float r[8], w[8];
  for (int k = 0; k < 8; ++k) {
    r[k] = read(k, reverbDelays_[k]);
    // A one-pole low-pass per line, with damping as its coefficient, softens each pass round the
    // feedback.
    rv.damping[k] = flush(rv.damping[k] + (r[k] - rv.damping[k]) * damping);
    w[k] = rv.damping[k] * rv.gains[k];
  }
  // Three butterfly stages, with steps 1, 2 and 4, form the unnormalised 8-point Hadamard mix in
  // place; kNorm scales it back below.
  for (int step = 1; step < 8; step *= 2) {
    for (int i = 0; i < 8; ++i) {
      if (i & step) continue;
      const float a = w[i], b = w[i + step];
      w[i] = a + b;
      w[i + step] = a - b;
    }
  }
  float left = 0, right = 0;
  for (int k = 0; k < 8; ++k) {
    // The mixed lines plus the diffused input, added with an alternating sign, are soft-clipped so
    // the feedback stays bounded.
    now[k] = flush(softClip(w[k] * kNorm + ((k & 1) ? -u : u)));
    // Left and right sum the same eight taps with different sign patterns, which keeps the two
    // sides from being identical.
    left += (k & 2) ? -r[k] : r[k];
    right += (k & 4) ? -r[k] : r[k];
  }
  out[0] += 0.7f * kNorm * left;
  out[1] += 0.7f * kNorm * right;
  if (gain > 0) {
    rv.idle = 0;
  } else {
    addIdle(rv.idle, 1);
  }
}

}  // namespace solvane
