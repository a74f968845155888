/*
 * The constructor builds a twiddle table for each stage and a table that restores natural bin
 * order; forward then runs the stages in place on the member buffers and gathers the bins through
 * that table. The stages are an optional radix-2 stage, radix-4 stages with shrinking span, and a
 * final radix-4 stage without twiddles. The constructor and forward walk the stages in the same
 * order and advance through twiddles_ by the same amounts (N for radix 2, 6 s per radix-4 stage),
 * so the two loops must change together.
 */
#include "stretch/fft.h"

#include <cmath>
#include <cstring>

namespace solvane {

namespace {

// Twiddle e^(-2 pi i j / m) computed in double so every table entry is correctly rounded.
void twiddle(int j, int m, float& re, float& im) {
  const double a = -2.0 * M_PI * j / m;
  re = static_cast<float>(std::cos(a));
  im = static_cast<float>(std::sin(a));
}

// Radix-2 butterfly over the whole array: sums stay in the first half, and differences go to the
// second half multiplied by w[j] (real parts at w, imaginary parts at w + half).
void radix2(float* __restrict re, float* __restrict im, const float* __restrict w, int half) {
  const float* wr = w;
  const float* wi = w + half;
  float* r1 = re + half;
  float* i1 = im + half;
  for (int j = 0; j < half; ++j) {
    const float ar = re[j] - r1[j];
    const float ai = im[j] - i1[j];
    re[j] += r1[j];
    im[j] += i1[j];
    r1[j] = ar * wr[j] - ai * wi[j];
    i1[j] = ar * wi[j] + ai * wr[j];
  }
}

// One radix-4 stage with butterfly span s over blocks of 4s points.
void radix4(float* __restrict re, float* __restrict im, const float* __restrict w, int n, int s) {
  const float* w1r = w;
  const float* w1i = w + s;
  const float* w2r = w + 2 * s;
  const float* w2i = w + 3 * s;
  const float* w3r = w + 4 * s;
  const float* w3i = w + 5 * s;
  // Each group of 4s points is one sub-transform of size m = 4s, and its four quarters are
  // combined point by point.
  for (int g = 0; g < n; g += 4 * s) {
    float* __restrict r0 = re + g;
    float* __restrict i0 = im + g;
    float* __restrict r1 = r0 + s;
    float* __restrict i1 = i0 + s;
    float* __restrict r2 = r1 + s;
    float* __restrict i2 = i1 + s;
    float* __restrict r3 = r2 + s;
    float* __restrict i3 = i2 + s;
    for (int j = 0; j < s; ++j) {
      const float t0r = r0[j] + r2[j], t0i = i0[j] + i2[j];
      const float t1r = r0[j] - r2[j], t1i = i0[j] - i2[j];
      const float t2r = r1[j] + r3[j], t2i = i1[j] + i3[j];
      // -i (a1 - a3)
      const float t3r = i1[j] - i3[j], t3i = r3[j] - r1[j];
      r0[j] = t0r + t2r;
      i0[j] = t0i + t2i;
      const float y1r = t1r + t3r, y1i = t1i + t3i;
      const float y2r = t0r - t2r, y2i = t0i - t2i;
      const float y3r = t1r - t3r, y3i = t1i - t3i;
      // Outputs 1 to 3 take the stage's twiddles w^j, w^2j and w^3j, stored as real then imaginary
      // spans of s entries each.
      r1[j] = y1r * w1r[j] - y1i * w1i[j];
      i1[j] = y1r * w1i[j] + y1i * w1r[j];
      r2[j] = y2r * w2r[j] - y2i * w2i[j];
      i2[j] = y2r * w2i[j] + y2i * w2r[j];
      r3[j] = y3r * w3r[j] - y3i * w3i[j];
      i3[j] = y3r * w3i[j] + y3i * w3r[j];
    }
  }
}

// The last radix-4 stage has unit twiddles and contiguous groups of four.
void radix4Last(float* __restrict re, float* __restrict im, int n) {
  for (int g = 0; g < n; g += 4) {
    float* r = re + g;
    float* i = im + g;
    const float t0r = r[0] + r[2], t0i = i[0] + i[2];
    const float t1r = r[0] - r[2], t1i = i[0] - i[2];
    const float t2r = r[1] + r[3], t2i = i[1] + i[3];
    const float t3r = i[1] - i[3], t3i = r[3] - r[1];
    r[0] = t0r + t2r;
    i[0] = t0i + t2i;
    r[1] = t1r + t3r;
    i[1] = t1i + t3i;
    r[2] = t0r - t2r;
    i[2] = t0i - t2i;
    r[3] = t1r - t3r;
    i[3] = t1i - t3i;
  }
}

}  // namespace

template <int N>
Fft<N>::Fft() : re_(N), im_(N), order_(N) {
  int m = N;
  // N = 2048 is not a power of four, so one radix-2 stage leaves sub-transforms of 1024 = 4^5; N =
  // 1024 goes straight to radix 4.
  if (kRadix2First) {
    const int half = N / 2;
    const size_t base = twiddles_.size();
    twiddles_.resize(base + 2 * static_cast<size_t>(half));
    for (int j = 0; j < half; ++j) twiddle(j, N, twiddles_[base + j], twiddles_[base + half + j]);
    m = half;
  }
  // The loop stops at m = 4 because the last stage's twiddles are all 1. For N = 1024 it stores
  // tables for m = 1024, 256, 64 and 16.
  for (; m > 4; m /= 4) {
    const int s = m / 4;
    const size_t base = twiddles_.size();
    twiddles_.resize(base + 6 * static_cast<size_t>(s));
    for (int j = 0; j < s; ++j) {
      for (int q = 1; q <= 3; ++q) {
        twiddle(q * j, m, twiddles_[base + (2 * q - 2) * s + j], twiddles_[base + (2 * q - 1) * s + j]);
      }
    }
  }
  // Bin k of a sub-transform of size m lands at (k mod r) * m / r + (its place in the size m / r
  // sub-transform), r being the radix of the stage that splits it.
  for (int k = 0; k < N; ++k) {
    int place = 0;
    int size = N;
    int rest = k;
    if (kRadix2First) {
      place += (rest % 2) * (size / 2);
      rest /= 2;
      size /= 2;
    }
    // Base-4 digit reversal. For N = 16 and k = 6: place = 2 * 4 = 8, rest 1, size 4; then 1 * 1
    // is added, so bin 6 is read from slot 9.
    while (size > 1) {
      place += (rest % 4) * (size / 4);
      rest /= 4;
      size /= 4;
    }
    order_[k] = place;
  }
}

template <int N>
void Fft<N>::forward(const float* inRe, const float* inIm, float* outRe, float* outIm) {
  float* re = re_.data();
  float* im = im_.data();
  // The input is copied into the work buffer first, so in and out may be the same arrays.
  std::memcpy(re, inRe, sizeof(float) * N);
  std::memcpy(im, inIm, sizeof(float) * N);
  const float* w = twiddles_.data();
  int m = N;
  if (kRadix2First) {
    radix2(re, im, w, N / 2);
    w += N;
    m = N / 2;
  }
  for (; m > 4; m /= 4) {
    radix4(re, im, w, N, m / 4);
    w += 6 * (m / 4);
  }
  radix4Last(re, im, N);
  for (int k = 0; k < N; ++k) {
    outRe[k] = re[order_[k]];
    outIm[k] = im[order_[k]];
  }
}

// Only these sizes are instantiated here, so any other N would fail to link.
template class Fft<2048>;
template class Fft<1024>;

}  // namespace solvane
