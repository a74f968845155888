#include "tape/start_snapshot.h"

#include <cmath>
#include <memory>

#include "core/echoes.h"
#include "core/engine_rate.h"
#include "core/fx_kind.h"
#include "tape/array_values.h"
#include "tape/float_widening.h"

namespace solvane {

namespace {

// The array is written and read by one walk over the members (visit, below) with one of two
// visitors. Each visitor call is one member in one encoding: d a double as is, f a float
// widened, i an integer, s a signed byte, b a flag.

class Writer {
 public:
  static constexpr bool kReading = false;
  explicit Writer(std::vector<double>& out) : out_(out) {}
  void d(double x) { out_.push_back(x); }
  void f(float x) { out_.push_back(widenFloat(x)); }
  template <class T>
  void i(T x) {
    out_.push_back(static_cast<double>(x));
  }
  void s(int8_t x) { out_.push_back(x); }
  void b(bool x) { out_.push_back(x ? 1.0 : 0.0); }
  // A place the format keeps for a value this engine holds elsewhere or not at all.
  void placeD(double x) { d(x); }
  void placeF(float x) { f(x); }

 private:
  std::vector<double>& out_;
};

class Reader {
 public:
  static constexpr bool kReading = true;
  Reader(const double* values, size_t count) : values_(values), count_(count) {}
  void d(double& x) { x = next(); }
  void f(float& x) { x = saturatedFloat(next()); }
  template <class T>
  void i(T& x) {
    x = saturated<T>(next());
  }
  void s(int8_t& x) { x = saturated<int8_t>(next()); }
  void b(bool& x) { x = next() != 0; }
  void placeD(double) { next(); }
  void placeF(float) { next(); }

  // Every value was there and finite, and none is left over.
  bool complete() const { return !bad_ && at_ == count_; }

 private:
  // A value that is not finite, or one past the end, reads as 0 and spoils the read.
  double next() {
    if (at_ >= count_) {
      bad_ = true;
      return 0;
    }
    const double v = values_[at_++];
    if (std::isfinite(v)) return v;
    bad_ = true;
    return 0;
  }

