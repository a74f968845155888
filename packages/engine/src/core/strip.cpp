// Channel strip: isolator equaliser, one-knob filter, trim, channel fader with the crossfader,
// and the cue send. Audio thread only: nothing here allocates, locks or waits.
#include "core/strip.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/avx2_clones.h"
#include "core/biquad_lanes.h"
#include "core/render_buffers.h"
#include "core/vectors.h"
#include "core/voice.h"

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

// One strip's piece: where it reads and adds, and the level it adds up.
struct StripJob {
  Strip* strip;
  Targets targets;
  const float* in;
  float* cue;
  float* send;
  float* out;
  bool silent;
  double level = 0;  // sum of v² over the piece

  // A cue send closed for the whole piece adds nothing.
  bool toCue() const { return cue != nullptr && (strip->cue != 0 || targets.cue != 0); }
};

// A gain of every strip moving linearly across the piece, at fraction phi of it; both lanes of
// a strip carry its value.
template <class Frame>
struct Ramp {
  Frame from, by;
  SOLVANE_VECTOR_INLINE void set(int strip, double current, double target) {
    for (int lane = 2 * strip; lane < 2 * strip + 2; ++lane) {
      from[lane] = current;
      by[lane] = target - current;
    }
  }
  SOLVANE_VECTOR_INLINE Frame at(double phi) const { return from + by * phi; }
};

// Adds a stereo frame, rounded to floats, into an interleaved buffer.
SOLVANE_VECTOR_INLINE void addFrame(float* to, Pair x) {
  storeFrames(to, loadFrames<FloatPair>(to) + __builtin_convertvector(x, FloatPair));
}

// Every filter of kStrips strips, held in locals for a piece.
template <int kStrips>
struct Filters {
  using Frame = typename Width<kStrips>::Frame;
  using Split = typename Width<kStrips>::Split;
  Section<Split> split250, steep250, split2500, steep2500;  // low and high pass side by side
  Section<Frame> allPass, filter;

  SOLVANE_VECTOR_INLINE explicit Filters(StripJob* const* jobs) {
    visit(jobs, [](auto& section, const auto& c, const auto& st) { section = section.load(c, st); });
  }
  SOLVANE_VECTOR_INLINE void store(StripJob* const* jobs) {
    visit(jobs, [](auto& section, const auto&, const auto& st) { section.store(st); });
  }

 private:
  // Calls f(section, coefficients, states) for every section, with the strips' slots in lane order.
  template <class F>
  SOLVANE_VECTOR_INLINE void visit(StripJob* const* jobs, F f) {
    auto wide = [&](Section<Split>& section, int first, int second) {
      const Biquad* c[2 * kStrips];
      BiquadState* st[2 * kStrips];
      for (int k = 0; k < kStrips; ++k) {
        Strip& s = *jobs[k]->strip;
        c[k] = &s.isolator.sections[first];
        st[k] = s.isolatorState[first];
        c[kStrips + k] = &s.isolator.sections[second];
        st[kStrips + k] = s.isolatorState[second];
      }
      f(section, c, st);
    };
    wide(split250, kLow250A, kHigh250A);
    wide(steep250, kLow250B, kHigh250B);
    wide(split2500, kLow2500A, kHigh2500A);
    wide(steep2500, kLow2500B, kHigh2500B);
    const Biquad* c[kStrips];
    BiquadState* st[kStrips];
    for (int k = 0; k < kStrips; ++k) {
      c[k] = &jobs[k]->strip->isolator.sections[kAllPass2500];
      st[k] = jobs[k]->strip->isolatorState[kAllPass2500];
    }
    f(allPass, c, st);
    for (int k = 0; k < kStrips; ++k) {
      c[k] = &jobs[k]->strip->filter;
      st[k] = jobs[k]->strip->filterState;
    }
    f(filter, c, st);
  }
};

