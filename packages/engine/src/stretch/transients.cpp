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

Cuts cutPoints(const ShiftState& s, long long start, double spacing, double hop, int fade) {
  double t[ShiftState::kMarkers];
  for (int i = 0; i < ShiftState::kMarkers; ++i) t[i] = s.markers[i].position / spacing - static_cast<double>(start);
  const auto onGrid = [&](int i) { return t[i] >= 0 && t[i] < kGrid; };
  const auto isAttack = [&](int i) { return s.markers[i].kind == ShiftMarker::kAttack; };

  Cuts cuts;
  double out = kGrid;
  double in = -1;
  double passed = -1;  // the latest release passed over
  for (int i = 0; i < ShiftState::kMarkers; ++i) {
    if (!onGrid(i)) continue;
    if (t[i] > kCentre) {
      out = std::min(out, t[i]);
      continue;
    }
    // A release just before the centre that closely follows an attack ends a short sound: the
    // frame cuts in at the attack and out after the release instead.
    bool pass = false;
    if (!isAttack(i) && kCentre - t[i] < hop) {
      for (int k = 0; k < ShiftState::kMarkers && !pass; ++k) {
        pass = onGrid(k) && isAttack(k) && t[i] - t[k] > 0 && t[i] - t[k] < hop + fade;
      }
    }
    if (pass) {
      passed = std::max(passed, t[i]);
    } else if (t[i] > in) {
      in = t[i];
      cuts.attack = isAttack(i);
    }
  }
  if (out < kGrid) cuts.cutOut = static_cast<int>(out);
  if (in >= 0) cuts.cutIn = static_cast<int>(in);
  if (cuts.attack && passed > in) {
    const int end = static_cast<int>(passed) + fade;
    if (cuts.cutOut < 0 || cuts.cutOut > end) cuts.cutOut = end;
  }
  return cuts;
}

}  // namespace solvane
