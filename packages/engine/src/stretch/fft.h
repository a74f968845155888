#pragma once

#include <vector>

namespace solvane {

// Complex FFT of a fixed power-of-two size N on split real/imaginary arrays. Decimation in
// frequency: one radix-2 stage when N is not a power of four, then radix-4 stages whose inner
// loops run over contiguous butterflies (so they vectorise); the digit-reversed result is put
// back in natural order through a table. Not thread safe: it owns its work buffer.
template <int N>
class Fft {
  static_assert(N >= 16 && (N & (N - 1)) == 0, "power of two");

 public:
  Fft();

  // Forward transform, X[k] = sum x[n] e^(-2 pi i k n / N), unscaled. `in` and `out` may alias.
  void forward(const float* inRe, const float* inIm, float* outRe, float* outIm);
  // Inverse transform without the 1/N factor: the forward transform with real and imaginary
  // parts swapped on both sides.
  void inverse(const float* inRe, const float* inIm, float* outRe, float* outIm) {
    forward(inIm, inRe, outIm, outRe);
  }

 private:
  static constexpr bool kRadix2First = (N & 0x55555555) == 0;

  std::vector<float> re_, im_;
  std::vector<float> twiddles_;  // per stage: w1, w2, w3 (re, im) for radix 4; w (re, im) for radix 2
  std::vector<int> order_;       // order_[k]: where bin k lies after the stages
};

extern template class Fft<2048>;
extern template class Fft<1024>;

}  // namespace solvane
