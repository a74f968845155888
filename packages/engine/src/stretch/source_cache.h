#pragma once

#include <cstdint>
#include <vector>

#include "stretch/shift_source.h"
#include "stretch/shift_tables.h"

namespace solvane {

// The shifter's source reading: mixed frames (spans) and resampled analysis grids, each in a
// small least-recently-used cache so that consecutive frames of a stream mix and resample every
// stretch of source only once. Everything is allocated by the constructor. Entries are keyed by
// the reader and the source's mix, so streams never read each other's material.
class SourceCache {
 public:
  static constexpr int kGrid = 2304;   // samples per channel in an analysis grid
  static constexpr int kGridCentre = 1280;
  static constexpr int kSpanFrames = 4424;
  static constexpr int kEntries = 16;

  explicit SourceCache(const ShiftTables& tables);

  // The grid around `position` read at spacing `u` (source frames per grid sample) with the
  // windowed-sinc kernel of half width `width` (8 or 4): kGrid interleaved stereo samples at
  // source positions (start + g) * u. Returns the samples; `start` receives the first grid
  // index and `offset` start - (position / u - kGridCentre), the grid's fractional offset.
  const float* gridRead(const ShiftSource& src, double position, double u, uint64_t key, int width,
                        long long& start, double& offset);

  // Frames a .. b (b - a < kSpanFrames) mixed to interleaved stereo.
  const float* span(const ShiftSource& src, uint64_t key, long long a, long long b);

 private:
  struct Span {
    ShiftSource mix;
    uint64_t key = 0;
    long long a = 0;
    int count = 0;  // 0: empty
    long long last = -1;
    long long used = 0;
  };
  struct Grid {
    ShiftSource mix;
    uint64_t key = 0;
    double spacing = 0;
    int width = 0;
    long long start = 0;
    bool valid = false;
    long long last = -1;
    long long used = 0;
  };

  // Computes grid samples [from, to) of `grid` (data `out`) in chunks of 256.
  void compute(const ShiftSource& src, const Grid& grid, int from, int to, float* out);
  template <typename Frames>
  void resample(const Frames& frames, const Grid& grid, int from, int to, float* out) const;
  // The grid denser than the source, from the span `data` whose first frame is `first`.
  template <int kWidth>
  void resampleDense(const float* data, long long first, const Grid& grid, int from, int to, float* out) const;

  const ShiftTables& tables_;
  std::vector<float> spanData_;
  std::vector<float> gridData_;
  Span spans_[kEntries];
  Grid grids_[kEntries];
  long long clock_ = 0;
};

}  // namespace solvane
