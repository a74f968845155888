#include "stretch/shifter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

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
constexpr double kFarAway = -1e300;  // position of an empty marker
constexpr int64_t kNoFrame = INT64_MIN / 4;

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
  for (ShiftMarker& m : s.markers) m = ShiftMarker{kFarAway, ShiftMarker::kAttack};
  for (ShiftFrameRecord& r : s.highFrames) r = ShiftFrameRecord{kNoFrame, -1, -1};
  for (ShiftFrameRecord& r : s.lowFrames) r = ShiftFrameRecord{kNoFrame, -1, -1};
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
  float alignWindow;
  double spacing;  // grid spacing per unit of pitch
  bool detect;     // transients are found on this band's grid
  bool high;

  static const Band kHigh;
  static const Band kLow;
};

const Shifter::Band Shifter::Band::kHigh{ShiftTables::kFirstHighBin - 4, 1024, 43, 683, 32, 8, 160, 1.0, false, true};
const Shifter::Band Shifter::Band::kLow{0, 263, 172, 512, 8, 4, 40, 4.0, true, false};

Shifter::Shifter() : cache_(tables_), work_(4 * kFrame + 8 * ShiftTables::kHighBins + 4 * (ShiftTables::kHighBins + 2)),
                     peaks_(ShiftTables::kHighBins) {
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
  refRe_ = take(ShiftTables::kHighBins);
  refIm_ = take(ShiftTables::kHighBins);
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
  lowFrame(s, src, position, speed, pitch, -1016, true);
  lowFrame(s, src, position, speed, pitch, -760, false);
  lowFrame(s, src, position, speed, pitch, -504, false);
  lowFrame(s, src, position, speed, pitch, -248, false);
  frame(s, src, position - 342 * speed, speed, pitch, -1366, true);
  frame(s, src, position + 341 * speed, speed, pitch, -683, false);
  for (long long n = -5; n <= 6; ++n) finish(s, n);
}

