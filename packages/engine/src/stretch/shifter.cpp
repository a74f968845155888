#include "stretch/shifter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "stretch/fast_math.h"

namespace solvane {

namespace {

constexpr int kFrame = 2048;
constexpr int kCentre = SourceCache::kGridCentre;
constexpr int kFrameStart = 256;  // grid sample of frame sample 0
constexpr int kHighHop = 683;     // output frames between high-band frames
constexpr int kLowHop = 2048;     // output frames between low-band frames
constexpr int kLowSpan = 1024;    // low-band samples per low-band frame (one per 8 output frames)
constexpr int kLowAhead = 8;      // where next() starts a low-band frame, in low-band samples
constexpr float kHighNorm = 1.1244509f;  // sum of squared Hann windows at hop 683
constexpr float kHighFloor = 0.18740849f;
constexpr float kLowFloor = 0.25f;

int lowSlot(long long n) {
  const long long m = n % ShiftState::kLowRing;
  return static_cast<int>(m < 0 ? m + ShiftState::kLowRing : m);
}

// Streams share the caches; the state's address keeps their entries apart. It is never
// dereferenced, and a state copied elsewhere merely misses the cache once.
uint64_t readerKey(const ShiftState& s) { return reinterpret_cast<uintptr_t>(&s); }

// Out-of-range parameters would make the grid spacing or the hops meaningless.
bool usable(double position, double speed, double& pitch) {
  if (!std::isfinite(position) || !std::isfinite(speed) || !std::isfinite(pitch) || !(pitch > 0)) return false;
  pitch = std::clamp(pitch, 1.0 / 16, 16.0);
  return std::abs(speed) <= 16;
}

void clear(ShiftState& s) {
  std::memset(&s, 0, sizeof s);
  for (ShiftMarker& m : s.markers) m = ShiftMarker{ShiftMarker::kEmpty, ShiftMarker::kAttack};
  for (ShiftFrameRecord& r : s.highFrames) r = ShiftFrameRecord{ShiftFrameRecord::kNone, -1, -1, 0};
  for (ShiftFrameRecord& r : s.lowFrames) r = ShiftFrameRecord{ShiftFrameRecord::kNone, -1, -1, 0};
  s.furthest = -1;
}

}  // namespace

// What differs between the two bands.
struct Shifter::Band {
  int lo, hi;        // bins analysed, locked and synthesised
  int copyBin;       // strong frames keep analysis phases from this bin up
  int synthesisHop;  // grid samples between frames at the output
  int fade;          // gate ramp, grid samples
  int width;         // resampling kernel half width
  double spacing;  // grid spacing per unit of pitch
  bool detect;     // transients are found on this band's grid
  bool high;

