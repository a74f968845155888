#include "stretch/transients.h"

#include <algorithm>
#include <cmath>

namespace solvane {

namespace {

constexpr int kGrid = 2304;
constexpr int kCentre = 1280;
constexpr int kBlock = 16;
constexpr int kBlocks = kGrid / kBlock;  // 144
constexpr int kBackground = 60;          // sub-blocks of background before a candidate

float energy(const float* grid, int from, int count) {
  float e = 0;
  for (int g = from; g < from + count; ++g) e += grid[2 * g] * grid[2 * g] + grid[2 * g + 1] * grid[2 * g + 1];
  return e;
}

}  // namespace

void keep(ShiftState& s, double position, ShiftMarker::Kind kind, double spacing) {
  // The same transient is seen by several overlapping frames; keep it once.
  for (const ShiftMarker& m : s.markers) {
    if (m.kind == kind && std::abs(m.position - position) < 48 * spacing) return;
  }
  s.markers[s.markerIndex] = ShiftMarker{position, kind};
  s.markerIndex = (s.markerIndex + 1) % ShiftState::kMarkers;
}

void detectTransients(ShiftState& s, const float* grid, long long start, double spacing) {
  float e[kBlocks];
  double c[kBlocks + 1];  // c[i]: energy of sub-blocks 0 .. i - 1
  float loudest = 0;
  c[0] = 0;
  for (int i = 0; i < kBlocks; ++i) {
    e[i] = energy(grid, kBlock * i, kBlock);
    loudest = std::max(loudest, e[i]);
    c[i + 1] = c[i] + e[i];
  }
  const double floor = 0.02 * loudest;
  const auto at = [&](int sample) { return static_cast<double>(start + sample) * spacing; };

  for (int i = 4; i <= kBlocks - 4;) {
    const int from = std::max(0, i - kBackground);
    const double rise = (c[i + 4] - c[i]) / 4;
    const double background = 8 * (c[i] - c[from]) / (i - from);
    const double recent = std::max(0.0, (c[i] - c[i - 4]) / 4);
    if (!(rise > background && rise > 4 * recent && rise > floor)) {
      ++i;
      continue;
    }
    // Sharpen the position: the first sub-block above the background, then its first group of 4.
    int sample = kBlock * i;
    for (int k = i; k < i + 4; ++k) {
      if (e[k] > background) {
        sample = kBlock * k;
        for (int q = 0; q < kBlock; q += 4) {
          if (energy(grid, kBlock * k + q, 4) * 4 > background) {
            sample = kBlock * k + q;
            break;
          }
        }
        break;
      }
    }
    keep(s, at(sample), ShiftMarker::kAttack, spacing);
    i += 4;
  }

  for (int j = 4; j <= kBlocks - 17;) {
    const int from = std::max(0, j - kBackground);
    const double before = (c[j] - c[j - 4]) / 4;
    const double after = 8 * (c[j + 16] - c[j]) / 16;
    const double background = (c[j] - c[from]) / (j - from);
    if (before > after && after < background && before > floor) {
      keep(s, at(kBlock * j), ShiftMarker::kRelease, spacing);
      j += 16;
    } else {
      ++j;
    }
  }
}

Cuts cutPoints(const ShiftState& s, long long start, double spacing, double hop, int fade, double faster) {
  double t[ShiftState::kMarkers];
  for (int i = 0; i < ShiftState::kMarkers; ++i) t[i] = s.markers[i].position / spacing - static_cast<double>(start);
  const auto onGrid = [&](int i) { return t[i] >= 0 && t[i] < kGrid; };
  const auto isAttack = [&](int i) { return s.markers[i].kind == ShiftMarker::kAttack; };
  // A release that closely follows an attack ends a short sound (a click, a hit): the frames
  // that hold the attack neither cut in nor out at it; frames further on cut in at it.
  const auto endsShortSound = [&](int i) {
    if (isAttack(i) || kCentre - t[i] >= hop) return false;
    for (int k = 0; k < ShiftState::kMarkers; ++k) {
      if (onGrid(k) && isAttack(k) && t[i] - t[k] > 0 && t[i] - t[k] < hop + fade) return true;
    }
    return false;
  };

  Cuts cuts;
  double out = kGrid;
  double in = -1;
  double before = -1;  // the latest cut-in before `in`
  for (int i = 0; i < ShiftState::kMarkers; ++i) {
    if (!onGrid(i) || endsShortSound(i)) continue;
    // The frame nearest an attack starts from it: an attack up to half a hop after the centre
    // cuts in; any other marker after the centre cuts out.
    if (t[i] > kCentre && !(isAttack(i) && t[i] <= kCentre + hop / 2)) {
      out = std::min(out, t[i]);
    } else if (t[i] > in) {
      before = in;
      in = t[i];
      cuts.attack = isAttack(i);
    } else {
      before = std::max(before, t[i]);
    }
  }
  if (out < kGrid) cuts.cutOut = static_cast<int>(out);
  if (in < 0) return cuts;
  cuts.cutIn = static_cast<int>(in);
  cuts.nearest = cuts.attack && std::abs(in - kCentre) <= hop / 2;
  if (!cuts.nearest) return cuts;
  if (before >= 0) cuts.before = static_cast<int>(before);
  // The part before the attack ends where the deck reaches the attack, or, when the grid runs
  // faster, earlier: the part after fills in from there (not reaching back past an earlier cut).
  const double lead = std::ceil(faster * (in - kCentre));
  cuts.lead = static_cast<int>(std::clamp(lead, 0.0, std::max(0.0, in - std::max(before, 0.0) - fade)));
  return cuts;
}

}  // namespace solvane
