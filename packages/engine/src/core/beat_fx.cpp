// The beat-effects stage: routes the channel outputs through the running units into the main
// bus, and the channel cues likewise into the cue bus, each pass with its own state.
#include "core/beat_fx.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "core/avx2_clones.h"
#include "core/echoes.h"
#include "core/fx_press.h"
#include "core/ring.h"
#include "core/soft_clip.h"
#include "core/vectors.h"
#include "core/voice_track.h"

namespace solvane {

// One pass over the bus: its state, lines, channels and the units taking part, in order.
struct BeatFxPass {
  FxBus* bus;
  int index;  // 0 main, 1 cue
  float* out;
  const float* channels[kDecks];
  int order[kFxUnits];
  int count = 0;
};

// What the units share within one piece.
struct BeatFxSpan {
  double beat[kFxUnits];
  float depth[kFxUnits];
  double ramp;  // 3 ms in frames
  float c6000, c150, c5000, c200;
  uint8_t beatMask;
};

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

float onePole(double f, double rate) { return static_cast<float>(1 - std::exp(-kTwoPi * f / rate)); }

bool delayAlive(const DelayRecord& r) {
  return r.bypass || static_cast<double>(r.idle) <= 40 * std::max(1.0, r.delay);
}

bool takesPart(const FxUnit& u, const FxBus& bus, int kind) {
  if (u.active) return true;
  if (const int r = traitsOf(kind).delayRecord; r >= 0) return delayAlive(bus.delays[r]);
  return kind == static_cast<int>(FxKind::kReverb) && static_cast<double>(bus.reverb.idle) <= bus.reverb.tail;
}

void buildOrder(BeatFxPass& p, const FxUnit* units) {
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

// One frame of a delay line (kinds 7, 8, 10): adds the delayed signal to y.
void delayFrame(DelayRecord& r, float* line, int64_t length, int64_t now, const float x[2], float gainIn, float fb,
                bool bypass, const BeatFxSpan& s, float y[2]) {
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


// Moves a unit on by one frame: elapsed beats, the 3 ms wet ramps, the stop. True when it stopped.
bool advance(FxUnit& u, double beat, float wetStep) {
  const bool fading = u.releasing && u.elapsed >= u.stopTime;
  u.elapsed += 1 / beat;
  ++u.elapsedFrames;
  if (!fading) {
    u.wet = std::min(1.0f, u.wet + wetStep);
    return false;
  }
  u.wet -= wetStep;
  if (u.wet > 0) return false;
  u.wet = 0;
  u.active = false;
  return true;
}

}  // namespace

BeatFx::BeatFx(int rate) : rate_(rate), lines_(rate) { setupReverb(); }

double BeatFx::beat(const FxUnit& u, const Voices& voices) const {
  return u.clockDeck >= 0 ? echoBeat(voices, u.clockDeck, rate_) : 0.5 * rate_;
}

void BeatFx::prepare(BeatFxSpan& s, const FxUnit& u, int kind, const Voices& voices, const Inputs& inputs) const {
  s.beat[kind] = beat(u, voices);
  const int deck = u.pressingDeck;
  s.depth[kind] = deck < kDecks ? std::min(1.0f, 2 * inputs.fxAmount[deck]) : 1.0f;
}

void BeatFx::run(BeatFxState& fx, const Voices& voices, const DeckBuffers (&decks)[kDecks], float* main, float* cue,
                 int frames, const Inputs& inputs) {
  FxUnit* units = fx.units;
  for (int k = 0; k < kFxUnits; ++k) {
    if (units[k].starting && !units[k].active) start(fx, k, 0, voices, decks, inputs);
  }
  BeatFxSpan s;
  s.ramp = 0.003 * rate_;
  s.c6000 = onePole(6000, rate_);
  s.c150 = onePole(150, rate_);
  s.c5000 = onePole(5000, rate_);
  s.c200 = onePole(200, rate_);
  s.beatMask = switchedChannels(inputs.beatFxOn);
  for (int k = 0; k < kFxUnits; ++k) prepare(s, units[k], k, voices, inputs);

  BeatFxPass passes[2];
  const int passCount = cue != nullptr ? 2 : 1;
  for (int i = 0; i < passCount; ++i) {
    BeatFxPass& p = passes[i];
    p.index = i;
    p.bus = i == 0 ? &fx.main : &fx.cue;
    p.out = i == 0 ? main : cue;
    for (int d = 0; d < kDecks; ++d) p.channels[d] = i == 0 ? decks[d].out : decks[d].cue;
    buildOrder(p, units);
  }
  if (passes[0].count == 0 && (passCount == 1 || passes[1].count == 0)) {
    plainSum(passes, passCount, frames, s.beatMask);
    return;
  }

  const float wetStep = static_cast<float>(1 / s.ramp);
  for (int i = 0; i < frames; ++i) {
    for (int pi = 0; pi < passCount; ++pi) routeFrame(units, passes[pi], i, s);
    bool reorder = false;
    for (int k = 0; k < kFxUnits; ++k) {
      FxUnit& u = units[k];
      if (!u.active || !advance(u, s.beat[k], wetStep)) continue;
      reorder = true;
      if (u.starting) {
        // Pressed again during its fade-out: it starts afresh.
        if (const int r = traitsOf(k).delayRecord; r >= 0) fx.main.delays[r].bypass = fx.cue.delays[r].bypass = false;
        if (i + 1 < frames) {  // otherwise the next piece starts it at its first frame
          start(fx, k, i + 1, voices, decks, inputs);
          prepare(s, u, k, voices, inputs);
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

void BeatFx::plainSum(BeatFxPass* passes, int passCount, int frames, uint8_t beatMask) {
  // Nothing runs: the plain sum, and the history the capture units will read when they start.
  const int64_t length = lines_.frames;
  float weight[kDecks];
  for (int d = 0; d < kDecks; ++d) weight[d] = ((beatMask >> d) & 1) != 0 ? 1.0f : 0.0f;
  for (int i = 0; i < passCount; ++i) {
    BeatFxPass& p = passes[i];
    float* history = lines_.history[i].get();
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
}

void BeatFx::routeFrame(FxUnit* units, BeatFxPass& p, int i, const BeatFxSpan& s) {
  const int64_t length = lines_.frames;
  FxBus& bus = *p.bus;
  const int64_t now = bus.frame;
  // Four route slots hold the four channels' frames; a unit takes the slots of its channels
  // and gives its output to the lowest of them, where the decks it took are routed from then on.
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
  float* h = ringAt(lines_.history[p.index].get(), length, now);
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
      effectSignal(u, k, p.index, bus, s.beat[k], x, e);
      const float mix = u.wet * s.depth[k];
      y[0] = x[0] + (e[0] - x[0]) * mix;
      y[1] = x[1] + (e[1] - x[1]) * mix;
    } else if (u.channels != 0) {
      target = route[std::countr_zero(u.channels)];
    }

    if (const int r = traitsOf(k).delayRecord; r >= 0) {
      DelayRecord& rec = bus.delays[r];
      float gainIn = 0, fb = rec.feedback;
      bool bypass = false;
      const float level = u.wet * s.depth[k];
      if (k == static_cast<int>(FxKind::kLoop)) {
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
      delayFrame(rec, lines_.delay[p.index][r].get(), length, now, x, gainIn, fb, bypass, s, y);
    } else if (k == static_cast<int>(FxKind::kReverb)) {
      reverb(bus, lines_.reverb[p.index].get(), u.active ? u.wet * s.depth[k] : 0.0f, x, y, s.c5000, s.c200);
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
  for (int k = 0; k < kFxUnits; ++k) {
    const int r = traitsOf(k).delayRecord;
    if (r >= 0 && ((tookPart >> k) & 1) == 0) addIdle(bus.delays[r].idle, 1);
  }
  if (((tookPart >> static_cast<int>(FxKind::kReverb)) & 1) == 0) addIdle(bus.reverb.idle, 1);
  bus.frame = now + 1;
}

void BeatFx::start(BeatFxState& fx, int kind, int frame, const Voices& voices, const DeckBuffers (&decks)[kDecks],
                   const Inputs& inputs) {
  FxUnit& u = fx.units[kind];
  const FxTraits& traits = traitsOf(kind);
  if (!u.channelsFixed) u.channels = u.heldChannels = switchedChannels(inputs.beatFxOn);
  u.channels &= 0xf;
  u.heldChannels &= 0xf;

  // Timed by the first of its decks with a grid that is moving, else the first with a grid.
  u.clockDeck = -1;
  for (int d = 0; d < kDecks && u.clockDeck < 0; ++d) {
    if ((u.channels >> d & 1) && hasGrid(voices[d]) && voices[d].moving()) u.clockDeck = d;
  }
  for (int d = 0; d < kDecks && u.clockDeck < 0; ++d) {
    if ((u.channels >> d & 1) && hasGrid(voices[d])) u.clockDeck = d;
  }
  const double b = beat(u, voices);

  double length = u.ownBeats > 0 ? u.ownBeats : inputs.beatFxBeats;
  while (traits.span * length * b > 8.0 * rate_ && length > 1.0 / 64) length /= 2;

  double offset = 0;
  if (u.clockDeck >= 0) {
    offset = std::fmod(beatsAt(voices[u.clockDeck], decks[u.clockDeck].positions[frame]), length);
    if (offset < 0) offset += length;
  }
  u.firstBoundary = (length - offset) * b;

  u.releasing = u.stopRequested;  // released before it started: plays one beat
  u.active = true;
  u.starting = u.stopRequested = u.channelsFixed = false;
  u.wet = 0;
  u.elapsed = 0;
  u.stopTime = 1;
  u.elapsedFrames = 0;
  u.period = length;
  u.offset = offset;
  u.periodFrames = std::max(1.0, traits.period * length * b);

  for (FxBus* bus : {&fx.main, &fx.cue}) {
    if (kind == static_cast<int>(FxKind::kModDelay)) {
      for (auto& f : bus->mod) f[0] = f[1] = 0;
      bus->modWrite = 0;
    } else if (kind == static_cast<int>(FxKind::kPhaser)) {
      for (auto& ch : bus->allpass) std::fill(std::begin(ch), std::end(ch), 0.0f);
      bus->phaserFeedback[0] = bus->phaserFeedback[1] = 0;
    } else if (traits.delayRecord >= 0) {
      DelayRecord& rec = bus->delays[traits.delayRecord];
      if (static_cast<double>(rec.idle) > 40 * std::max(1.0, rec.delay)) {
        rec.start = bus->frame;  // forget the line
        rec.idle = kLongIdle;
      }
      // Within 8 s, as every capture read: a longer delay would read the 12 s line where it wrapped.
      rec.delay = std::clamp(b * length, 1.0, 8.0 * rate_);
      rec.feedback = kind == static_cast<int>(FxKind::kSingle) ? 0.0f : 0.6f;
      rec.gain = kind == static_cast<int>(FxKind::kEcho) ? 0.8f : 0.9f;
    } else if (kind == static_cast<int>(FxKind::kReverb)) {
      ReverbState& rv = bus->reverb;
      rv.decay = std::min(6.0 * rate_, std::max(0.5 * rate_, 8 * length * b));
      for (int k = 0; k < 8; ++k) rv.gains[k] = static_cast<float>(std::pow(10.0, -3.0 * reverbDelays_[k] / rv.decay));
    }
  }
}

}  // namespace solvane
