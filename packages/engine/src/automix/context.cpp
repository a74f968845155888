/*
 * Builds the context for planning one transition. It checks all four tempos, folds the incoming
 * tempo by half or double to bring it near the outgoing one, and resamples both maps into
 * profiles. It then fills in the present position, crossfader half, first drums-only incoming bar
 * and key fit. On failure the decks may already be copied into ctx.
 */
#include "automix/context.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace solvane::automix {

namespace {

// A key's place on the circle of fifths after a shift: a semitone is seven fifths.
int fifths(int key, int shift) { return (((key - 1) % 12 + 7 * shift) % 12 + 12) % 12; }

bool usable(const Profile& p) { return p.len >= 4 && p.len <= Profile::kMostBars; }

}  // namespace

bool drumsOnly(const Profile& p, int bar) {
  return p.at(Profile::kDrums, bar) >= 0.4f && p.at(Profile::kBass, bar) < 0.2f && p.at(Profile::kMelody, bar) < 0.2f &&
         p.at(Profile::kVocals, bar) < 0.2f;
}

bool keysFit(int keyA, int shiftA, int keyB, int shiftB) {
  const int a = fifths(keyA, shiftA);
  const int b = fifths(keyB, shiftB);
  // Keys of different modes fit only when their shifted positions coincide, as relatives do.
  if ((keyA - 1) / 12 != (keyB - 1) / 12) return a == b;
  const int apart = std::abs(a - b);
  // Distances wrap around the circle: positions 0 and 11 are one fifth apart.
  return std::min(apart, 12 - apart) <= 1;
}

bool context(const Deck& out, const Deck& in, const TrackMap& outMap, const TrackMap& inMap, int outIndex,
             double nowBeat, bool now, float crossfader, Ctx& ctx) {
  if (!(out.bpm > 0 && in.bpm > 0 && outMap.bpm > 0 && inMap.bpm > 0)) return false;
  ctx.out = out;
  ctx.in = in;
  const double ratio = in.bpm / out.bpm;
  double adjusted = ratio;
  // Example: 128 incoming over 64 outgoing is ratio 2.0, so the incoming deck plans at 64 and
  // tempoDiff is 0.
  if (ratio > std::numbers::sqrt2) {
    ctx.in.bpm = in.bpm / 2;
    adjusted = ratio / 2;
  } else if (ratio < 1 / std::numbers::sqrt2) {
    ctx.in.bpm = in.bpm * 2;
    adjusted = ratio * 2;
  }
  ctx.tempoDiff = std::abs(adjusted - 1) * 100;
  ctx.outProfile = resample(outMap, ctx.out);
  ctx.inProfile = resample(inMap, ctx.in);
  if (!usable(ctx.outProfile) || !usable(ctx.inProfile)) return false;

  ctx.outIndex = outIndex;
  ctx.inIndex = 1 - outIndex;
  ctx.nowBeat = nowBeat;
  ctx.now = now;
  // Four beats before the outgoing track's end, counted in its own beats.
  ctx.lastBeat = beatAt(out, out.duration) - 4;
  // Deck 0's half of the crossfader is -1..0 and deck 1's is 0..1.
  ctx.crossfader = outIndex == 0 ? std::clamp(crossfader, -1.0f, 0.0f) : std::clamp(crossfader, 0.0f, 1.0f);

  ctx.firstDrumsOnly = -1;
  for (int j = 0; j < ctx.inProfile.len && ctx.firstDrumsOnly < 0; ++j) {
    if (ctx.inProfile.marked(j) && drumsOnly(ctx.inProfile, j)) ctx.firstDrumsOnly = j;
  }

  ctx.keyClash = false;
  ctx.keyShift = in.keyShift;
  ctx.shiftKey = false;
  if (out.key != 0 && in.key != 0) {
    bool found = false;
    // The present shift is tried first, then 0, ±1 and ±2; the first fit wins, so an unchanged
    // shift is preferred.
    for (int s : {in.keyShift, 0, 1, -1, 2, -2}) {
      if (keysFit(in.key, s, out.key, out.keyShift)) {
        ctx.keyShift = s;
        ctx.shiftKey = s != in.keyShift;
        found = true;
        break;
      }
    }
    ctx.keyClash = !found;
  }
  return true;
}

}  // namespace solvane::automix
