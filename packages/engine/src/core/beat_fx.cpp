// The beat-effects stage: routes the channel outputs through the running units into the main
// bus, and the channel cues likewise into the cue bus, each pass with its own state.
#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "core/avx2_clones.h"
#include "core/engine.h"
#include "core/ring.h"
#include "core/soft_clip.h"
#include "core/vectors.h"

namespace solvane {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// One pass over the bus: its state, lines, channels and the units taking part, in order.
struct Pass {
  FxBus* bus;
  int index;  // 0 main, 1 cue
  float* out;
  const float* channels[kDecks];
  int order[kFxUnits];
  int count = 0;
};

// What the units share within one span.
struct Span {
  double beat[kFxUnits];
  float depth[kFxUnits];
  double ramp;  // 3 ms in frames
  float c6000, c150, c5000, c200;
  uint8_t beatMask;
};

float onePole(double f, double rate) { return static_cast<float>(1 - std::exp(-kTwoPi * f / rate)); }

bool delayAlive(const DelayRecord& r) {
  return r.bypass || static_cast<double>(r.idle) <= 40 * std::max(1.0, r.delay);
}

bool takesPart(const FxUnit& u, const FxBus& bus, int kind) {
  if (u.active) return true;
  if (const int r = delayRecordOf(kind); r >= 0) return delayAlive(bus.delays[r]);
  return kind == kFxReverb && static_cast<double>(bus.reverb.idle) <= bus.reverb.tail;
}

void buildOrder(Pass& p, const FxUnit* units) {
  int width[kFxUnits];
  for (int k = 0; k < kFxUnits; ++k) width[k] = std::popcount(units[k].channels);
  p.count = 0;
  for (int channels = 0; channels <= kDecks; ++channels) {
    for (int k : kFxChain) {
      if (width[k] == channels && takesPart(units[k], *p.bus, k)) p.order[p.count++] = k;
    }
  }
}

// With no unit running: the plain sum of the channels onto the bus, and the sum of those the
// beat effects take into the history, eight floats at a time.
SOLVANE_AVX2_CLONES void sumChannels(const float* const channels[kDecks], const float weight[kDecks], int from,
                                     int count, float* out, float* history) {
  const float* c0 = channels[0] + from;
  const float* c1 = channels[1] + from;
  const float* c2 = channels[2] + from;
  const float* c3 = channels[3] + from;
  int j = 0;
  for (; j + 8 <= count; j += 8) {
    const Floats a = loadFrames<Floats>(c0 + j), b = loadFrames<Floats>(c1 + j);
    const Floats c = loadFrames<Floats>(c2 + j), d = loadFrames<Floats>(c3 + j);
    storeFrames(out + j, loadFrames<Floats>(out + j) + (a + b + c + d));
    storeFrames(history + j, a * weight[0] + b * weight[1] + c * weight[2] + d * weight[3]);
  }
  for (; j < count; ++j) {
    out[j] += c0[j] + c1[j] + c2[j] + c3[j];
    history[j] = c0[j] * weight[0] + c1[j] * weight[1] + c2[j] * weight[2] + c3[j] * weight[3];
  }
}

double phase(const FxUnit& u) {
  double p = std::fmod(u.elapsed + u.offset, u.period);
  return p < 0 ? p + u.period : p;
}

// Reads and writes of one capture buffer: the unit's own frames, else the pass's history.
class Capture {
 public:
  Capture(const FxLines& lines, FxBus& bus, int pass, int index)
      : own_(lines.capture[pass][index].get()), history_(lines.history[pass].get()), length_(lines.frames),
        bus_(bus), index_(index) {}

  void write(const float x[2]) {
    const int64_t now = bus_.frame;
    if (bus_.ownTo[index_] != now) bus_.ownFrom[index_] = now;
    bus_.ownTo[index_] = now + 1;
    float* w = ringAt(own_, length_, now);
    w[0] = x[0];
    w[1] = x[1];
  }

  // `back` frames before the current frame, linearly interpolated.
  void read(double back, float out[2]) const {
    const double at = static_cast<double>(bus_.frame) - back;
    const double floor = std::floor(at);
    const auto i = static_cast<int64_t>(floor);
    const auto x = static_cast<float>(at - floor);
    float a[2], b[2];
    tap(i, a);
    tap(i + 1, b);
    out[0] = a[0] + (b[0] - a[0]) * x;
    out[1] = a[1] + (b[1] - a[1]) * x;
  }

