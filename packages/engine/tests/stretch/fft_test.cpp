/*
 * Checks Fft<N>'s forward and inverse transforms against a direct double-precision DFT of random
 * complex input. It also checks that forward then inverse, in place, return the input scaled by N.
 * Forward uses the negative exponent and inverse the positive one, and neither divides by N.
 */
#include "stretch/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace solvane {
namespace {

// Compares with a direct DFT in double precision, for both sizes and both directions.
template <int N>
void checkAgainstDft() {
  // Seeded with N, so each size always gets the same input.
  std::mt19937 random(N);
  std::uniform_real_distribution<float> value(-1, 1);
  std::vector<float> re(N), im(N), outRe(N), outIm(N);
  for (int i = 0; i < N; ++i) {
    re[i] = value(random);
    im[i] = value(random);
  }
  Fft<N> fft;
  for (const int sign : {-1, 1}) {
    if (sign < 0) {
      fft.forward(re.data(), im.data(), outRe.data(), outIm.data());
    } else {
      fft.inverse(re.data(), im.data(), outRe.data(), outIm.data());
    }
    double worst = 0;
    for (int k = 0; k < N; ++k) {
      double sr = 0, si = 0;
      for (int n = 0; n < N; ++n) {
        // Reducing k n modulo N keeps the angle below 2 pi. For example, N = 1024, k = n = 1000
        // gives 1000000 % 1024 = 576.
        const double a = sign * 2 * M_PI * static_cast<double>((static_cast<long long>(k) * n) % N) / N;
        sr += re[n] * std::cos(a) - im[n] * std::sin(a);
        si += re[n] * std::sin(a) + im[n] * std::cos(a);
      }
      worst = std::max(worst, std::hypot(outRe[k] - sr, outIm[k] - si));
    }
    // Inputs of magnitude about 0.8 summed over N points: float rounding stays near 1e-6 x N.
    EXPECT_LT(worst, 2e-4) << "size " << N << " sign " << sign;
  }
}

TEST(Fft, MatchesDirectTransform2048) { checkAgainstDft<2048>(); }
TEST(Fft, MatchesDirectTransform1024) { checkAgainstDft<1024>(); }

TEST(Fft, InverseUndoesForwardInPlace) {
  std::vector<float> re(2048), im(2048);
  for (int i = 0; i < 2048; ++i) {
    re[i] = std::sin(0.1f * static_cast<float>(i));
    im[i] = static_cast<float>(i % 7) - 3;
  }
  const auto original = re;
  const auto originalIm = im;
  Fft<2048> fft;
  // Input and output are the same buffers, so the transforms must work in place.
  fft.forward(re.data(), im.data(), re.data(), im.data());
  fft.inverse(re.data(), im.data(), re.data(), im.data());
  for (int i = 0; i < 2048; ++i) {
    // The inverse is unnormalised, so the round trip gives 2048 times the input.
    EXPECT_NEAR(re[i] / 2048, original[i], 1e-5);
    EXPECT_NEAR(im[i] / 2048, originalIm[i], 1e-5);
  }
}

}  // namespace
}  // namespace solvane
