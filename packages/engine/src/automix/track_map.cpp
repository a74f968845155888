/*
 * Loads one track's analysed map from caller arrays in a single call. All inputs are checked
 * before anything is written, so a false return leaves the previous map in place. Curves are
 * clamped to 0..1, kinds and marks are normalised, and the stem flags are copied only when given.
 */
#include "automix/track_map.h"

#include <cmath>

namespace solvane::automix {

bool TrackMap::assign(int32_t trackId, double gridBpm, double gridFirstBeat, int32_t perBar, int32_t count,
                      const float* const curveArrays[kCurves], const uint8_t* kinds, const uint8_t* marks,
                      const uint8_t* stems) {
  if (trackId == 0 || !std::isfinite(gridBpm) || gridBpm <= 0 || !std::isfinite(gridFirstBeat) || count < 1 ||
      count > kMostPoints || curveArrays == nullptr || kinds == nullptr || marks == nullptr) {
    return false;
  }
  for (int c = 0; c < kCurves; ++c) {
    if (curveArrays[c] == nullptr) return false;
  }
  const auto n = static_cast<size_t>(count);
  track = trackId;
  bpm = gridBpm;
  firstBeat = gridFirstBeat;
  // A bar length outside 2..8 falls back to 4.
  beatsPerBar = perBar >= 2 && perBar <= 8 ? perBar : 4;
  for (int c = 0; c < kCurves; ++c) {
    curves[c].resize(n);
    for (size_t i = 0; i < n; ++i) {
      const float v = curveArrays[c][i];
      // NaN, infinities and non-positive values become 0, and anything above 1 becomes 1; 1.7
      // stores as 1.
      curves[c][i] = std::isfinite(v) && v > 0 ? (v > 1 ? 1 : v) : 0;
    }
  }
  kind.resize(n);
  mark.resize(n);
  for (size_t i = 0; i < n; ++i) {
    // Kinds above 5 are stored as 0.
    kind[i] = kinds[i] > 5 ? 0 : kinds[i];
    mark[i] = marks[i] != 0 ? 1 : 0;
  }
  for (int s = 0; s < kStems; ++s) {
    unreliable[s].clear();
    // Without stem data every stem's flags stay empty.
    if (stems == nullptr) continue;
    unreliable[s].resize(n);
    // Stem flags are laid out stem after stem, so stem s starts at s * n.
    for (size_t i = 0; i < n; ++i) unreliable[s][i] = stems[s * n + i] != 0 ? 1 : 0;
  }
  return true;
}

}  // namespace solvane::automix
