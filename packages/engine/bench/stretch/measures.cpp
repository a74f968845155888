#include "measures.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

#include "biquad.h"

namespace stretch_bench {

namespace {

// The two channels as doubles.
struct Signal {
  std::vector<double> l, r;
  int rate = 0;

  long long frames() const { return static_cast<long long>(l.size()); }
  double seconds() const { return static_cast<double>(frames()) / rate; }
  long long at(double seconds) const { return std::llround(seconds * rate); }
  // Energy of both channels over [from, to), in squared full scale times seconds.
  double energy(long long from, long long to) const {
    double e = 0;
    for (long long f = std::max(0LL, from); f < std::min(to, frames()); ++f) {
      e += l[static_cast<size_t>(f)] * l[static_cast<size_t>(f)] + r[static_cast<size_t>(f)] * r[static_cast<size_t>(f)];
    }
    return e / rate;
  }
};

Signal fromTake(const Take& t) {
  Signal s;
  s.rate = t.rate;
  for (size_t i = 0; i + 1 < t.x.size(); i += 2) {
    s.l.push_back(t.x[i]);
    s.r.push_back(t.x[i + 1]);
  }
  return s;
}

Signal fromMaterial(const Material& m) {
  Signal s;
  s.rate = m.rate;
  for (size_t i = 0; i + 1 < m.pcm.size(); i += 2) {
    s.l.push_back(m.pcm[i] / 32768.0);
    s.r.push_back(m.pcm[i + 1] / 32768.0);
  }
  return s;
}

double decibels(double ratio) { return 10 * std::log10(ratio); }

// |X[k]|^2 for k = 0 .. n / 2 of the real sequence y (n values).
std::vector<double> power(std::vector<double> y) {
  const int n = static_cast<int>(y.size());
  std::vector<fftw_complex> out(static_cast<size_t>(n / 2 + 1));
  const fftw_plan plan = fftw_plan_dft_r2c_1d(n, y.data(), out.data(), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  std::vector<double> p(out.size());
  for (size_t k = 0; k < out.size(); ++k) p[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
  return p;
}

// Sum of c_k |X[k]|^2 over the bins in [lo, hi) Hz, counting the positive and negative
// frequencies of each inner bin (c_k = 2, else 1).
double bandSum(const std::vector<double>& p, int n, int rate, double lo, double hi) {
  double sum = 0;
  for (size_t k = 0; k < p.size(); ++k) {
    const double f = static_cast<double>(k) * rate / n;
    if (f >= lo && f < hi) sum += (k == 0 || k == p.size() - 1 ? 1 : 2) * p[k];
  }
  return sum;
}

// Four-term Blackman-Harris window (side lobes below -92 dB).
double blackmanHarris(int i, int n) {
  const double x = 2 * M_PI * i / n;
  return 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
}

// Zero-phase filtering: forward, then backward, through the same filter.
std::vector<double> zeroPhase(const std::vector<double>& x, const Biquad& design) {
  std::vector<double> y(x.size());
  Biquad f = design;
  for (size_t i = 0; i < x.size(); ++i) y[i] = f(x[i]);
  Biquad b = design;
  for (size_t i = x.size(); i-- > 0;) y[i] = b(y[i]);
  return y;
}

Signal filtered(const Signal& s, const Biquad& design) {
  Signal out;
  out.rate = s.rate;
  out.l = zeroPhase(s.l, design);
  out.r = zeroPhase(s.r, design);
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ---- Partials

constexpr int kFitSize = 65536;
constexpr double kFitStart = 1.0;  // seconds into the take

// Frequency and amplitude of the sine nearest `hz` in one channel: the largest transform bin
// near it, refined by a golden-section search of the windowed spectrum's magnitude.
void fitPartial(const std::vector<double>& x, int rate, long long from, double hz, double& foundHz, double& amplitude) {
  std::vector<double> y(kFitSize);
  double windowSum = 0;
  for (int i = 0; i < kFitSize; ++i) {
    const double w = blackmanHarris(i, kFitSize);
    y[static_cast<size_t>(i)] = w * x[static_cast<size_t>(from + i)];
    windowSum += w;
  }
  const double bin = static_cast<double>(rate) / kFitSize;
  const std::vector<double> p = power(y);
  const int centre = static_cast<int>(std::lround(hz / bin));
  const int reach = std::max(3, static_cast<int>(hz * (std::pow(2.0, 50 / 1200.0) - 1) / bin));
  int best = std::max(1, centre - reach);
  for (int k = best; k <= std::min(centre + reach, kFitSize / 2 - 1); ++k) {
    if (p[static_cast<size_t>(k)] > p[static_cast<size_t>(best)]) best = k;
  }
  const auto magnitude = [&](double f) {
    const std::complex<double> step = std::polar(1.0, -2 * M_PI * f / rate);
    std::complex<double> turn = 1, sum = 0;
    for (int i = 0; i < kFitSize; ++i, turn *= step) sum += y[static_cast<size_t>(i)] * turn;
    return std::abs(sum);
  };
  const double golden = (std::sqrt(5.0) - 1) / 2;
  double a = (best - 1) * bin, b = (best + 1) * bin;
  double c = b - golden * (b - a), d = a + golden * (b - a);
  double mc = magnitude(c), md = magnitude(d);
  for (int i = 0; i < 40; ++i) {
    if (mc > md) {
      b = d;
      d = c;
      md = mc;
      c = b - golden * (b - a);
      mc = magnitude(c);
    } else {
      a = c;
      c = d;
      mc = md;
      d = a + golden * (b - a);
      md = magnitude(d);
    }
  }
  foundHz = (a + b) / 2;
  amplitude = 2 * magnitude(foundHz) / windowSum;
}

// ---- Clicks

constexpr double kBands[] = {20, 150, 400, 800, 1500, 3000, 6000, 12000, 16000};
constexpr int kBandCount = 8;
constexpr double kSegment = 0.022;  // click energy window: 2 ms before to 20 ms after
constexpr int kSegmentFft = 8192;
constexpr double kDipWindow = 0.003;

struct ClickStats {
  double background = 0;            // noise power per second, both channels
  double before = 0;                // mean energy from 30 to 2 ms before a click
  double bands[kBandCount + 1] = {};  // click energy per band, the last over all of them
  std::vector<double> windows;      // mean energy of each dip window
};

// The spectrum of `count` frames from `from`, zero-padded to `size`, for energies by band.
struct Segment {
  std::vector<double> l, r;
  int size, rate;

  Segment(const Signal& s, long long from, long long count, int fft) : size(fft), rate(s.rate) {
    std::vector<double> x(static_cast<size_t>(size)), y(static_cast<size_t>(size));
    for (long long i = 0; i < count; ++i) {
      const long long f = from + i;
      if (f < 0 || f >= s.frames()) continue;
      x[static_cast<size_t>(i)] = s.l[static_cast<size_t>(f)];
      y[static_cast<size_t>(i)] = s.r[static_cast<size_t>(f)];
    }
    l = power(std::move(x));
    r = power(std::move(y));
  }
  // Energy of both channels in [lo, hi) Hz, in squared full scale times seconds (Parseval:
  // sum x^2 = sum c_k |X[k]|^2 / size).
  double energy(double lo, double hi) const {
    return (bandSum(l, size, rate, lo, hi) + bandSum(r, size, rate, lo, hi)) / size / rate;
  }
};

// Band energies of the kSegment seconds from `from`.
void segmentBands(const Signal& s, long long from, double* bands) {
  const Segment segment(s, from, s.at(kSegment), kSegmentFft);
  for (int b = 0; b < kBandCount; ++b) bands[b] = segment.energy(kBands[b], kBands[b + 1]);
  bands[kBandCount] = segment.energy(kBands[0], kBands[kBandCount]);
}

std::vector<double> dipOffsets() {
  std::vector<double> o;
  for (int ms = -43; ms <= -5; ++ms) o.push_back(ms / 1000.0);
  for (int ms = 3; ms <= 40; ++ms) o.push_back(ms / 1000.0);
  return o;
}

ClickStats clickStats(const Signal& s, const std::vector<double>& anchors) {
  ClickStats st;
  const std::vector<double> offsets = dipOffsets();
  st.windows.assign(offsets.size(), 0);
  double quiet[kBandCount + 1] = {};
  for (const double a : anchors) {
    st.background += s.energy(s.at(a + 0.1), s.at(a + 0.2)) / 0.1;
    st.before += s.energy(s.at(a - 0.03), s.at(a - 0.002));
    double bands[kBandCount + 1];
    segmentBands(s, s.at(a - 0.002), bands);
    for (int b = 0; b <= kBandCount; ++b) st.bands[b] += bands[b];
    for (const double q : {0.1, 0.125, 0.15, 0.175}) {
      segmentBands(s, s.at(a + q), bands);
      for (int b = 0; b <= kBandCount; ++b) quiet[b] += bands[b] / 4;
    }
    for (size_t i = 0; i < offsets.size(); ++i) {
      st.windows[i] += s.energy(s.at(a + offsets[i]), s.at(a + offsets[i] + kDipWindow));
    }
  }
  const double n = static_cast<double>(anchors.size());
  st.background /= n;
  st.before /= n;
  for (int b = 0; b <= kBandCount; ++b) st.bands[b] = std::max(1e-30, (st.bands[b] - quiet[b]) / n);
  for (double& w : st.windows) w /= n;
  return st;
}

// ---- Drums

// Mean power of both channels over 1 ms around each frame.
std::vector<double> envelope(const Signal& s) {
  const long long half = s.at(0.0005);
  std::vector<double> sum(static_cast<size_t>(s.frames()) + 1);
  for (long long f = 0; f < s.frames(); ++f) {
    const size_t i = static_cast<size_t>(f);
    sum[i + 1] = sum[i] + s.l[i] * s.l[i] + s.r[i] * s.r[i];
  }
  std::vector<double> e(static_cast<size_t>(s.frames()));
  for (long long f = 0; f < s.frames(); ++f) {
    const long long a = std::max(0LL, f - half), b = std::min(s.frames(), f + half + 1);
    e[static_cast<size_t>(f)] = (sum[static_cast<size_t>(b)] - sum[static_cast<size_t>(a)]) / static_cast<double>(b - a);
  }
  return e;
}

// Where the envelope first reaches half of its peak within 20 ms before to 60 ms after `near`.
double onset(const std::vector<double>& env, int rate, double near) {
  const long long from = std::max(1LL, std::llround((near - 0.02) * rate));
  const long long to = std::min(static_cast<long long>(env.size()), std::llround((near + 0.06) * rate));
  double peak = 0;
  for (long long f = from; f < to; ++f) peak = std::max(peak, env[static_cast<size_t>(f)]);
  for (long long f = from; f < to; ++f) {
    const double a = env[static_cast<size_t>(f - 1)], b = env[static_cast<size_t>(f)];
    if (b >= peak / 2) return (static_cast<double>(f - 1) + (peak / 2 - a) / (b - a)) / rate;
  }
  return near;
}

// Energy per third-octave band (centres 50 Hz .. 16 kHz) over [from, to) seconds, from one
// transform of the whole span.
std::vector<double> thirdOctaves(const Signal& s, double from, double to, std::vector<double>* centres) {
  const long long a = s.at(from), count = s.at(to) - a;
  int n = 1;
  while (n < count) n *= 2;
  std::vector<double> energies(26);
  for (const std::vector<double>* channel : {&s.l, &s.r}) {
    std::vector<double> y(static_cast<size_t>(n));
    for (long long i = 0; i < count; ++i) y[static_cast<size_t>(i)] = (*channel)[static_cast<size_t>(a + i)];
    const std::vector<double> p = power(y);
    for (int b = 0; b < 26; ++b) {
      const double centre = 1000 * std::pow(2.0, (b - 13) / 3.0);
      energies[static_cast<size_t>(b)] +=
          bandSum(p, n, s.rate, centre * std::pow(2.0, -1 / 6.0), centre * std::pow(2.0, 1 / 6.0)) /
          n / s.rate;
    }
  }
  if (centres != nullptr) {
    centres->clear();
    for (int b = 0; b < 26; ++b) centres->push_back(1000 * std::pow(2.0, (b - 13) / 3.0));
  }
  return energies;
}

}  // namespace

PartialErrors partialErrors(const Take& t, const Material& m, const Case& c) {
  const Signal s = fromTake(t);
  const long long from = s.at(kFitStart);
  if (from + kFitSize > s.frames()) throw std::invalid_argument("take too short for the partials");
  PartialErrors e;
  for (const Partial& p : m.partials) {
    for (const int channel : {0, 1}) {
      const double amplitude = channel == 0 ? p.left : p.right;
      if (amplitude <= 0) continue;
      double hz, found;
      fitPartial(channel == 0 ? s.l : s.r, s.rate, from, p.hz * c.pitch, hz, found);
      const double cents = 1200 * std::log2(hz / (p.hz * c.pitch));
      const double db = 20 * std::log10(found / amplitude);
      if (std::abs(cents) > std::abs(e.cents)) {
        e.cents = cents;
        e.centsHz = p.hz;
      }
      if (std::abs(db) > std::abs(e.db)) {
        e.db = db;
        e.dbHz = p.hz;
      }
    }
  }
  // The floor: everything further than 12 Hz (or 6 bins) from every partial.
  std::vector<double> l(kFitSize), r(kFitSize);
  for (int i = 0; i < kFitSize; ++i) {
    const double w = blackmanHarris(i, kFitSize);
    l[static_cast<size_t>(i)] = w * s.l[static_cast<size_t>(from + i)];
    r[static_cast<size_t>(i)] = w * s.r[static_cast<size_t>(from + i)];
  }
  const std::vector<double> pl = power(l), pr = power(r);
  const double bin = static_cast<double>(s.rate) / kFitSize;
  const double guard = std::max(12.0, 6 * bin);
  double all = 0, outside = 0;
  for (size_t k = 0; k < pl.size(); ++k) {
    const double f = static_cast<double>(k) * bin;
    bool near = false;
    for (const Partial& p : m.partials) near = near || std::abs(f - p.hz * c.pitch) <= guard;
    all += pl[k] + pr[k];
    if (!near) outside += pl[k] + pr[k];
  }
  e.floorDb = decibels(std::max(outside, 1e-30) / all);
  return e;
}

ClickErrors clickErrors(const Take& t, const Material& reference, double tempo) {
  const Signal s = fromTake(t), ref = fromMaterial(reference);
  std::vector<double> used;  // the clicks the take reaches, with a margin at both ends
  for (const double click : reference.clicks) {
    if (click / tempo > 0.3 && click / tempo < s.seconds() - 0.3) used.push_back(click);
  }
  if (used.empty()) throw std::invalid_argument("take too short for the clicks");
  // First the delay that puts most of the take's energy at the clicks (within 300 ms), then each
  // click's peak within 15 ms of where that delay puts it.
  std::vector<double> sum(static_cast<size_t>(s.frames()) + 1);
  for (size_t f = 0; f < s.l.size(); ++f) sum[f + 1] = sum[f] + s.l[f] * s.l[f] + s.r[f] * s.r[f];
  const auto around = [&](double seconds) {
    const long long a = std::clamp(s.at(seconds - 0.0005), 0LL, s.frames());
    const long long b = std::clamp(s.at(seconds + 0.0005), 0LL, s.frames());
    return sum[static_cast<size_t>(b)] - sum[static_cast<size_t>(a)];
  };
  double coarse = 0, most = -1;
  for (double d = -0.3; d <= 0.3; d += 0.00025) {
    double e = 0;
    for (const double click : used) e += around(click / tempo + d);
    if (e > most) most = e, coarse = d;
  }
  std::vector<double> found, offsets;
  for (const double click : used) {
    const double expected = click / tempo;
    long long peak = s.at(expected + coarse - 0.015);
    for (long long f = peak; f <= s.at(expected + coarse + 0.015); ++f) {
      const size_t i = static_cast<size_t>(std::clamp(f, 0LL, s.frames() - 1)), p = static_cast<size_t>(peak);
      if (s.l[i] * s.l[i] + s.r[i] * s.r[i] > s.l[p] * s.l[p] + s.r[p] * s.r[p]) peak = static_cast<long long>(i);
    }
    found.push_back(static_cast<double>(peak) / s.rate);
    offsets.push_back(static_cast<double>(peak) / s.rate - expected);
  }
  const ClickStats out = clickStats(s, found);
  const ClickStats in = clickStats(ref, used);
  ClickErrors e;
  e.delayMs = 1000 * median(offsets);
  e.preEchoDb = std::max(0.0, decibels(out.before / (out.background * 0.028)));
  e.keptDb = decibels(out.bands[kBandCount] / in.bands[kBandCount]);
  for (int b = 0; b < kBandCount; ++b) {
    const double db = decibels(out.bands[b] / in.bands[b]);
    if (std::abs(db) > std::abs(e.bandDb)) {
      e.bandDb = db;
      e.bandHz = kBands[b];
    }
  }
  double lowest = 1e30;
  for (const double w : out.windows) lowest = std::min(lowest, w / (out.background * kDipWindow));
  e.dipDb = std::max(0.0, -decibels(lowest));
  return e;
}

DrumErrors drumErrors(const Take& t, const Material& reference, double tempo, double delayMs) {
  const Signal s = fromTake(t), ref = fromMaterial(reference);
  const double delay = delayMs / 1000;
  const auto when = [&](double sourceSeconds) { return sourceSeconds / tempo + delay; };
  const auto inside = [&](double seconds) { return seconds > 0.3 && seconds < s.seconds() - 0.3; };
  DrumErrors e;
  // Kicks, below 500 Hz.
  const Signal lowOut = filtered(s, Biquad::lowPass(500, s.rate));
  const Signal lowIn = filtered(ref, Biquad::lowPass(500, ref.rate));
  const std::vector<double> envOut = envelope(lowOut), envIn = envelope(lowIn);
  double kickOut = 0, kickIn = 0, sumError = 0;
  double firstKick = 0, lastKick = 0;
  int kicks = 0;
  for (const double k : reference.kicks) {
    if (!inside(when(k))) continue;
    if (kicks == 0) firstKick = k;
    lastKick = k;
    // A kick keeps its shape: its onset lies as far after its start as in the reference.
    const double referenceOnset = onset(envIn, ref.rate, k);
    const double expected = when(k) + (referenceOnset - k);
    const double error = 1000 * (onset(envOut, s.rate, expected) - expected);
    sumError += std::abs(error);
    if (std::abs(error) > std::abs(e.onsetWorstMs)) e.onsetWorstMs = error;
    kickOut += lowOut.energy(lowOut.at(expected - 0.005), lowOut.at(expected + 0.03));
    kickIn += lowIn.energy(lowIn.at(referenceOnset - 0.005), lowIn.at(referenceOnset + 0.03));
    ++kicks;
  }
  if (kicks == 0) throw std::invalid_argument("take too short for the kicks");
  e.onsetMeanMs = sumError / kicks;
  e.kickDb = decibels(kickOut / kickIn);
  // Hats, 4 - 16 kHz.
  double hatOut = 0, hatIn = 0;
  for (const double h : reference.hats) {
    if (!inside(when(h))) continue;
    hatOut += Segment(s, s.at(when(h) - 0.002), s.at(0.027), kSegmentFft).energy(4000, 16000);
    hatIn += Segment(ref, ref.at(h - 0.002), ref.at(0.027), kSegmentFft).energy(4000, 16000);
  }
  e.hatDb = decibels(hatOut / hatIn);
  // The whole loop's spectrum: energy over the beats from the first kick measured to the last,
  // each span starting and ending 20 ms (of the reference) before a kick, where the loop is silent.
  std::vector<double> centres;
  const double from = firstKick - 0.02, to = lastKick - 0.02;
  const std::vector<double> out = thirdOctaves(s, when(from), when(to), &centres);
  const std::vector<double> in = thirdOctaves(ref, from, to, nullptr);
  const double strongest = *std::max_element(in.begin(), in.end());
  for (size_t b = 0; b < in.size(); ++b) {
    if (in[b] < strongest * 1e-3) continue;
    const double db = decibels(out[b] / in[b]);
    if (std::abs(db) > std::abs(e.thirdDb)) {
      e.thirdDb = db;
      e.thirdHz = centres[b];
    }
  }
  return e;
}

}  // namespace stretch_bench
