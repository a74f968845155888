/*
 * Resamples a track map onto a deck's bar grid and answers range queries over the result.
 * `resample` fills the per-bar curves, section kinds, reliability flags and phrase marks. It then
 * builds prefix sums and a table of the last phrase start per bar, so `mean` and `phraseAtOrBelow`
 * answer without a scan. When a track is longer than kMostBars, `len` is set past that limit and
 * the vectors are left empty.
 */
#include "automix/profile.h"

#include <algorithm>
#include <cmath>

namespace solvane::automix {

// The sum of the in-range bars is divided by `count`, not by the number of bars in range, so bars
// outside the profile count as zero. For example, from -2 with count 4 sums bars 0 and 1 and
// divides by 4.
double Profile::mean(int curve, int from, int count) const {
  if (count <= 0) return 0;
  const int a = std::clamp(from, 0, len);
  const int b = std::clamp(from + count, 0, len);
  if (b <= a) return 0;
  return (sums_[curve][static_cast<size_t>(b)] - sums_[curve][static_cast<size_t>(a)]) / count;
}

// Bars past the end read the last bar's entry.
int Profile::phraseAtOrBelow(int bar) const {
  if (bar < 1 || len == 0) return 0;
  return phrases_[static_cast<size_t>(std::min(bar, len - 1))];
}

Profile resample(const TrackMap& map, const Deck& deck) {
  Profile p;
  const double beats = beatAt(deck, deck.duration);
  // Whole bars of 4 deck beats. A non-finite beat count gives 0 bars and an empty profile.
  const double bars = std::isfinite(beats) ? std::floor(beats / 4) : 0;
  if (bars <= 0) return p;
  if (bars > Profile::kMostBars) {
    p.len = Profile::kMostBars + 1;
    return p;
  }
  p.len = static_cast<int>(bars);
  const auto n = static_cast<size_t>(p.len);
  for (auto& c : p.curves) c.assign(n, 0.0f);
  p.kind.assign(n, 0);
  p.mark.assign(n, 0);
  for (auto& u : p.unreliable) u.assign(n, 0);

  const auto points = static_cast<long long>(map.kind.size());
  const double barMs = map.beatsPerBar * 60000.0 / map.bpm;
  if (points > 0 && barMs > 0) {
    for (size_t j = 0; j < n; ++j) {
      // Each bar is sampled at deck beat 4j + 2, the middle of the bar, and converted to the map's
      // bar index. Bars falling outside the map keep zeros and kind 0.
      const double at = std::floor((msAt(deck, 4.0 * static_cast<double>(j) + 2) - map.firstBeat) / barMs);
      if (!(at >= 0 && at < static_cast<double>(points))) continue;
      const auto i = static_cast<size_t>(at);
      for (int c = 0; c < Profile::kCurves; ++c) p.curves[c][j] = map.curves[c][i];
      p.kind[j] = map.kind[i];
      for (int s = 0; s < Profile::kStems; ++s) {
        // A stem whose map has no reliability data stays marked reliable.
        if (!map.unreliable[s].empty()) p.unreliable[s][j] = map.unreliable[s][i];
      }
    }
    for (long long i = 0; i < points; ++i) {
      if (map.mark[static_cast<size_t>(i)] == 0) continue;
      const double b = beatAt(deck, map.firstBeat + static_cast<double>(i) * barMs);
      // The map bar's start is rounded to the nearest deck bar and kept within one beat. Beat 33
      // rounds to bar 8 and is kept; beat 34 rounds to bar 9, is two beats away, and is dropped.
      const double bar = std::round(b / 4);
      if (std::abs(b - 4 * bar) <= 1 && bar >= 0 && bar < bars) p.mark[static_cast<size_t>(bar)] = 1;
    }
  }
  p.mark[0] = 1;

  for (int c = 0; c < Profile::kCurves; ++c) {
    p.sums_[c].resize(n + 1);
    p.sums_[c][0] = 0;
    for (size_t j = 0; j < n; ++j) p.sums_[c][j + 1] = p.sums_[c][j] + p.curves[c][j];
  }
  p.phrases_.assign(n, 0);
  // Carries the last marked bar forward; entry 0 stays 0.
  for (size_t j = 1; j < n; ++j) p.phrases_[j] = p.mark[j] != 0 ? static_cast<int>(j) : p.phrases_[j - 1];
  return p;
}

}  // namespace solvane::automix