 private:
  void tap(int64_t f, float out[2]) const {
    if (f < bus_.captureFrom || f > bus_.frame) {
      out[0] = out[1] = 0;
      return;
    }
    const bool own = f >= bus_.ownFrom[index_] && f < bus_.ownTo[index_];
    const float* p = ringAt(own ? own_ : history_, length_, f);
    out[0] = p[0];
    out[1] = p[1];
  }

  float* own_;
  float* history_;
  int64_t length_;
  FxBus& bus_;
  int index_;
};

// One frame of a delay line (kinds 7, 8, 10): adds the delayed signal to y.
void delayFrame(DelayRecord& r, float* line, int64_t length, int64_t now, const float x[2], float gainIn, float fb,
                bool bypass, const Span& s, float y[2]) {
  float d[2];
  ringRead(line, length, static_cast<double>(now) - r.delay, r.start, d);
  float* w = ringAt(line, length, now);
  for (int ch = 0; ch < 2; ++ch) {
    r.low[ch] += (d[ch] - r.low[ch]) * s.c6000;
    r.high[ch] += (r.low[ch] - r.high[ch]) * s.c150;
    w[ch] = softClip(x[ch] * gainIn + fb * (bypass ? d[ch] : r.low[ch] - r.high[ch]));
    y[ch] += d[ch] * r.gain;
  }
  r.bypass = bypass;
  if (gainIn > 0 || bypass) {
    r.idle = 0;
  } else {
    addIdle(r.idle, 1);
  }
}

}  // namespace

