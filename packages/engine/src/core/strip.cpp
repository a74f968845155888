// Channel strip: isolator equaliser, one-knob filter, trim, channel fader with the crossfader,
// and the cue send. Audio thread only: nothing here allocates, locks or waits.
#include <cmath>
#include <numbers>

#include "core/avx2_clones.h"
#include "core/engine.h"
#include "core/vectors.h"

namespace solvane {

namespace {
// Order of the isolator's sections.
enum IsolatorSection : int {
  kLow250A,
  kLow250B,
  kHigh250A,
  kHigh250B,
  kLow2500A,
  kLow2500B,
  kHigh2500A,
  kHigh2500B,
  kAllPass2500,
};
constexpr double kButterworthQ = 0.7071067811865476;
constexpr double kFilterQ = 0.8;
constexpr double kFilterOff = 0.02;    // |filter| below this passes the signal unchanged
constexpr double kFilterStep = 1e-4;   // smaller moves keep the coefficients
constexpr double kRungOut = 1e-10;     // filter states below this count as silence
constexpr double kTrimSeconds = 0.03;  // trim time constant

// One biquad section running both channels, its state held in locals for a piece.
struct Lane {
  Pair b0, b1, b2, a1, a2, s1, s2;

  SOLVANE_VECTOR_INLINE static Lane load(const Biquad& c, const BiquadState st[2]) {
    Lane l;
    l.b0 = Pair{c.b0, c.b0};
    l.b1 = Pair{c.b1, c.b1};
    l.b2 = Pair{c.b2, c.b2};
    l.a1 = Pair{c.a1, c.a1};
    l.a2 = Pair{c.a2, c.a2};
    l.s1 = Pair{st[0].s1, st[1].s1};
    l.s2 = Pair{st[0].s2, st[1].s2};
    return l;
  }
  SOLVANE_VECTOR_INLINE void store(BiquadState st[2]) const {
    st[0] = {s1[0], s2[0]};
    st[1] = {s1[1], s2[1]};
  }
  SOLVANE_VECTOR_INLINE Pair operator()(Pair x) {
    const Pair y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    return y;
  }
};

// Two sections side by side, each on both channels: lanes are section 0 left, right, then
// section 1 left, right. The isolator's sections form four stages of at most two sections each,
// so a piece needs four of these and one Lane per frame instead of nine Lanes.
struct Lanes {
  Quad b0, b1, b2, a1, a2, s1, s2;

