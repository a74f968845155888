// The channel echo: a filtered feedback delay per deck and per borrowed copy, its length in
// beats of the deck, crossfading or gliding when that length changes.
#include <algorithm>
#include <cmath>

#include "core/engine.h"
#include "core/ring.h"
#include "core/soft_clip.h"
#include "core/track.h"

namespace solvane {

namespace {
// A biquad in transposed direct form II: s1 and s2 carry the earlier samples' terms between calls,
// and a1 and a2 enter subtracted, with a0 taken as 1.
double filter(const Biquad& f, BiquadState& s, double x) {
  const double y = f.b0 * x + s.s1;
  s.s1 = f.b1 * x - f.a1 * y + s.s2;
  s.s2 = f.b2 * x - f.a2 * y;
  return y;
}
}  // namespace

// deck ^ 1 is the partner deck, so 0 pairs with 1 and 2 with 3. A beat is 60 / (bpm × baseRate)
// seconds, times rate_ frames. For example, 120 bpm at base rate 1 and 48000 Hz gives 24000
// frames.
double Engine::echoBeat(int deck) const {
  for (const int d : {deck, deck ^ 1}) {
    const Track* t = state_.voices[d].track;
    if (t == nullptr || t->bpm() <= 0) continue;
    const double beat = 60 / (t->bpm() * baseRate(d)) * rate_;
    if (beat > 0 && std::isfinite(beat)) return beat;
  }
  return 0.5 * rate_;
}

// For example, at 48000 Hz, 32 beats of 24000 frames is 768000 frames; it is halved once, to
// 384000, which is exactly 8 s and so stays.
double Engine::echoLength(float beats, double beat) const {
  double length = beats * beat;
  if (!std::isfinite(length)) length = beats * 0.5 * rate_;
  while (length > 8.0 * rate_) length /= 2;
  return std::max(1.0, length);
}

void Engine::runEcho(Echo& echo, float* line, const float* in, int frames, double delay, float inputOn, float amount,
                     bool toCue, float* main, float* cue) {
  const float a = std::clamp(amount, 0.0f, 1.0f);
  const float feedback = 0.2f + 0.55f * a;
  const float wet = 0.9f * std::sqrt(a);
  const float cueGain = toCue ? 1.0f : 0.0f;
  const auto limit = [&] { return 40 * std::max(1.0, std::max(echo.delay, echo.previous)); };
  // The limit is 40 delay lengths and never less than 40 frames. Using the larger of delay and
  // previous keeps a crossfade's older tap in the count.
  const bool stopped = static_cast<double>(echo.idle) > limit();
  // Input off before and now: the whole loop is skipped. The target gains are stored so that the
  // next start ramps from them.
  if (stopped && inputOn == 0 && echo.input == 0) {
    // Silent for 40 delay lengths: nothing is left to hear.
    echo.progress = 1;
    echo.delay = echo.previous = delay;
    echo.wet = wet;
    echo.feedback = feedback;
    echo.cue = cueGain;
    addIdle(echo.idle, frames);
    return;
  }
  if (stopped) {
    echo.start = echo.write;  // switched on again: its old contents are never heard
    echo.idle = 0;
    echo.delay = echo.previous = delay;
    echo.progress = 1;
  }
  // Only a change of more than 0.0009 s (about 43 frames at 48000 Hz) starts a crossfade; smaller
  // changes glide at the else branch below.
  if (echo.progress >= 1 && std::fabs(delay - echo.delay) > 0.0009 * rate_) {
    echo.previous = echo.delay;
    echo.delay = delay;
    echo.progress = 0;
  }
  // A crossfade lasts 20 ms, for example 960 frames at 48000 Hz.
  const double fadeStep = 1 / (0.02 * rate_);
  const int64_t length = fxLines_.frames;
  const float from[4] = {echo.input, echo.wet, echo.feedback, echo.cue};
  const float to[4] = {inputOn, wet, feedback, cueGain};
  for (int i = 0; i < frames; ++i) {
    // t reaches 1 on the block's last frame, so each gain ramps from last block's value and lands
    // on its target.
    const float t = static_cast<float>(i + 1) / static_cast<float>(frames);
    const float gIn = from[0] + (to[0] - from[0]) * t;
    const float gWet = from[1] + (to[1] - from[1]) * t;
    const float gFb = from[2] + (to[2] - from[2]) * t;
    const float gCue = from[3] + (to[3] - from[3]) * t;
    const auto now = static_cast<double>(echo.write);
    float e[2];
    ringRead(line, length, now - echo.delay, echo.start, e);
    if (echo.progress < 1) {
      float old[2];
      ringRead(line, length, now - echo.previous, echo.start, old);
      const auto w = static_cast<float>(echo.progress);
      e[0] = e[0] * w + old[0] * (1 - w);
      e[1] = e[1] * w + old[1] * (1 - w);
      echo.progress = std::min(1.0, echo.progress + fadeStep);
    } else if (echo.delay != delay) {
      // The glide moves at most 0.003 frames per frame, so the pitch bend stays small.
      echo.delay += std::clamp(delay - echo.delay, -0.003, 0.003);
    }
    float* w = ringAt(line, length, echo.write);
    for (int ch = 0; ch < 2; ++ch) {
      // Only the fed-back copy is low- and high-passed; main and cue get the unfiltered tap.
      const double filtered = filter(echoHigh_, echo.high[ch], filter(echoLow_, echo.low[ch], e[ch]));
      w[ch] = softClip(static_cast<float>(filtered) * gFb + in[2 * i + ch] * gIn);
      main[2 * i + ch] += e[ch] * gWet;
      if (cue != nullptr) cue[2 * i + ch] += e[ch] * gWet * gCue;
    }
    ++echo.write;
  }
  // Idle time grows only when the input was off at both ends of the block.
  if (echo.input == 0 && inputOn == 0) {
    addIdle(echo.idle, frames);
  } else {
    echo.idle = 0;
  }
  echo.input = inputOn;
  echo.wet = wet;
  echo.feedback = feedback;
  echo.cue = cueGain;
}

}  // namespace solvane