void Engine::runBeatFx(float* main, float* cue, int frames) {
  FxUnit* units = state_.units;
  for (int k = 0; k < kFxUnits; ++k) {
    if (units[k].starting && !units[k].active) startBeatFx(k, 0);
  }
  Span s;
  s.ramp = 0.003 * rate_;
  s.c6000 = onePole(6000, rate_);
  s.c150 = onePole(150, rate_);
  s.c5000 = onePole(5000, rate_);
  s.c200 = onePole(200, rate_);
  s.beatMask = beatFxMask(false);
  auto prepare = [&](int k) {
    s.beat[k] = fxBeat(k);
    const int deck = units[k].pressingDeck;
    s.depth[k] = deck < kDecks ? std::min(1.0f, 2 * state_.inputs.fxAmount[deck]) : 1.0f;
  };
  for (int k = 0; k < kFxUnits; ++k) prepare(k);

  Pass passes[2];
  int passCount = cue != nullptr ? 2 : 1;
  for (int i = 0; i < passCount; ++i) {
    Pass& p = passes[i];
    p.index = i;
    p.bus = i == 0 ? &state_.fxMain : &state_.fxCue;
    p.out = i == 0 ? main : cue;
    for (int d = 0; d < kDecks; ++d) p.channels[d] = i == 0 ? buffers_->decks[d].out : buffers_->decks[d].cue;
    buildOrder(p, units);
  }

  const int64_t length = fxLines_.frames;
  if (passes[0].count == 0 && (passCount == 1 || passes[1].count == 0)) {
    // Nothing runs: the plain sum, and the history the capture units will read when they start.
    float weight[kDecks];
    for (int d = 0; d < kDecks; ++d) weight[d] = ((s.beatMask >> d) & 1) != 0 ? 1.0f : 0.0f;
    for (int i = 0; i < passCount; ++i) {
      Pass& p = passes[i];
      float* history = fxLines_.history[i].get();
      for (int done = 0; done < frames;) {
        const int64_t at = (p.bus->frame + done) % length;
        const int run = static_cast<int>(std::min<int64_t>(frames - done, length - at));
        sumChannels(p.channels, weight, 2 * done, 2 * run, p.out + 2 * done, history + 2 * at);
        done += run;
      }
      for (DelayRecord& r : p.bus->delays) addIdle(r.idle, frames);
      addIdle(p.bus->reverb.idle, frames);
      p.bus->frame += frames;
    }
    return;
  }

  const float wetStep = static_cast<float>(1 / s.ramp);
  for (int i = 0; i < frames; ++i) {
    for (int pi = 0; pi < passCount; ++pi) {
      Pass& p = passes[pi];
      FxBus& bus = *p.bus;
      const int64_t now = bus.frame;
      float slot[kDecks][2];
      uint8_t route[kDecks] = {0, 1, 2, 3};
      float fxIn[2] = {};
      for (int d = 0; d < kDecks; ++d) {
        slot[d][0] = p.channels[d][2 * i];
        slot[d][1] = p.channels[d][2 * i + 1];
        if ((s.beatMask >> d) & 1) {
          fxIn[0] += slot[d][0];
          fxIn[1] += slot[d][1];
        }
      }
      float* h = ringAt(fxLines_.history[pi].get(), length, now);
      h[0] = fxIn[0];
      h[1] = fxIn[1];
      float* out = p.out + 2 * i;
      unsigned tookPart = 0;

      for (int j = 0; j < p.count; ++j) {
        const int k = p.order[j];
        FxUnit& u = units[k];
        tookPart |= 1u << k;
        float x[2] = {0, 0}, y[2] = {0, 0};
        int target = -1;  // the slot that receives the unit's output; -1 the bus
        if (u.active) {
          unsigned slots = 0;
          for (int d = 0; d < kDecks; ++d) {
            if ((u.channels >> d) & 1) slots |= 1u << route[d];
          }
          for (int sl = 0; sl < kDecks; ++sl) {
            if (((slots >> sl) & 1) == 0) continue;
            x[0] += slot[sl][0];
            x[1] += slot[sl][1];
            slot[sl][0] = slot[sl][1] = 0;
          }
          if (slots != 0) {
            target = std::countr_zero(slots);
            for (auto& r : route) {
              if ((slots >> r) & 1) r = static_cast<uint8_t>(target);
            }
          }
          float e[2];
          effectSignal(k, p.index, bus, s.beat[k], x, e);
          const float mix = u.wet * s.depth[k];
          y[0] = x[0] + (e[0] - x[0]) * mix;
          y[1] = x[1] + (e[1] - x[1]) * mix;
        } else if (u.channels != 0) {
          target = route[std::countr_zero(u.channels)];
        }

        if (const int r = delayRecordOf(k); r >= 0) {
          DelayRecord& rec = bus.delays[r];
          float gainIn = 0, fb = rec.feedback;
          bool bypass = false;
          const float level = u.wet * s.depth[k];
          if (k == kFxLoop) {
            // Loops its first period unchanged; from its stop time on, dies away through the filters.
            if (u.active && !(u.releasing && u.elapsed >= u.stopTime)) {
              const double left = (u.periodFrames - static_cast<double>(u.elapsedFrames)) / s.ramp;
              gainIn = level * static_cast<float>(std::clamp(left, 0.0, 1.0));
              fb = 1;
              bypass = true;
            }
          } else if (u.active) {
            gainIn = level;
          }
          delayFrame(rec, fxLines_.delay[pi][r].get(), length, now, x, gainIn, fb, bypass, s, y);
        } else if (k == kFxReverb) {
          runReverb(bus, fxLines_.reverb[pi].get(), u.active ? u.wet * s.depth[k] : 0.0f, x, y, s.c5000, s.c200);
        }

        if (target < 0) {
          out[0] += y[0];
          out[1] += y[1];
        } else if (u.active) {
          slot[target][0] = y[0];
          slot[target][1] = y[1];
        } else {
          slot[target][0] += y[0];
          slot[target][1] += y[1];
        }
      }
      for (const auto& v : slot) {
        out[0] += v[0];
        out[1] += v[1];
      }
      for (int k : {kFxEcho, kFxSingle, kFxLoop}) {
        if (((tookPart >> k) & 1) == 0) addIdle(bus.delays[delayRecordOf(k)].idle, 1);
      }
      if (((tookPart >> kFxReverb) & 1) == 0) addIdle(bus.reverb.idle, 1);
      bus.frame = now + 1;
    }

    // Units move on: elapsed beats, the 3 ms wet ramps, stops and restarts.
    bool reorder = false;
    for (int k = 0; k < kFxUnits; ++k) {
      FxUnit& u = units[k];
      if (!u.active) continue;
      const bool fading = u.releasing && u.elapsed >= u.stopTime;
      u.elapsed += 1 / s.beat[k];
      ++u.elapsedFrames;
      if (!fading) {
        u.wet = std::min(1.0f, u.wet + wetStep);
        continue;
      }
      u.wet -= wetStep;
      if (u.wet > 0) continue;
      u.wet = 0;
      u.active = false;
      reorder = true;
      if (u.starting) {
        if (const int r = delayRecordOf(k); r >= 0) state_.fxMain.delays[r].bypass = state_.fxCue.delays[r].bypass = false;
        if (i + 1 < frames) {  // otherwise the next span starts it at its first frame
          startBeatFx(k, i + 1);
          prepare(k);
        }
      } else {
        u.releasing = false;
        u.ownBeats = 0;
        u.pressingDeck = kNoDeck;
        u.heldChannels = 0;
      }
    }
    if (reorder) {
      for (int pi = 0; pi < passCount; ++pi) buildOrder(passes[pi], units);
    }
  }
}

