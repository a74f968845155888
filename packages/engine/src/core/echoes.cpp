// The channel echo: a filtered feedback delay per deck and per borrowed copy, its length in
// beats of the deck, crossfading or gliding when that length changes.
#include "core/echoes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/fx_kind.h"
#include "core/ring.h"
#include "core/soft_clip.h"
#include "core/sync.h"
#include "core/track.h"

namespace solvane {

namespace {
// The transposed direct-form II biquad used on every echo's feedback path.
double filter(const Biquad& f, BiquadState& s, double x) {
  const double y = f.b0 * x + s.s1;
  s.s1 = f.b1 * x - f.a1 * y + s.s2;
  s.s2 = f.b2 * x - f.a2 * y;
  return y;
}

// The copy's amount m follows the host moving away from its reference h to l.
float followAmount(float m, float h, float l) {
  // This gives 0 at l = 0, m at l = h and 1 at l = 1, scaling linearly in between. For example, m
  // = 0.8 and h = 0.5 give 0.4 at l = 0.25 and 0.9 at l = 0.75. The early returns keep both
  // divisors above zero.
  if (l <= 0) return 0;
  if (l >= 1) return 1;
  return h >= l ? m * l / h : m + (l - h) * (1 - m) / (1 - h);
}

// Left uninitialised: nothing is read before it is written (start frames mark older contents
// as silence), and untouched pages cost no memory.
std::unique_ptr<float[]> newLine(int64_t floats) { return std::unique_ptr<float[]>(new float[static_cast<size_t>(floats)]); }

// One stereo frame: two floats.
constexpr int64_t kFrameBytes = 2 * sizeof(float);

// Frames start .. start + count - 1 of a ring of `length` frames, in pieces that do not wrap:
// run(ring frame, frames before the piece, frames in it).
template <class Run>
void eachRun(int64_t start, int64_t count, int64_t length, Run&& run) {
  // For example, length 100, start 95 and count 10 give run(95, 0, 5) and then run(0, 5, 5).
  for (int64_t done = 0; done < count;) {
    const int64_t at = (start + done) % length;
    const int64_t n = std::min(count - done, length - at);
    run(at, done, n);
    done += n;
  }
}
}  // namespace

Echoes::Echoes(int rate)
    : rate_(rate),
      frames_(12 * static_cast<int64_t>(rate)),
      low_(feedbackLowPass(rate)),
      high_(feedbackHighPass(rate)) {
  // Each line holds frames_ stereo frames, which is 12 s at rate, so it gets 2 × frames_ floats.
  for (auto& l : lines_) l = newLine(2 * frames_);
}

void Echoes::readTail(int line, int64_t start, int64_t count, unsigned char* bytes) const {
  eachRun(start, count, frames_, [&](int64_t at, int64_t done, int64_t run) {
    // done and at are counted in frames, so the blob offset uses the frame size in bytes and the
    // line offset uses 2 floats per frame.
    std::memcpy(bytes + done * kFrameBytes, lines_[line].get() + 2 * at, static_cast<size_t>(run * kFrameBytes));
  });
}

void Echoes::writeTail(int line, int64_t start, int64_t count, const unsigned char* bytes) {
  eachRun(start, count, frames_, [&](int64_t at, int64_t done, int64_t run) {
    std::memcpy(lines_[line].get() + 2 * at, bytes + done * kFrameBytes, static_cast<size_t>(run * kFrameBytes));
  });
}

// The same rule as the engine's echo beat, but it reads the voices handed in and the output rate
// it is given.
double echoBeat(const Voices& voices, int deck, int rate) {
  for (const int d : {deck, deck ^ 1}) {
    const Track* t = voices[d].track;
    if (t == nullptr || t->bpm() <= 0) continue;
    const double beat = 60 / (t->bpm() * baseRate(voices, d)) * rate;
    if (beat > 0 && std::isfinite(beat)) return beat;
  }
  return 0.5 * rate;
}

// Halving keeps the length a power-of-two share of the requested beats. The result is never below
// one frame, so a zero-beat setting still reads a real past frame.
double echoLength(float beats, double beat, int rate) {
  double length = beats * beat;
  if (!std::isfinite(length)) length = beats * 0.5 * rate;
  while (length > 8.0 * rate) length /= 2;
  return std::max(1.0, length);
}

void takeEchoSettings(Copy& c, int partner, const Inputs& in) {
  // An echo counts as on when the deck's effect kind is the echo's and its switch is at least 0.5.
  auto echoOn = [&](int d) { return in.fxKind[d] == static_cast<float>(FxKind::kEcho) && in.fxOn[d] >= 0.5f; };
  c.echoOn = echoOn(partner);
  c.echoBeats = in.fxBeats[partner];
  c.echoAmount = in.fxAmount[partner];
  c.refOn = echoOn(c.deck);
  c.refBeats = in.fxBeats[c.deck];
  c.refAmount = in.fxAmount[c.deck];
  // The copy plays the partner's settings until a host control moves away from its reference.
  c.followOn = c.followBeats = c.followAmount = false;
}

void Echoes::run(Echo& echo, int lineIndex, const float* in, int frames, double delay, float inputOn, float amount,
                 bool toCue, float* main, float* cue) {
  float* line = lines_[lineIndex].get();
  // Clamping the amount keeps the feedback at or below 0.75, so the loop decays.
  const float a = std::clamp(amount, 0.0f, 1.0f);
  const float feedback = 0.2f + 0.55f * a;
  const float wet = 0.9f * std::sqrt(a);
  const float cueGain = toCue ? 1.0f : 0.0f;
  const auto limit = [&] { return 40 * std::max(1.0, std::max(echo.delay, echo.previous)); };
  const bool stopped = static_cast<double>(echo.idle) > limit();
  // The input was off before this block and stays off: no frame is read or written, and only the
  // idle count and the stored gains change.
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
    // Moving start up to write makes every frame written before now read as silence.
    echo.start = echo.write;  // switched on again: its old contents are never heard
    echo.idle = 0;
    echo.delay = echo.previous = delay;
    echo.progress = 1;
  }
  // A jump larger than 0.0009 s crossfades from the old tap to the new one over 20 ms.
  if (echo.progress >= 1 && std::fabs(delay - echo.delay) > 0.0009 * rate_) {
    echo.previous = echo.delay;
    echo.delay = delay;
    echo.progress = 0;
  }
  const double fadeStep = 1 / (0.02 * rate_);
  const int64_t length = frames_;
  const float from[4] = {echo.input, echo.wet, echo.feedback, echo.cue};
  const float to[4] = {inputOn, wet, feedback, cueGain};
  for (int i = 0; i < frames; ++i) {
    const float t = static_cast<float>(i + 1) / static_cast<float>(frames);
    const float gIn = from[0] + (to[0] - from[0]) * t;
    const float gWet = from[1] + (to[1] - from[1]) * t;
    const float gFb = from[2] + (to[2] - from[2]) * t;
    const float gCue = from[3] + (to[3] - from[3]) * t;
    const auto now = static_cast<double>(echo.write);
    float e[2];
    // ringRead is given start, so taps older than the restart read as zeros.
    ringRead(line, length, now - echo.delay, echo.start, e);
    if (echo.progress < 1) {
      float old[2];
      ringRead(line, length, now - echo.previous, echo.start, old);
      const auto w = static_cast<float>(echo.progress);
      e[0] = e[0] * w + old[0] * (1 - w);
      e[1] = e[1] * w + old[1] * (1 - w);
      echo.progress = std::min(1.0, echo.progress + fadeStep);
    } else if (echo.delay != delay) {
      echo.delay += std::clamp(delay - echo.delay, -0.003, 0.003);
    }
    float* w = ringAt(line, length, echo.write);
    for (int ch = 0; ch < 2; ++ch) {
      const double filtered = filter(high_, echo.high[ch], filter(low_, echo.low[ch], e[ch]));
      // The feedback and the new input are summed, then soft-clipped, before they are written back
      // into the line.
      w[ch] = softClip(static_cast<float>(filtered) * gFb + in[2 * i + ch] * gIn);
      main[2 * i + ch] += e[ch] * gWet;
      if (cue != nullptr) cue[2 * i + ch] += e[ch] * gWet * gCue;
    }
    ++echo.write;
  }
  if (echo.input == 0 && inputOn == 0) {
    // Idle time grows only when the input is off at both ends of the block.
    addIdle(echo.idle, frames);
  } else {
    echo.idle = 0;
  }
  echo.input = inputOn;
  echo.wet = wet;
  echo.feedback = feedback;
  echo.cue = cueGain;
}

