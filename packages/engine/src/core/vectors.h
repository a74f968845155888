#pragma once

// Small fixed vectors for the hot loops. Arithmetic on them is lane by lane, with the same
// operation order as the scalar code they replace, so results stay bit for bit the same.
#include <cstdint>
#include <cstring>

// A helper that takes or returns these vectors is always inlined into its caller: a caller
// built for AVX2 and a helper built without it would disagree on how to pass them. So they
// never cross a call boundary.
#define SOLVANE_VECTOR_INLINE [[gnu::always_inline]] inline

namespace solvane {

using Pair = double __attribute__((vector_size(16)));     // left and right in double precision
using Quad = double __attribute__((vector_size(32)));     // two stereo pairs, or four gains
using FloatPair = float __attribute__((vector_size(8)));  // one interleaved stereo frame
using Floats = float __attribute__((vector_size(32)));    // four interleaved stereo frames

// Unaligned loads and stores of interleaved floats.
template <class V>
SOLVANE_VECTOR_INLINE V loadFrames(const float* from) {
  V v;
  std::memcpy(&v, from, sizeof v);
  return v;
}
template <class V>
SOLVANE_VECTOR_INLINE void storeFrames(float* to, V v) {
  std::memcpy(to, &v, sizeof v);
}

}  // namespace solvane