  static const Band kHigh;
  static const Band kLow;
};

const Shifter::Band Shifter::Band::kHigh{ShiftTables::kFirstHighBin - 4, 1024, 43, 683, 32, 8, 1.0, false, true};
const Shifter::Band Shifter::Band::kLow{0, 263, 172, 512, 8, 4, 4.0, true, false};

Shifter::Shifter()
    : cache_(tables_),
      work_(4 * kFrame + 6 * ShiftTables::kHighBins + 4 * (ShiftTables::kHighBins + 2)),
      peaks_(ShiftTables::kHighBins),
      theta_(ShiftTables::kHighBins) {
  float* p = work_.data();
  const auto take = [&p](int n) {
    float* v = p;
    p += n;
    return v;
  };
  inRe_ = take(kFrame);
  inIm_ = take(kFrame);
  zRe_ = take(kFrame);
  zIm_ = take(kFrame);
  lRe_ = take(ShiftTables::kHighBins);
  lIm_ = take(ShiftTables::kHighBins);
  rRe_ = take(ShiftTables::kHighBins);
  rIm_ = take(ShiftTables::kHighBins);
  mag_ = take(ShiftTables::kHighBins);
  omega_ = take(ShiftTables::kHighBins);
  sepRe_ = take(ShiftTables::kHighBins + 2);
  sepIm_ = take(ShiftTables::kHighBins + 2);
  sepRe2_ = take(ShiftTables::kHighBins + 2);
  sepIm2_ = take(ShiftTables::kHighBins + 2);
}

void Shifter::prime(ShiftState& s, const ShiftSource& src, double position, double speed, double pitch) {
  clear(s);
  if (!usable(position, speed, pitch)) return;
  // Four low-band frames and two high-band frames fill everything the first output frames need.
  lowFrame(s, src, position, speed, pitch, -1016, position);
  lowFrame(s, src, position, speed, pitch, -760, std::nullopt);
  lowFrame(s, src, position, speed, pitch, -504, std::nullopt);
  lowFrame(s, src, position, speed, pitch, -248, std::nullopt);
  frame(s, src, position - 342 * speed, speed, pitch, -1366, position);
  frame(s, src, position + 341 * speed, speed, pitch, -683, std::nullopt);
  for (long long n = -5; n <= 6; ++n) finish(s, n);
}

void Shifter::next(ShiftState& s, const ShiftSource& src, double position, double speed, double pitch, float& left,
                   float& right) {
  left = right = 0;
  if (!usable(position, speed, pitch)) return;
  if (s.lowCountdown == 0) {
    lowFrame(s, src, position, speed, pitch, kLowAhead, std::nullopt);
    s.lowCountdown = kLowHop;
  }
  if (s.highCountdown == 0) {
    frame(s, src, position + 1024 * speed, speed, pitch, s.outputCount, std::nullopt);
    s.highCountdown = kHighHop;
  }
  --s.lowCountdown;
  --s.highCountdown;

  const float gain = highGain(s);
  float lowLeft, lowRight;
  lowOut(s, lowLeft, lowRight);
  const int slot = s.writeIndex;
  left = s.out[0][slot] * gain + lowLeft;
  right = s.out[1][slot] * gain + lowRight;
  s.out[0][slot] = s.out[1][slot] = 0;
  s.writeIndex = (slot + 1) % ShiftState::kRing;
  ++s.outputCount;
  if (++s.lowSub == 8) {
    s.lowSub = 0;
    ++s.lowCount;
    // The upsampler now reads samples lowCount - 5 .. lowCount + 6.
    const int done = lowSlot(s.lowCount - 6);
    s.low[0][done] = s.low[1][done] = 0;
    finish(s, s.lowCount + 6);
  }
}

void Shifter::frame(ShiftState& s, const ShiftSource& src, double centre, double speed, double pitch, long long first,
                    std::optional<double> restart) {
  step(s, src, Band::kHigh, centre, speed, pitch, restart, first);
  s.furthest = std::max<int64_t>(s.furthest, first + kFrame - 1);
}

void Shifter::lowFrame(ShiftState& s, const ShiftSource& src, double position, double speed, double pitch, int d,
                       std::optional<double> restart) {
  // The frame's centre, sample 512 of its low-band samples, lies 8 (d + 512) output frames after
  // the current low-band sample.
  const double centre = position + (8.0 * d - s.lowSub + 4096) * speed;
  step(s, src, Band::kLow, centre, speed, pitch, restart, s.lowCount + d);
}

void Shifter::step(ShiftState& s, const ShiftSource& src, const Band& band, double centre, double speed, double pitch,
                   std::optional<double> restart, long long at) {
  float* theta = band.high ? s.highTheta : s.lowTheta;
  float& strength = band.high ? s.highStrength : s.lowStrength;
  double& last = band.high ? s.highLast : s.lowLast;
  const double spacing = band.spacing * pitch;
  const double hop = band.synthesisHop * speed / pitch;  // analysis hop, grid samples
  const double faster = pitch / speed - 1;                // how much faster the grid runs than the deck
  const int size = band.high ? kFrame : kFrame / 2;

  long long start;
  double offset;
  const float* grid = cache_.gridRead(src, centre, spacing, readerKey(s), band.width, start, offset);
  if (band.detect) detectTransients(s, grid, start, spacing);
  const Cuts cuts = cutPoints(s, start, spacing, hop, band.fade, faster);
  const float phase = static_cast<float>(offset * 2 * M_PI / kFrame);
  double analysisHop = (centre - last) / spacing;
  analysisHop = analysisHop > 0 ? std::min(analysisHop, 2 * hop) : hop;
  last = centre;
  // A part of the frame is heard as far as the deck has reached its cuts: moved with the part
  // when it moves, and a cut-in opens no earlier, a cut-out closes no later, than the deck
  // reaches it.
  const auto heard = [faster](const Cuts& c, int moved) {
    const auto reached = [faster](int g) { return g + static_cast<int>(std::lround(faster * (g - kCentre))); };
    Cuts h;
    if (c.cutIn >= 0) h.cutIn = std::max(0, std::max(c.cutIn + moved, reached(c.cutIn)) - c.lead);
    if (c.cutOut >= 0) h.cutOut = std::max(std::min(c.cutOut + moved, reached(c.cutOut)), h.cutIn + 1);
    return h;
  };

  // The frame nearest an attack plays what comes before the attack as any frame would, with
  // phases that go on from the previous frame, and what follows it as the part below.
  if (cuts.nearest) {
    const Cuts before{cuts.before, cuts.cutIn};
    transform(grid, band, before);
    std::copy(theta, theta + band.hi + 1, theta_.data());
    lock(theta_.data(), band, false, false, static_cast<float>(analysisHop), 0);
    synthesise(band, theta_.data(), phase, size);
    add(s, band, heard(before, 0), 0, at);
  }

  const float x = transform(grid, band, cuts);
  const bool strong = x > 0.12f && x > 2.5f * strength;
  strength += 0.2f * (x - strength);
  // From an attack in the frame, and from where the stream starts, the frame is moved as a
  // whole so that this point sounds when the deck plays it. Both bands start from the same
  // point, so they stay in phase where they overlap.
  const bool align = cuts.attack && cuts.cutIn >= kFrameStart;
  double from = 0;  // the point, grid samples from the centre
  if (align) {
    from = cuts.cutIn - kCentre;
  } else if (restart) {
    from = (*restart - centre) / spacing;
  }
  const double shift = std::fmax(-4096.0, std::fmin(4096.0, faster * from));
  lock(theta, band, align || restart, strong, static_cast<float>(analysisHop), static_cast<float>(shift));
  synthesise(band, theta, phase, size);
  const int moved = align || restart ? static_cast<int>(std::lround(shift)) : 0;
  add(s, band, heard(cuts, moved), moved, at);
}

float Shifter::transform(const float* grid, const Band& band, const Cuts& cuts) {
  const bool gated = cuts.cutIn >= 0 || cuts.cutOut >= 0;
  const float* frame = grid + 2 * kFrameStart;
  for (int n = 0; n < kFrame; ++n) {
    const float g = gated ? cutAt(n + kFrameStart, cuts.opens(), cuts.cutOut, band.fade) : 1.0f;
    inRe_[n] = frame[2 * n] * g;
    inIm_[n] = frame[2 * n + 1] * g;
  }
  // Left and right travel as the real and imaginary parts of one transform.
  fft_.forward(inRe_, inIm_, zRe_, zIm_);
  return windowed(band.lo, band.hi);
}

void Shifter::add(ShiftState& s, const Band& band, const Cuts& heard, int moved, long long at) {
  const bool gated = heard.cutIn >= 0 || heard.cutOut >= 0;
  if (band.high) {
    fft_.inverse(inRe_, inIm_, zRe_, zIm_);
    const float scale = 1.0f / (kFrame * kHighNorm);
    for (long long n = std::max(0LL, s.outputCount - at); n < kFrame; ++n) {
      const int i = static_cast<int>(n);
      const float g = gated ? cutAt(i + kFrameStart, heard.cutIn, heard.cutOut, band.fade) : 1.0f;
      const float f = tables_.window[i] * scale * g;
      const int slot = static_cast<int>((s.writeIndex + at + n - s.outputCount) % ShiftState::kRing);
      s.out[0][slot] += zRe_[i] * f;
      s.out[1][slot] += zIm_[i] * f;
    }
    s.highFrames[s.highFrameIndex] = ShiftFrameRecord{at, heard.cutIn, heard.cutOut, moved};
    s.highFrameIndex = (s.highFrameIndex + 1) % ShiftState::kRecords;
    return;
  }
  fftLow_.inverse(inRe_, inIm_, zRe_, zIm_);
  const float scale = 1.0f / kFrame;
  // Samples before lowCount - 5 are never read again.
  for (long long m = std::max(0LL, s.lowCount - 5 - at); m < kLowSpan; ++m) {
    const int i = static_cast<int>(m);
    const float g = gated ? cutAt(2 * i + kFrameStart, heard.cutIn, heard.cutOut, band.fade) : 1.0f;
    const float f = tables_.window[2 * i] * scale * g;
    const int slot = lowSlot(at + m);
    s.low[0][slot] += zRe_[i] * f;
    s.low[1][slot] += zIm_[i] * f;
  }
  s.lowFrames[s.lowFrameIndex] = ShiftFrameRecord{at, heard.cutIn, heard.cutOut, moved};
  s.lowFrameIndex = (s.lowFrameIndex + 1) % ShiftState::kRecords;
}

float Shifter::windowed(int from, int to) {
  // Separate the two channels by conjugate symmetry, one bin beyond each end.
  for (int k = from - 1; k <= to + 1; ++k) {
    const int i = k & (kFrame - 1);
    const int j = (kFrame - k) & (kFrame - 1);
    const int x = k - from + 1;
    sepRe_[x] = 0.5f * (zRe_[i] + zRe_[j]);
    sepIm_[x] = 0.5f * (zIm_[i] - zIm_[j]);
    sepRe2_[x] = 0.5f * (zIm_[i] + zIm_[j]);
    sepIm2_[x] = 0.5f * (zRe_[j] - zRe_[i]);
  }
  // The Hann window and its time derivative, applied as convolutions of the spectrum.
  constexpr float kD = static_cast<float>(M_PI / 4096);
  constexpr float kBin = kTwoPi / kFrame;
  constexpr float kMaxDeviation = kTwoPi / 1024;
  float sumMag = 0, sumOnset = 0;
  for (int k = from; k <= to; ++k) {
    const int x = k - from + 1;
    const float lr = 0.5f * sepRe_[x] - 0.25f * (sepRe_[x - 1] + sepRe_[x + 1]);
    const float li = 0.5f * sepIm_[x] - 0.25f * (sepIm_[x - 1] + sepIm_[x + 1]);
    const float ldr = kD * (sepIm_[x - 1] - sepIm_[x + 1]);
    const float ldi = -kD * (sepRe_[x - 1] - sepRe_[x + 1]);
    const float rr = 0.5f * sepRe2_[x] - 0.25f * (sepRe2_[x - 1] + sepRe2_[x + 1]);
    const float ri = 0.5f * sepIm2_[x] - 0.25f * (sepIm2_[x - 1] + sepIm2_[x + 1]);
    const float rdr = kD * (sepIm2_[x - 1] - sepIm2_[x + 1]);
    const float rdi = -kD * (sepRe2_[x - 1] - sepRe2_[x + 1]);
    lRe_[k] = lr;
    lIm_[k] = li;
    rRe_[k] = rr;
    rIm_[k] = ri;
    // The reference is the sum of the channels, or the louder one where they nearly cancel.
    const float l2 = lr * lr + li * li;
    const float r2 = rr * rr + ri * ri;
    float xr = lr + rr, xi = li + ri, dr = ldr + rdr, di = ldi + rdi;
    const float s2 = xr * xr + xi * xi;
    if (0.01f * (l2 + r2 + 2 * std::sqrt(l2 * r2)) > s2) {
      const bool louder = l2 >= r2;
      xr = louder ? lr : rr;
      xi = louder ? li : ri;
      dr = louder ? ldr : rdr;
      di = louder ? ldi : rdi;
    }
    const float p = xr * xr + xi * xi;
    const float mag = std::sqrt(p);
    mag_[k] = mag;
    float onset = 0;
    omega_[k] = kBin * static_cast<float>(k);
    if (p > 1e-24f) {
      const float deviation = (xr * di - xi * dr) / p;
      omega_[k] -= std::clamp(deviation, -kMaxDeviation, kMaxDeviation);
      const float rising = -256 * (xr * dr + xi * di) / p;
      onset = rising <= 0 ? 0.0f : std::min(1.0f, rising / (rising / 2 + 1));
    }
    sumMag += mag;
    sumOnset += mag * onset;
  }
  return sumMag < 1e-9f ? 0.0f : sumOnset / sumMag;
}

void Shifter::lock(float* theta, const Band& band, bool moved, bool strong, float analysisHop, float shift) {
  const int lo = band.lo, hi = band.hi;
  const float advance = static_cast<float>(band.synthesisHop) - analysisHop;
  // A linear phase moves the frame's content by `shift` samples.
  const auto linear = [shift](int bin) {
    return static_cast<float>(std::remainder(-2 * M_PI / kFrame * bin * shift, 2 * M_PI));
  };
  if (moved) {
    for (int k = lo; k <= hi; ++k) theta[k] = linear(k);
    return;
  }
  int* peaks = peaks_.data();
  int count = 0;
  for (int k = lo; k <= hi; ++k) {
    const float m = mag_[k];
    if (!(m > 1e-7f)) continue;
    if ((k - 1 >= lo && !(m > mag_[k - 1])) || (k - 2 >= lo && !(m > mag_[k - 2])) ||
        (k + 1 <= hi && !(m >= mag_[k + 1])) || (k + 2 <= hi && !(m >= mag_[k + 2]))) {
      continue;
    }
    peaks[count++] = k;
  }
  if (count == 0) {
    for (int k = lo; k <= hi; ++k) theta[k] = wrapPhase(theta[k] + omega_[k] * advance);
  }
  int regionStart = lo;
  for (int i = 0; i < count; ++i) {
    const int k = peaks[i];
    int end = hi + 1;
    if (i + 1 < count) {
      end = k + 1;
      for (int b = k + 2; b < peaks[i + 1]; ++b) {
        if (mag_[b] < mag_[end]) end = b;
      }
    }
    // A strong frame keeps its analysis phases from the copy bin up; otherwise the region turns
    // rigidly with its peak.
    const float value = strong && k >= band.copyBin ? 0.0f : wrapPhase(theta[k] + omega_[k] * advance);
    for (int b = regionStart; b < end; ++b) theta[b] = value;
    regionStart = end;
  }
  if (lo == 0) theta[0] = 0;
}

void Shifter::synthesise(const Band& band, const float* theta, float phase, int size) {
  const float* weights = band.high ? tables_.highWeights : tables_.lowWeights;
  std::fill(inRe_, inRe_ + size, 0.0f);
  std::fill(inIm_, inIm_ + size, 0.0f);
  const int half = size / 2;
  for (int k = band.lo; k <= band.hi; ++k) {
    // Undo the grid's fractional offset while turning each bin by its phase offset.
    float c, s;
    fastSinCos(theta[k] - static_cast<float>(k) * phase, c, s);
    c *= weights[k];
    s *= weights[k];
    const float a = lRe_[k] * c - lIm_[k] * s;
    const float b = lRe_[k] * s + lIm_[k] * c;
    const float cr = rRe_[k] * c - rIm_[k] * s;
    const float d = rRe_[k] * s + rIm_[k] * c;
    // Pack left + i right; the mirrored bins carry the conjugates.
    if (k == 0 || k == half) {
      inRe_[k] += a;
      inIm_[k] += cr;
      continue;
    }
    inRe_[k] += a - d;
    inIm_[k] += b + cr;
    inRe_[size - k] += a + d;
    inIm_[size - k] += cr - b;
  }
}

void Shifter::finish(ShiftState& s, long long n) const {
  float e = 0;
  for (const ShiftFrameRecord& r : s.lowFrames) {
    const long long d = n - r.start;
    if (d < 0 || d >= kLowSpan) continue;
    const int i = static_cast<int>(d);
    const float g = cutAt(2 * i + kFrameStart, r.cutIn, r.cutOut, Band::kLow.fade);
    e += tables_.window[2 * i] * tables_.window[(2 * i - r.moved) & (kFrame - 1)] * g * g;
  }
  const float scale = e < kLowFloor ? 1 / kLowFloor : 1 / e;
  const int slot = lowSlot(n);
  s.low[0][slot] *= scale;
  s.low[1][slot] *= scale;
}

void Shifter::lowOut(const ShiftState& s, float& left, float& right) const {
  const float* taps = tables_.upsample[s.lowSub];
  left = right = 0;
  for (int t = 0; t < ShiftTables::kUpTaps; ++t) {
    const int slot = lowSlot(s.lowCount + t - 5);
    left += taps[t] * s.low[0][slot];
    right += taps[t] * s.low[1][slot];
  }
}

float Shifter::highGain(const ShiftState& s) const {
  if (s.outputCount > s.furthest) return 1;
  float e = 0;
  for (const ShiftFrameRecord& r : s.highFrames) {
    const long long d = s.outputCount - r.start;
    if (d < 0 || d >= kFrame) continue;
    const int i = static_cast<int>(d);
    const float g = cutAt(i + kFrameStart, r.cutIn, r.cutOut, Band::kHigh.fade);
    e += tables_.window[i] * tables_.window[(i - r.moved) & (kFrame - 1)] * g * g;
  }
  return e < kHighFloor ? 6.0f : kHighNorm / e;
}

}  // namespace solvane