void Echoes::runCopy(Copy& c, int slot, float* in, int frames, const Voices& voices, const Inputs& inputs,
                     float* main, float* cue) {
  // Copy lines follow the kDecks deck lines.
  const int line = kDecks + slot;
  // An empty slot keeps its last length, amount and cue routing with zero input, so the tail
  // decays as it was set.
  if (c.track == nullptr) {
    // The input gain ramps down from the last block: the send must be silence, not stale.
    if (c.echo.input != 0) std::fill(in, in + 2 * frames, 0.0f);
    run(c.echo, line, in, frames, c.echoLength, 0, c.echoUsed, c.echoCue, main, cue);
    return;
  }
  const int h = c.deck;
  const bool hostOn = inputs.fxKind[h] == static_cast<float>(FxKind::kEcho) && inputs.fxOn[h] >= 0.5f;
  // These flags latch: once a host control differs from its reference, the copy follows the host
  // from then on, even if the control returns.
  c.followOn = c.followOn || hostOn != c.refOn;
  c.followBeats = c.followBeats || inputs.fxBeats[h] != c.refBeats;
  c.followAmount = c.followAmount || inputs.fxAmount[h] != c.refAmount;
  const bool on = c.followOn ? hostOn : c.echoOn;
  const float beats = c.followBeats ? inputs.fxBeats[h] : c.echoBeats;
  c.echoUsed = c.followAmount ? followAmount(c.echoAmount, c.refAmount, inputs.fxAmount[h]) : c.echoAmount;

  const Track* host = voices[h].track;
  // This is the host deck's beat, not the copy's.
  double beat = echoBeat(voices, h, rate_);
  if (c.onBeats) {
    beat /= c.beatScale;
  } else if (c.beat > 0 && host != nullptr) {
    // c.beat is divided by the copy track's rate and multiplied by the output rate, then divided
    // by ratio times the host's tempo rate.
    beat = c.beat / c.track->rate() * rate_ / (c.ratio * tempoRate(voices, h));
  }
  c.echoLength = echoLength(beats, beat, rate_);
  c.echoCue = inputs.deck[h].cue >= 0.5f;
  // A released copy stops feeding its echo, but its tail keeps playing.
  const float input = on && !c.released ? 1.0f : 0.0f;
  run(c.echo, line, in, frames, c.echoLength, input, c.echoUsed, c.echoCue, main, cue);
}

}  // namespace solvane