  SOLVANE_VECTOR_INLINE static Lanes load(const Biquad& c, const BiquadState cs[2], const Biquad& d, const BiquadState ds[2]) {
    Lanes l;
    l.b0 = Quad{c.b0, c.b0, d.b0, d.b0};
    l.b1 = Quad{c.b1, c.b1, d.b1, d.b1};
    l.b2 = Quad{c.b2, c.b2, d.b2, d.b2};
    l.a1 = Quad{c.a1, c.a1, d.a1, d.a1};
    l.a2 = Quad{c.a2, c.a2, d.a2, d.a2};
    l.s1 = Quad{cs[0].s1, cs[1].s1, ds[0].s1, ds[1].s1};
    l.s2 = Quad{cs[0].s2, cs[1].s2, ds[0].s2, ds[1].s2};
    return l;
  }
  SOLVANE_VECTOR_INLINE void store(BiquadState cs[2], BiquadState ds[2]) const {
    cs[0] = {s1[0], s2[0]};
    cs[1] = {s1[1], s2[1]};
    ds[0] = {s1[2], s2[2]};
    ds[1] = {s1[3], s2[3]};
  }
  SOLVANE_VECTOR_INLINE Quad operator()(Quad x) {
    const Quad y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    return y;
  }
};

SOLVANE_VECTOR_INLINE Quad twice(Pair p) { return Quad{p[0], p[1], p[0], p[1]}; }
SOLVANE_VECTOR_INLINE Pair first(Quad q) { return Pair{q[0], q[1]}; }
SOLVANE_VECTOR_INLINE Pair second(Quad q) { return Pair{q[2], q[3]}; }
SOLVANE_VECTOR_INLINE Pair both(double x) { return Pair{x, x}; }

// Gains moving linearly across the piece, four at a time, at fraction phi of it: the low, mid
// and high bands and the channel.
struct Ramps {
  Quad from, by;
  SOLVANE_VECTOR_INLINE Ramps(Quad current, Quad target) : from(current), by(target - current) {}
  SOLVANE_VECTOR_INLINE Quad at(double phi) const { return from + by * phi; }
};
constexpr int kLowGain = 0, kMidGain = 1, kHighGain = 2, kChannelGain = 3;

// A gain moving linearly across the piece, at fraction phi of it.
struct Ramp {
  double from, by;
  Ramp(double current, double target) : from(current), by(target - current) {}
  double at(double phi) const { return from + by * phi; }
};

// Adds a stereo frame, rounded to floats, into an interleaved buffer.
SOLVANE_VECTOR_INLINE void addFrame(float* to, Pair x) { storeFrames(to, loadFrames<FloatPair>(to) + __builtin_convertvector(x, FloatPair)); }

// Equaliser knob (-1 ... 1) to gain: up to +6 dB, down to -12 dB at -0.6, then linear to 0.
double bandGain(double knob) {
  if (knob >= 0) return std::pow(10.0, 6 * knob / 20);
  const double raised = knob + 1;
  if (raised >= 0.4) return std::pow(10.0, (1 - raised) * (-12 / 0.6) / 20);
  return raised * 0.25118864 / 0.4;
}

// The gains a piece moves to, computed once per piece.
struct Targets {
  double low, mid, high;
  double channel, cue;
  double trim, trimCoef;
};

// Filters one piece and adds it into the buffers; moves the strip's trim, returns the sum of v².
// Without kFiltered the filter biquad is left out: only for a pass-through filter at rest,
// which would give its input back exactly.
template <bool kFiltered>
SOLVANE_AVX2_CLONES double filterPiece(Strip& s, const Targets& t, const float* in, int frames, float* cue,
                                       float* send, float* out) {
  const Biquad* c = s.isolator.sections;
  auto* st = s.isolatorState;
  Lanes split250 = Lanes::load(c[kLow250A], st[kLow250A], c[kHigh250A], st[kHigh250A]);
  Lanes steep250 = Lanes::load(c[kLow250B], st[kLow250B], c[kHigh250B], st[kHigh250B]);
  Lanes split2500 = Lanes::load(c[kLow2500A], st[kLow2500A], c[kHigh2500A], st[kHigh2500A]);
  Lanes steep2500 = Lanes::load(c[kLow2500B], st[kLow2500B], c[kHigh2500B], st[kHigh2500B]);
  Lane allPass = Lane::load(c[kAllPass2500], st[kAllPass2500]);
  Lane filter = Lane::load(s.filter, s.filterState);
  const Ramps gains(Quad{s.isolator.low, s.isolator.mid, s.isolator.high, s.fader},
                    Quad{t.low, t.mid, t.high, t.channel});
  const Ramp cueGain(s.cue, t.cue);
  double trim = s.trim;
  Pair level = {0, 0};
  const double step = 1.0 / frames;
  // A cue send closed for the whole piece adds nothing.
  const bool toCue = cue != nullptr && (s.cue != 0 || t.cue != 0);
  for (int i = 0; i < frames; ++i) {
    const double phi = i * step;
    const Quad g = gains.at(phi);
    const Pair x = __builtin_convertvector(loadFrames<FloatPair>(in + 2 * i), Pair);
    const Quad at250 = steep250(split250(twice(x)));  // low 250, rest above 250
    const Pair lowBand = allPass(first(at250));
    const Quad at2500 = steep2500(split2500(twice(second(at250))));  // mid, high
    const Quad upper = at2500 * Quad{g[kMidGain], g[kMidGain], g[kHighGain], g[kHighGain]};
    const Pair mixed = lowBand * both(g[kLowGain]) + first(upper) + second(upper);
    const Pair y = kFiltered ? filter(mixed) : mixed;
    trim += (t.trim - trim) * t.trimCoef;
    const Pair v = y * trim;
    level += v * v;
    const Pair main = v * g[kChannelGain];
    addFrame(out + 2 * i, main);
    addFrame(send + 2 * i, main);
    if (toCue) addFrame(cue + 2 * i, v * cueGain.at(phi));
  }
  split250.store(st[kLow250A], st[kHigh250A]);
  steep250.store(st[kLow250B], st[kHigh250B]);
  split2500.store(st[kLow2500A], st[kHigh2500A]);
  steep2500.store(st[kLow2500B], st[kHigh2500B]);
  allPass.store(st[kAllPass2500]);
  filter.store(s.filterState);
  s.trim = static_cast<float>(trim);
  return level[0] + level[1];
}

bool atRest(const BiquadState& st) { return st.s1 == 0 && st.s2 == 0; }

bool passesThrough(const Strip& s) {
  const Biquad& f = s.filter;
  return f.b0 == 1 && f.b1 == 0 && f.b2 == 0 && f.a1 == 0 && f.a2 == 0 && atRest(s.filterState[0]) &&
         atRest(s.filterState[1]);
}

bool rungOut(const BiquadState& st) { return std::fabs(st.s1) < kRungOut && std::fabs(st.s2) < kRungOut; }

// After silence: once every filter state has decayed to nothing, zero them and mark the strip
// quiet so later silent pieces skip the filters.
void settleQuiet(Strip& s) {
  for (const auto& section : s.isolatorState) {
    for (const BiquadState& st : section) {
      if (!rungOut(st)) return;
    }
  }
  for (const BiquadState& st : s.filterState) {
    if (!rungOut(st)) return;
  }
  for (auto& section : s.isolatorState) section[0] = section[1] = {};
  s.filterState[0] = s.filterState[1] = {};
  s.quiet = true;
}
}  // namespace

void Isolator::setup(double rate) {
  const Biquad low250 = Biquad::lowPass(250, kButterworthQ, rate);
  const Biquad high250 = Biquad::highPass(250, kButterworthQ, rate);
  const Biquad low2500 = Biquad::lowPass(2500, kButterworthQ, rate);
  const Biquad high2500 = Biquad::highPass(2500, kButterworthQ, rate);
  sections[kLow250A] = sections[kLow250B] = low250;
  sections[kHigh250A] = sections[kHigh250B] = high250;
  sections[kLow2500A] = sections[kLow2500B] = low2500;
  sections[kHigh2500A] = sections[kHigh2500B] = high2500;
  sections[kAllPass2500] = Biquad::allPass(2500, kButterworthQ, rate);
  ready = true;
}

void Engine::updateFilter(Strip& s, float value) {
  if (!s.isolator.ready) s.isolator.setup(rate_);
  const double v = value, last = s.lastFilter;
  if (std::fabs(v - last) <= kFilterStep) return;
  const bool reset = std::fabs(last) < kFilterOff || last > 1.5 || (v < 0) != (last < 0);
  if (std::fabs(v) < kFilterOff) {
    s.filter = Biquad{};
  } else if (v < 0) {
    s.filter = Biquad::lowPass(20000 * std::pow(0.0075, -v), kFilterQ, rate_);  // 150 Hz at -1
  } else {
    s.filter = Biquad::highPass(20 * std::pow(200.0, v), kFilterQ, rate_);  // 4000 Hz at 1
  }
  s.lastFilter = value;
  if (reset) s.filterState[0] = s.filterState[1] = {};
}

void Engine::runStrip(Strip& s, const float* in, int frames, int deck, const float* slots, float* cue, float* send,
                      float* out, bool silent) {
  updateFilter(s, slots[5]);
  const double fader = static_cast<double>(slots[1]) * slots[1];
  // The crossfader only ever attenuates the side it moves away from.
  const double away = -static_cast<double>(state_.inputs.side[deck]) * state_.inputs.crossfader;
  Targets t;
  t.channel = away <= 0 ? fader : fader * std::cos(away * std::numbers::pi / 2);
  t.cue = slots[8] >= 0.5f ? fader : 0;
  t.low = bandGain(slots[4]);
  t.mid = bandGain(slots[3]);
  t.high = bandGain(slots[2]);
  t.trim = std::pow(10.0, slots[9] / 20.0);
  t.trimCoef = 1 - std::exp(-1 / (kTrimSeconds * rate_));

  if (silent && s.quiet) {
    // Zero in, zero states: the output would be zero, so only the gains move.
    s.trim = static_cast<float>(t.trim + (s.trim - t.trim) * std::pow(1 - t.trimCoef, frames));
  } else if (frames > 0) {
    s.quiet = false;
    levelSums_[deck] += passesThrough(s) ? filterPiece<false>(s, t, in, frames, cue, send, out)
                                         : filterPiece<true>(s, t, in, frames, cue, send, out);
    if (silent) settleQuiet(s);
  }
  s.isolator.low = static_cast<float>(t.low);
  s.isolator.mid = static_cast<float>(t.mid);
  s.isolator.high = static_cast<float>(t.high);
  s.fader = static_cast<float>(t.channel);
  s.cue = static_cast<float>(t.cue);
}

}  // namespace solvane
