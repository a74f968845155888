#pragma once

#include <cstdint>
#include <vector>

#include "automix/input.h"
#include "automix/track_map.h"

namespace solvane::automix {

// A track map resampled onto a deck's own grid, in bars of 4 deck beats. Bars outside the
// profile read as silence, section kind 0 and no phrase mark.
struct Profile {
  enum Curve { kDrums, kBass, kMelody, kVocals, kEnergy };
  static constexpr int kCurves = TrackMap::kCurves;
  static constexpr int kStems = TrackMap::kStems;
  static constexpr int kMostBars = 4096;

  int len = 0;  // bars; above kMostBars the profile is unusable and holds no bars
  std::vector<float> curves[kCurves];
  std::vector<uint8_t> kind;
  std::vector<uint8_t> mark;  // first bar of a phrase
  std::vector<uint8_t> unreliable[kStems];

  float at(int curve, int bar) const { return bar >= 0 && bar < len ? curves[curve][bar] : 0.0f; }
  int kindAt(int bar) const { return bar >= 0 && bar < len ? kind[bar] : 0; }
  bool marked(int bar) const { return bar >= 0 && bar < len && mark[bar] != 0; }
  bool unreliableAt(int stem, int bar) const { return bar >= 0 && bar < len && unreliable[stem][bar] != 0; }
  // The curve's sum over bars from..from+count-1 divided by count, bars outside counting 0.
  double mean(int curve, int from, int count) const;
  // The nearest phrase start at or below the bar, not below bar 1; 0 when there is none.
  int phraseAtOrBelow(int bar) const;

 private:
  friend Profile resample(const TrackMap& map, const Deck& deck);
  std::vector<double> sums_[kCurves];  // sums_[c][i]: the curve over bars 0..i-1
  std::vector<int> phrases_;           // phraseAtOrBelow per bar
};

// Bar j takes the map point containing deck beat 4j + 2; a marked map point marks the deck
// bar nearest its start when that start lies within a beat of the bar line; bar 0 is always
// marked.
Profile resample(const TrackMap& map, const Deck& deck);

}  // namespace solvane::automix