  const double* values_;
  size_t count_;
  size_t at_ = 0;
  bool bad_ = false;
};

// Members of type M, const when writing.
template <class V, class M>
using Of = std::conditional_t<V::kReading, M, const M>;

// One second-order section: its coefficients, then its states (first state left and right,
// second state left and right).
template <class V>
void section(V& v, Of<V, Biquad>& f, Of<V, BiquadState> (&st)[2]) {
  v.d(f.b0);
  v.d(f.b1);
  v.d(f.b2);
  v.d(f.a1);
  v.d(f.a2);
  v.d(st[0].s1);
  v.d(st[1].s1);
  v.d(st[0].s2);
  v.d(st[1].s2);
}

// A section whose coefficients the engine holds for every echo: written, never read back.
template <class V>
void fixedSection(V& v, const Biquad& f, Of<V, BiquadState> (&st)[2]) {
  for (double c : {f.b0, f.b1, f.b2, f.a1, f.a2}) v.placeD(c);
  v.d(st[0].s1);
  v.d(st[1].s1);
  v.d(st[0].s2);
  v.d(st[1].s2);
}

// A deck or unit that may be none: -1 in the array, kNoDeck in the member.
template <class V>
void orNone(V& v, Of<V, uint8_t>& x) {
  if constexpr (V::kReading) {
    int8_t value = 0;
    v.s(value);
    x = value == -1 ? kNoDeck : static_cast<uint8_t>(value);
  } else {
    v.s(x == kNoDeck ? int8_t{-1} : static_cast<int8_t>(x));
  }
}

template <class V>
void voice(V& v, Of<V, Voice>& x) {
  v.d(x.position);
  v.b(x.playing);
  v.b(x.cueHeld);
  v.b(x.hotCueHeld);
  v.i(x.heldHotCue);
  v.d(x.cuePoint);
  for (auto& h : x.hotCues) v.d(h);
  v.b(x.hand);
  v.d(x.handLast);
  v.d(x.handSpeed);  // the deck's speed when the hand took hold, smoothed since
  v.b(x.handDrive);
  v.d(x.segmentStart.time);
  v.d(x.segmentStart.position);
  for (auto& p : x.handPoints) {
    v.d(p.time);
    v.d(p.position);
  }
  v.i(x.handHead);
  v.i(x.handCount);
  v.d(x.lastPoint.time);
  v.d(x.lastPoint.position);
  v.d(x.lastEvent);
  v.d(x.interval);
  v.i(x.regular);
  v.d(x.handVelocity);
  v.b(x.releasing);
  v.d(x.releaseAt);
  v.d(x.speed);
  v.b(x.coasting);
  v.d(x.nudge);
  v.f(x.lastOut[0]);
  v.f(x.lastOut[1]);
  v.b(x.syncOn);
  v.i(x.syncOrder);
  v.f(x.tempo);
  v.d(x.bend);
  v.b(x.rateHeld);
  v.d(x.heldRate);
  v.d(x.bendShown);
  v.d(x.syncRate);
  v.i(x.lead);
  v.b(x.leader);
  // The time-stretch stream's bookkeeping; its buffers stay out.
  auto& sh = x.shift;
  v.i(sh.lowCount);
  v.i(sh.outputCount);
  v.i(sh.furthest);
  v.d(sh.highLast);
  v.d(sh.lowLast);
  v.i(sh.writeIndex);
  v.i(sh.highCountdown);
  v.i(sh.lowCountdown);
  v.i(sh.lowSub);
  v.i(sh.lowFrameIndex);
  v.i(sh.highFrameIndex);
  v.i(sh.markerIndex);
  v.b(x.streamOn);
  v.b(x.streamRestart);
  v.f(x.streamGain);
  v.d(x.streamAt);
  v.f(sh.highStrength);
  v.f(sh.lowStrength);
  v.i(x.endCount);
  v.i(x.loopBeats);
  v.d(x.loopStart);
  v.d(x.loopEnd);
  v.b(x.loopManual);
  v.d(x.loopIn);
  v.i(x.pendingBeats);
  v.d(x.pendingStart);
  v.d(x.pendingBeat);
  v.d(x.travelled);
  v.d(x.blockEnd);
  v.i(x.edgeMode);
  v.d(x.edgeRest);
  v.i(x.savedBeats);
  v.d(x.savedStart);
  v.d(x.savedEnd);
  v.b(x.savedManual);
  auto& st = x.strip;
  for (int k = 0; k < Isolator::kSections; ++k) section(v, st.isolator.sections[k], st.isolatorState[k]);
  v.f(st.isolator.low);
  v.f(st.isolator.mid);
  v.f(st.isolator.high);
  v.b(st.isolator.ready);
  section(v, st.filter, st.filterState);
  v.f(st.lastFilter);
  v.f(st.fader);
  v.f(st.trim);
  v.f(st.cue);
  v.b(st.quiet);
  for (auto& g : x.stemGains) v.f(g);  // the stem-mix weight, then stems 0-7
}

template <class V>
void echo(V& v, Of<V, Echo>& e) {
  v.i(e.write);
  v.i(e.start);
  v.d(e.delay);
  v.d(e.previous);
  // Progress is a double here; the format keeps it as a float.
  if constexpr (V::kReading) {
    float progress = 0;
    v.f(progress);
    e.progress = progress;
  } else {
    v.f(static_cast<float>(e.progress));
  }
  v.f(e.input);
  v.placeF(0);  // the amount: each block passes it in, no echo keeps it
  v.f(e.wet);
  v.f(e.feedback);
  v.f(e.cue);
  fixedSection(v, Echoes::feedbackLowPass(kEngineRate), e.low);
  fixedSection(v, Echoes::feedbackHighPass(kEngineRate), e.high);
  v.i(e.idle);
}

template <class V>
void inputs(V& v, Of<V, Inputs>& in) {
  for (auto& deck : in.deck) {
    for (auto* slot : {&deck.unused, &deck.fader, &deck.high, &deck.mid, &deck.low, &deck.filter, &deck.tempo,
                       &deck.sync, &deck.cue, &deck.trim}) {
      v.f(*slot);
    }
  }
  v.f(in.crossfader);
  v.f(in.master);
  for (auto& k : in.key) v.f(k);
  for (auto& m : in.stems) v.i(m);
  for (auto& m : in.lentStems) v.i(m);
  for (auto& deck : in.stemVolume) {
    for (auto& g : deck) v.f(g);
  }
  for (auto& deck : in.lentStemVolume) {
    for (auto& g : deck) v.f(g);
  }
  for (auto* group : {&in.fxOn, &in.fxBeats, &in.fxAmount, &in.fxKind, &in.side}) {
    for (auto& x : *group) v.f(x);
  }
  v.f(in.beatFxBeats);
  for (auto& x : in.beatFxOn) v.f(x);
}

template <class V>
void unit(V& v, Of<V, FxUnit>& u) {
  v.b(u.active);
  v.b(u.starting);
  v.b(u.stopRequested);
  v.b(u.channelsFixed);
  v.b(u.releasing);
  v.i(u.channels);
  v.i(u.pressing);
  v.b(u.beatPressHeld);
  v.i(u.heldChannels);
  orNone(v, u.pressingDeck);
  v.d(u.ownBeats);
  v.f(u.wet);
  v.i(u.clockDeck);
  v.d(u.elapsed);
  v.d(u.stopTime);
  v.d(u.period);
  v.d(u.offset);
  v.d(u.periodFrames);
  v.d(u.firstBoundary);
  v.i(u.elapsedFrames);
}

template <class V>
void pass(V& v, Of<V, FxBus>& bus) {
  for (auto& r : bus.delays) {  // kinds 7, 8 and 10
    v.i(r.start);
    v.d(r.delay);
    v.f(r.feedback);
    v.f(r.gain);
    v.b(r.bypass);
    v.f(r.low[0]);
    v.f(r.low[1]);
    v.f(r.high[0]);
    v.f(r.high[1]);
    v.i(r.idle);
  }
  v.i(bus.frame);
  v.i(bus.captureFrom);
  v.i(bus.modWrite);
  for (auto& channel : bus.allpass) {
    for (auto& stage : channel) v.f(stage);
  }
  v.f(bus.phaserFeedback[0]);
  v.f(bus.phaserFeedback[1]);
  v.i(bus.reverb.idle);
  v.i(bus.reverb.start);
  v.d(bus.reverb.decay);
  v.d(bus.reverb.tail);
  for (auto& g : bus.reverb.gains) v.f(g);
}

template <class V>
void pressClock(V& v, Of<V, PressClock>& clock) {
  if constexpr (V::kReading) {
    double base = 0;
    bool has = false;
    long long frames = 0;
    v.d(base);
    v.b(has);
    v.i(frames);
    clock.restore(base, has, frames);
  } else {
    v.d(clock.base());
    v.b(clock.hasBase());
    v.i(clock.framesSinceApply());
  }
}

template <class V>
void visit(V& v, Of<V, State>& s) {
  for (auto& x : s.voices) voice(v, x);
  for (auto& e : s.echoes) echo(v, e);
  for (auto& held : s.fx.heldUnit) orNone(v, held);
  inputs(v, s.inputs);
  inputs(v, s.taken);
  for (auto& u : s.fx.units) unit(v, u);
  pass(v, s.fx.main);
  pass(v, s.fx.cue);
  v.f(s.masterGain);
  v.i(s.syncCounter);
  pressClock(v, s.press);
  v.i(s.clock);
  v.d(s.latency);
}

bool deckOrNone(uint8_t x, int highest) { return x == kNoDeck || x <= highest; }

// The ranges a read state must keep: indices into the engine's rings and decks among them.
bool inRange(const State& s) {
  for (const Voice& v : s.voices) {
    const ShiftState& sh = v.shift;
    const bool ok = v.position >= 0 && static_cast<uint32_t>(v.handHead) <= 63 &&
                    static_cast<uint32_t>(v.handCount) <= 64 && v.heldHotCue >= -1 && v.heldHotCue <= 7 &&
                    v.lead >= -1 && v.lead <= 3 && v.loopBeats >= 0 && static_cast<uint32_t>(v.edgeMode) <= 2 &&
                    static_cast<uint32_t>(sh.writeIndex) <= ShiftState::kRing - 1 &&
                    static_cast<uint32_t>(sh.lowSub) <= 7 &&
                    static_cast<uint32_t>(sh.lowFrameIndex) <= ShiftState::kRecords - 1 &&
                    static_cast<uint32_t>(sh.highFrameIndex) <= ShiftState::kRecords - 1 &&
                    static_cast<uint32_t>(sh.markerIndex) <= ShiftState::kMarkers - 1;
    if (!ok) return false;
  }
  for (const Echo& e : s.echoes) {
    if (e.write < 0 || e.start < 0 || e.start > e.write || e.delay < 0 || e.progress < 0 || e.progress > 1) {
      return false;
    }
  }
  for (const FxUnit& u : s.fx.units) {
    if (u.clockDeck < -1 || u.clockDeck > 3 || !deckOrNone(u.pressingDeck, 3)) return false;
  }
  for (const FxBus* bus : {&s.fx.main, &s.fx.cue}) {
    if (static_cast<uint32_t>(bus->modWrite) > FxBus::kModFrames - 1 || bus->frame < 0) return false;
  }
  for (uint8_t held : s.fx.heldUnit) {
    if (!deckOrNone(held, kFxUnits - 1)) return false;
  }
  return true;
}

}  // namespace

std::vector<double> tapeStart(const State& state) {
  std::vector<double> values;
  values.reserve(2400);
  Writer w(values);
  w.d(kStartVersion);
  visit(w, state);
  return values;
}

bool tapeStart(const double* values, size_t count, State& state) {
  if (values == nullptr || count == 0 || values[0] != kStartVersion) return false;
  // Whole copies, so that what the array does not carry (the stretch buffers among it) stays
  // as the target had it.
  auto work = std::make_unique<State>(state);
  Reader r(values + 1, count - 1);
  visit(r, *work);
  if (!r.complete() || !inRange(*work)) return false;
  for (Voice& v : work->voices) v.streamOn = false;  // streams prime afresh after a restore
  state = *work;
  return true;
}

}  // namespace solvane