void Shifter::next(ShiftState& s, const ShiftSource& src, double position, double speed, double pitch, float& left,
                   float& right) {
  left = right = 0;
  if (!usable(position, speed, pitch)) return;
  if (s.lowCountdown == 0) {
    lowFrame(s, src, position, speed, pitch, kLowAhead, false);
    s.lowCountdown = kLowHop;
  }
  if (s.highCountdown == 0) {
    frame(s, src, position + 1024 * speed, speed, pitch, s.outputCount, false);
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
                    bool reset) {
  const Cuts cuts = step(s, src, Band::kHigh, centre, speed, pitch, reset);
  fft_.inverse(inRe_, inIm_, zRe_, zIm_);
  const bool gated = cuts.cutIn >= 0 || cuts.cutOut >= 0;
  const float scale = 1.0f / (kFrame * kHighNorm);
  const long long from = std::max(0LL, s.outputCount - first);
  for (long long n = from; n < kFrame; ++n) {
    const int i = static_cast<int>(n);
    const float g = gated ? cutAt(i + kFrameStart, cuts.cutIn, cuts.cutOut, Band::kHigh.fade) : 1.0f;
    const float f = tables_.window[i] * scale * g;
    const int slot = static_cast<int>((s.writeIndex + first + n - s.outputCount) % ShiftState::kRing);
    s.out[0][slot] += zRe_[i] * f;
    s.out[1][slot] += zIm_[i] * f;
  }
  s.highFrames[s.highFrameIndex] = ShiftFrameRecord{first, cuts.cutIn, cuts.cutOut};
  s.highFrameIndex = (s.highFrameIndex + 1) % ShiftState::kRecords;
  s.furthest = std::max<int64_t>(s.furthest, first + kFrame - 1);
}

void Shifter::lowFrame(ShiftState& s, const ShiftSource& src, double position, double speed, double pitch, int d,
                       bool reset) {
  // The frame's centre, sample 512 of its low-band samples, lies 8 (d + 512) output frames after
  // the current low-band sample.
  const double centre = position + (8.0 * d - s.lowSub + 4096) * speed;
  const Cuts cuts = step(s, src, Band::kLow, centre, speed, pitch, reset);
  fftLow_.inverse(inRe_, inIm_, zRe_, zIm_);
  const bool gated = cuts.cutIn >= 0 || cuts.cutOut >= 0;
  const float scale = 1.0f / kFrame;
  const long long start = s.lowCount + d;
  // Samples before lowCount - 5 are never read again.
  const long long from = std::max(0LL, s.lowCount - 5 - start);
  for (long long m = from; m < kLowSpan; ++m) {
    const int i = static_cast<int>(m);
    const float g = gated ? cutAt(2 * i + kFrameStart, cuts.cutIn, cuts.cutOut, Band::kLow.fade) : 1.0f;
    const float f = tables_.window[2 * i] * scale * g;
    const int slot = lowSlot(start + m);
    s.low[0][slot] += zRe_[i] * f;
    s.low[1][slot] += zIm_[i] * f;
  }
  s.lowFrames[s.lowFrameIndex] = ShiftFrameRecord{start, cuts.cutIn, cuts.cutOut};
  s.lowFrameIndex = (s.lowFrameIndex + 1) % ShiftState::kRecords;
}

Cuts Shifter::step(ShiftState& s, const ShiftSource& src, const Band& band, double centre, double speed, double pitch,
                   bool reset) {
  float* theta = band.high ? s.highTheta : s.lowTheta;
  float& strength = band.high ? s.highStrength : s.lowStrength;
  double& last = band.high ? s.highLast : s.lowLast;
  const double spacing = band.spacing * pitch;
  const double hop = band.synthesisHop * speed / pitch;  // analysis hop, grid samples

  const Analysis a = analyse(s, src, band, centre, spacing, hop);
  const bool strong = a.strength > 0.12f && a.strength > 2.5f * strength;
  strength += 0.2f * (a.strength - strength);
  Cuts cuts = a.cuts;
  // An attack since the previous frame starts the phases afresh.
  if (cuts.attack && kCentre - cuts.cutIn < hop) reset = true;
  double analysisHop = (centre - last) / spacing;
  analysisHop = analysisHop > 0 ? std::min(analysisHop, 2 * hop) : hop;
  last = centre;

  // An attack inside the frame is moved to where the stretched output must sound it.
  const bool align = cuts.attack && cuts.cutIn >= kFrameStart;
  const double shift = align ? std::fmax(-4096.0, std::fmin(4096.0, (pitch / speed - 1) * (cuts.cutIn - kCentre))) : 0.0;
  lock(theta, band, reset, strong, static_cast<float>(analysisHop), align ? cuts.cutIn - kFrameStart : -1,
       static_cast<float>(shift), a.phase);
  if (align) {
    const int moved = static_cast<int>(std::lround(shift));
    cuts.cutIn = std::max(0, cuts.cutIn + moved);
    if (cuts.cutOut >= 0 && cuts.cutOut <= kCentre) cuts.cutOut = std::max(cuts.cutOut + moved, cuts.cutIn + 1);
  }
  synthesise(band, theta, a.phase, band.high ? kFrame : kFrame / 2);
  return cuts;
}

Shifter::Analysis Shifter::analyse(ShiftState& s, const ShiftSource& src, const Band& band, double centre,
                                   double spacing, double hop) {
  long long start;
  double offset;
  const float* grid = cache_.gridRead(src, centre, spacing, readerKey(s), band.width, start, offset);
  if (band.detect) detectTransients(s, grid, start, spacing);
  Analysis a;
  a.cuts = cutPoints(s, start, spacing, hop, band.fade);
  const bool gated = a.cuts.cutIn >= 0 || a.cuts.cutOut >= 0;
  const float* frame = grid + 2 * kFrameStart;
  for (int n = 0; n < kFrame; ++n) {
    const float g = gated ? cutAt(n + kFrameStart, a.cuts.cutIn, a.cuts.cutOut, band.fade) : 1.0f;
    inRe_[n] = frame[2 * n] * g;
    inIm_[n] = frame[2 * n + 1] * g;
  }
  // Left and right travel as the real and imaginary parts of one transform.
  fft_.forward(inRe_, inIm_, zRe_, zIm_);
  a.strength = windowed(band.lo, band.hi);
  a.phase = static_cast<float>(offset * 2 * M_PI / kFrame);
  return a;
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
    refRe_[k] = xr;
    refIm_[k] = xi;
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

void Shifter::lock(float* theta, const Band& band, bool reset, bool strong, float analysisHop, int attackAt,
                   float shift, float phase) {
  const int lo = band.lo, hi = band.hi;
  const float advance = static_cast<float>(band.synthesisHop) - analysisHop;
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
    for (int k = lo; k <= hi; ++k) theta[k] = reset ? 0.0f : wrapPhase(theta[k] + omega_[k] * advance);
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
    bool aligned = false;
    if (attackAt >= 0 && k + 1 <= hi) {
      // The arrival of the peak's energy relative to the attack, from the phase slope.
      const float slope = wrapPhase(fastAtan2(refIm_[k + 1] * refRe_[k] - refRe_[k + 1] * refIm_[k],
                                              refRe_[k + 1] * refRe_[k] + refIm_[k + 1] * refIm_[k]) -
                                    phase);
      float tau = -slope * (kFrame / kTwoPi) - static_cast<float>(attackAt);
      tau -= kFrame * std::nearbyint(tau / kFrame);
      aligned = tau > -band.alignWindow / 4 && tau < band.alignWindow;
    }
    float value = 0;
    if (!aligned && !(reset || (strong && k >= band.copyBin))) value = wrapPhase(theta[k] + omega_[k] * advance);
    for (int b = regionStart; b < end; ++b) {
      // A linear phase across the region moves the attack by `shift` samples.
      theta[b] = aligned ? static_cast<float>(std::remainder(-2 * M_PI / kFrame * b * shift, 2 * M_PI)) : value;
    }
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
    e += tables_.windowSquared[2 * i] * g * g;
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
    e += tables_.windowSquared[i] * g * g;
  }
  return e < kHighFloor ? 6.0f : kHighNorm / e;
}

}  // namespace solvane