void Engine::effectSignal(int kind, int pass, FxBus& bus, double beat, const float x[2], float e[2]) {
  const FxUnit& u = state_.units[kind];
  const double ramp = 0.003 * rate_;
  const double rampBeats = ramp / beat;
  const double p = phase(u);
  const double half = u.period / 2;
  const double maxBack = 8.0 * rate_;
  e[0] = x[0];
  e[1] = x[1];
  auto capture = [&] { return Capture(fxLines_, bus, pass, captureOf(kind)); };
  switch (kind) {
    case 0: {  // the second half of each period repeats the first
      Capture c = capture();
      c.write(x);
      float d[2];
      c.read(std::min(maxBack, half * beat), d);
      const double w = p < half ? std::max(0.0, 1 - p / rampBeats) : std::min(1.0, (p - half) / rampBeats);
      for (int ch = 0; ch < 2; ++ch) e[ch] = x[ch] + (d[ch] - x[ch]) * static_cast<float>(w);
      break;
    }
    case 1:
      e[0] = e[1] = 0;
      break;
    case kFxRoll: {  // from the first boundary on, the period before it repeats
      Capture c = capture();
      const auto n = static_cast<double>(u.elapsedFrames);
      if (n >= u.firstBoundary) {
        float d[2];
        c.read(std::min(maxBack, u.periodFrames), d);
        const auto w = static_cast<float>(std::min(1.0, (n - u.firstBoundary) / ramp));
        for (int ch = 0; ch < 2; ++ch) e[ch] = x[ch] + (d[ch] - x[ch]) * w;
      }
      c.write(e);
      break;
    }
    case 3: {  // reverse, restarting at each boundary
      Capture c = capture();
      c.write(x);
      c.read(std::min(maxBack, 2 * p * beat), e);
      if (p < rampBeats) {
        float q[2];
        c.read(std::min(maxBack, 2 * (p + u.period) * beat), q);
        const auto w = static_cast<float>(p / rampBeats);
        for (int ch = 0; ch < 2; ++ch) e[ch] = q[ch] + (e[ch] - q[ch]) * w;
      }
      break;
    }
    case kFxGate: {
      const double g = p < half ? std::min(1.0, p / rampBeats) : std::max(0.0, 1 - (p - half) / rampBeats);
      e[0] = x[0] * static_cast<float>(g);
      e[1] = x[1] * static_cast<float>(g);
      break;
    }
    case 5: {  // modulated short delay
      const double m = 0.5 - 0.5 * std::cos(kTwoPi * (u.elapsed + u.offset) / (16 * u.period));
      const double delay = std::min(510.0, (0.0005 + 0.004 * m) * rate_);
      double at = bus.modWrite - delay;
      if (at < 0) at += FxBus::kModFrames;
      const auto i0 = static_cast<int>(at);
      const auto f = static_cast<float>(at - i0);
      const int i1 = (i0 + 1) % FxBus::kModFrames;
      for (int ch = 0; ch < 2; ++ch) {
        const float delayed = bus.mod[i0][ch] + (bus.mod[i1][ch] - bus.mod[i0][ch]) * f;
        bus.mod[bus.modWrite][ch] = softClip(x[ch] + 0.6f * delayed);
        e[ch] = 0.7f * (delayed + x[ch]);
      }
      bus.modWrite = (bus.modWrite + 1) % FxBus::kModFrames;
      break;
    }
    case 6: {  // phaser: four all-passes swept from 250 Hz to 3 kHz
      const double m = 0.5 - 0.5 * std::cos(kTwoPi * (u.elapsed + u.offset) / (16 * u.period));
      const double t = std::tan(std::numbers::pi * 250 * std::pow(12.0, m) / rate_);
      const auto a = static_cast<float>((t - 1) / (t + 1));
      for (int ch = 0; ch < 2; ++ch) {
        float v = x[ch] + 0.6f * bus.phaserFeedback[ch];
        for (float& st : bus.allpass[ch]) {
          const float y = a * v + st;
          st = v - a * y;
          v = y;
        }
        bus.phaserFeedback[ch] = v;
        e[ch] = 0.7f * (v + x[ch]);
      }
      break;
    }
    case kFxStop: {  // the read slows from normal speed to a standstill over T
      Capture c = capture();
      c.write(x);
      const double total = u.periodFrames;
      const auto n = static_cast<double>(u.elapsedFrames);
      if (n >= total) {
        e[0] = e[1] = 0;
        break;
      }
      c.read(std::min(maxBack, n * n / (2 * total)), e);
      const auto g = static_cast<float>(std::min(1.0, (1 - n / total) / 0.05));
      e[0] *= g;
      e[1] *= g;
      break;
    }
    default:  // 7, 8, 10, 11: their lines are added after the wet mix
      break;
  }
}

}  // namespace solvane