// Filters one piece of kStrips strips and adds it into their buffers; moves each strip's trim
// and adds up its level. Without kFiltered the filter biquad is left out: only for pass-through
// filters at rest, which would give their input back exactly.
template <int kStrips, bool kFiltered>
SOLVANE_AVX2_CLONES void filterPieces(StripJob* const* jobs, int frames) {
  using Frame = typename Width<kStrips>::Frame;
  using Split = typename Width<kStrips>::Split;
  Filters<kStrips> f(jobs);
  Ramp<Frame> low, mid, high, channel, cueGain;
  Frame trim, trimTarget, trimCoef, level = {};
  bool toCue[kStrips];
  bool anyCue = false;
  for (int k = 0; k < kStrips; ++k) {
    const Strip& s = *jobs[k]->strip;
    const Targets& t = jobs[k]->targets;
    low.set(k, s.isolator.low, t.low);
    mid.set(k, s.isolator.mid, t.mid);
    high.set(k, s.isolator.high, t.high);
    channel.set(k, s.fader, t.channel);
    cueGain.set(k, s.cue, t.cue);
    for (int lane = 2 * k; lane < 2 * k + 2; ++lane) {
      trim[lane] = s.trim;
      trimTarget[lane] = t.trim;
      trimCoef[lane] = t.trimCoef;
    }
    toCue[k] = jobs[k]->toCue();
    anyCue = anyCue || toCue[k];
  }
  const float* in[kStrips];
  float *out[kStrips], *send[kStrips], *cue[kStrips];
  for (int k = 0; k < kStrips; ++k) {
    in[k] = jobs[k]->in;
    out[k] = jobs[k]->out;
    send[k] = jobs[k]->send;
    cue[k] = jobs[k]->cue;
  }
  const double step = 1.0 / frames;
  for (int i = 0; i < frames; ++i) {
    const double phi = i * step;
    Pair input[kStrips];
    for (int k = 0; k < kStrips; ++k) input[k] = __builtin_convertvector(loadFrames<FloatPair>(in[k] + 2 * i), Pair);
    const Frame x = frameOf(input);
    const Split at250 = f.steep250(f.split250(twice(x)));  // low 250, rest above 250
    const Frame lowBand = f.allPass(lower(at250));
    const Split at2500 = f.steep2500(f.split2500(twice(upper(at250))));  // mid, high
    const Frame mixed = lowBand * low.at(phi) + lower(at2500) * mid.at(phi) + upper(at2500) * high.at(phi);
    const Frame y = kFiltered ? f.filter(mixed) : mixed;
    trim += (trimTarget - trim) * trimCoef;
    const Frame v = y * trim;
    level += v * v;
    const Frame main = v * channel.at(phi);
    const Frame heard = anyCue ? v * cueGain.at(phi) : Frame{};
    for (int k = 0; k < kStrips; ++k) {
      addFrame(out[k] + 2 * i, stereoOf(main, k));
      addFrame(send[k] + 2 * i, stereoOf(main, k));
      if (toCue[k]) addFrame(cue[k] + 2 * i, stereoOf(heard, k));
    }
  }
  f.store(jobs);
  for (int k = 0; k < kStrips; ++k) {
    jobs[k]->strip->trim = static_cast<float>(trim[2 * k]);
    jobs[k]->level = level[2 * k] + level[2 * k + 1];
  }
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

// The gains a piece moves to. `away` is how far the crossfader moves away from the strip's side.
Targets stripTargets(const DeckInputs& slots, double away, double rate) {
  const double fader = static_cast<double>(slots.fader) * slots.fader;
  Targets t;
  // The crossfader only ever attenuates the side it moves away from.
  t.channel = away <= 0 ? fader : fader * std::cos(away * std::numbers::pi / 2);
  t.cue = slots.cue >= 0.5f ? fader : 0;
  t.low = bandGain(slots.low);
  t.mid = bandGain(slots.mid);
  t.high = bandGain(slots.high);
  t.trim = std::pow(10.0, slots.trim / 20.0);
  t.trimCoef = 1 - std::exp(-1 / (kTrimSeconds * rate));
  return t;
}

// Whether the piece goes through the filters: not when silence meets a strip already quiet.
bool filters(const StripJob& job, int frames) { return frames > 0 && !(job.silent && job.strip->quiet); }

// Strips whose filters are alike: all pass-through at rest, or none.
template <int kStrips>
void filterAlike(StripJob* const (&jobs)[kStrips], int frames) {
  if (passesThrough(*jobs[0]->strip)) {
    filterPieces<kStrips, false>(jobs, frames);
  } else {
    filterPieces<kStrips, true>(jobs, frames);
  }
}

// After the piece: the quiet flag, and the targets become the current gains.
void finishStrip(const StripJob& job, int frames) {
  Strip& s = *job.strip;
  const Targets& t = job.targets;
  if (job.silent && s.quiet) {
    // Zero in, zero states: the output would be zero, so only the gains move.
    s.trim = static_cast<float>(t.trim + (s.trim - t.trim) * std::pow(1 - t.trimCoef, frames));
  } else if (frames > 0) {
    s.quiet = false;
    if (job.silent) settleQuiet(s);
  }
  s.isolator.low = static_cast<float>(t.low);
  s.isolator.mid = static_cast<float>(t.mid);
  s.isolator.high = static_cast<float>(t.high);
  s.fader = static_cast<float>(t.channel);
  s.cue = static_cast<float>(t.cue);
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

void updateFilter(Strip& s, float value, int rate) {
  if (!s.isolator.ready) s.isolator.setup(rate);
  const double v = value, last = s.lastFilter;
  if (std::fabs(v - last) <= kFilterStep) return;
  const bool reset = std::fabs(last) < kFilterOff || last > 1.5 || (v < 0) != (last < 0);
  if (std::fabs(v) < kFilterOff) {
    s.filter = Biquad{};
  } else if (v < 0) {
    s.filter = Biquad::lowPass(20000 * std::pow(0.0075, -v), kFilterQ, rate);  // 150 Hz at -1
  } else {
    s.filter = Biquad::highPass(20 * std::pow(200.0, v), kFilterQ, rate);  // 4000 Hz at 1
  }
  s.lastFilter = value;
  if (reset) s.filterState[0] = s.filterState[1] = {};
}

double runStrip(Strip& s, const DeckInputs& slots, double away, const float* in, int frames, float* cue, float* send,
                float* out, bool silent, int rate) {
  updateFilter(s, slots.filter, rate);
  StripJob job{&s, stripTargets(slots, away, rate), in, cue, send, out, silent};
  double level = 0;
  if (filters(job, frames)) {
    StripJob* one[] = {&job};
    filterAlike<1>(one, frames);
    level = job.level;
  }
  finishStrip(job, frames);
  return level;
}

void runDeckStrips(Voice (&voices)[kDecks], const Inputs& inputs, RenderBuffers& buffers, int frames, int rate,
                   double levelSums[kDecks]) {
  StripJob jobs[kDecks];
  StripJob* waiting[kDecks];
  int count = 0;
  for (int d = 0; d < kDecks; ++d) {
    DeckBuffers& db = buffers.decks[d];
    Strip& s = voices[d].strip;
    const DeckInputs& slots = inputs.deck[d];
    updateFilter(s, slots.filter, rate);
    const bool silent = std::all_of(db.deck, db.deck + 2 * frames, [](float x) { return x == 0.0f; });
    jobs[d] = StripJob{&s, stripTargets(slots, awayFromCrossfader(inputs, d), rate), db.deck, db.cue, db.send, db.out, silent};
    if (filters(jobs[d], frames)) waiting[count++] = &jobs[d];
  }
  // Two strips whose filters are alike go through in one pass.
  for (int a = 0; a < count; ++a) {
    if (waiting[a] == nullptr) continue;
    const bool plain = passesThrough(*waiting[a]->strip);
    int b = a + 1;
    while (b < count && (waiting[b] == nullptr || passesThrough(*waiting[b]->strip) != plain)) ++b;
    if (b < count) {
      StripJob* two[] = {waiting[a], waiting[b]};
      filterAlike<2>(two, frames);
      waiting[b] = nullptr;
    } else {
      StripJob* one[] = {waiting[a]};
      filterAlike<1>(one, frames);
    }
  }
  for (int d = 0; d < kDecks; ++d) {
    if (filters(jobs[d], frames)) levelSums[d] += jobs[d].level;
    finishStrip(jobs[d], frames);
  }
}

double awayFromCrossfader(const Inputs& inputs, int deck) {
  return -static_cast<double>(inputs.side[deck]) * inputs.crossfader;
}

}  // namespace solvane
