#pragma once

// Biquad sections running several stereo signals side by side in vector lanes, for the channel
// strips. Lane by lane the arithmetic is exactly that of one section on one channel.
#include "core/biquad.h"
#include "core/vectors.h"

namespace solvane {

// Eight lanes as two Quads: GCC would run a 64-byte vector through memory on AVX2.
struct Oct {
  Quad lo, hi;
  SOLVANE_VECTOR_INLINE friend Oct operator+(Oct a, Oct b) { return {a.lo + b.lo, a.hi + b.hi}; }
  SOLVANE_VECTOR_INLINE friend Oct operator-(Oct a, Oct b) { return {a.lo - b.lo, a.hi - b.hi}; }
  SOLVANE_VECTOR_INLINE friend Oct operator*(Oct a, Oct b) { return {a.lo * b.lo, a.hi * b.hi}; }
};

// Lane access alike for every width.
template <class V>
SOLVANE_VECTOR_INLINE double laneOf(const V& v, int k) {
  return v[k];
}
SOLVANE_VECTOR_INLINE double laneOf(const Oct& v, int k) { return k < 4 ? v.lo[k] : v.hi[k - 4]; }
template <class V>
SOLVANE_VECTOR_INLINE void setLane(V& v, int k, double x) {
  v[k] = x;
}
SOLVANE_VECTOR_INLINE void setLane(Oct& v, int k, double x) {
  if (k < 4) {
    v.lo[k] = x;
  } else {
    v.hi[k - 4] = x;
  }
}
// One biquad section per pair of lanes: slot k drives lanes 2k (left) and 2k + 1 (right). Its
// state is held in locals for a piece.
template <class V>
struct Section {
  static constexpr int kSlots = sizeof(V) / sizeof(double) / 2;  // stereo pairs of lanes
  V b0, b1, b2, a1, a2, s1, s2;

  SOLVANE_VECTOR_INLINE static Section load(const Biquad* const (&c)[kSlots], BiquadState* const (&st)[kSlots]) {
    Section l;
    for (int k = 0; k < kSlots; ++k) {
      for (int ch = 0; ch < 2; ++ch) {
        const int at = 2 * k + ch;
        setLane(l.b0, at, c[k]->b0);
        setLane(l.b1, at, c[k]->b1);
        setLane(l.b2, at, c[k]->b2);
        setLane(l.a1, at, c[k]->a1);
        setLane(l.a2, at, c[k]->a2);
        setLane(l.s1, at, st[k][ch].s1);
        setLane(l.s2, at, st[k][ch].s2);
      }
    }
    return l;
  }
  SOLVANE_VECTOR_INLINE void store(BiquadState* const (&st)[kSlots]) const {
    for (int k = 0; k < kSlots; ++k) {
      for (int ch = 0; ch < 2; ++ch) st[k][ch] = {laneOf(s1, 2 * k + ch), laneOf(s2, 2 * k + ch)};
    }
  }
  SOLVANE_VECTOR_INLINE V operator()(V x) {
    const V y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    return y;
  }
};

// A Split with the same Frame in both halves, and the halves of a Split.
SOLVANE_VECTOR_INLINE Quad twice(Pair f) { return __builtin_shufflevector(f, f, 0, 1, 0, 1); }
SOLVANE_VECTOR_INLINE Oct twice(Quad f) { return {f, f}; }
SOLVANE_VECTOR_INLINE Pair lower(Quad s) { return __builtin_shufflevector(s, s, 0, 1); }
SOLVANE_VECTOR_INLINE Pair upper(Quad s) { return __builtin_shufflevector(s, s, 2, 3); }
SOLVANE_VECTOR_INLINE Quad lower(Oct s) { return s.lo; }
SOLVANE_VECTOR_INLINE Quad upper(Oct s) { return s.hi; }

// Strip k's two lanes of a Frame, and the Frame of every strip's stereo frame.
SOLVANE_VECTOR_INLINE Pair stereoOf(Pair f, int) { return f; }
SOLVANE_VECTOR_INLINE Pair stereoOf(Quad f, int k) { return k == 0 ? lower(f) : upper(f); }
SOLVANE_VECTOR_INLINE Pair frameOf(const Pair (&strips)[1]) { return strips[0]; }
SOLVANE_VECTOR_INLINE Quad frameOf(const Pair (&strips)[2]) {
  return __builtin_shufflevector(strips[0], strips[1], 0, 1, 2, 3);
}

// The strips filtered in one pass: each strip's two channels take two lanes of a Frame, and a
// Split holds two sections side by side (lanes: section 0 of every strip, then section 1). The
// isolator's sections form four stages of at most two sections each, so a frame needs four
// Splits and one Frame-wide all-pass. Two strips in one pass give the processor two independent
// sets of recurrences to overlap, and fill the lanes the one-strip all-pass, mix and outputs
// leave idle.
template <int kStrips>
struct Width;
template <>
struct Width<1> {
  using Frame = Pair;
  using Split = Quad;
};
template <>
struct Width<2> {
  using Frame = Quad;
  using Split = Oct;
};

}  // namespace solvane
