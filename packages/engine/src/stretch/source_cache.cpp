#include "stretch/source_cache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace solvane {

namespace {

constexpr int kChunk = 256;
constexpr int kDirect = 4423;  // a chunk needing more frames than this reads the source directly

// Frames read through a span: frame j is at data[2 (j - first)].
struct SpanFrames {
  const float* data;
  long long first;
  const float* at(long long j, float*) const { return data + 2 * (j - first); }
};

// Frames mixed one at a time from the source, for chunks too wide for a span.
struct DirectFrames {
  const ShiftSource& src;
  const float* at(long long j, float* scratch) const {
    src.mix(j, 1, scratch);
    return scratch;
  }
};

bool sameSource(const ShiftSource& a, const ShiftSource& b) { return a.first == b.first && a.sameMix(b); }

}  // namespace

SourceCache::SourceCache(const ShiftTables& tables)
    : tables_(tables),
      spanData_(static_cast<size_t>(kEntries) * kSpanFrames * 2),
      gridData_(static_cast<size_t>(kEntries) * kGrid * 2) {}

const float* SourceCache::span(const ShiftSource& src, uint64_t key, long long a, long long b) {
  const int count = static_cast<int>(b - a + 1);
  int index = -1;
  for (int i = 0; i < kEntries && index < 0; ++i) {
    const Span& e = spans_[i];
    if (e.count > 0 && e.key == key && e.a <= b && e.a + e.count > a && sameSource(e.mix, src)) index = i;
  }
  long long keepFrom = a;
  long long keepTo = a - 1;  // frames [keepFrom, keepTo] are reused
  if (index >= 0) {
    const Span& e = spans_[index];
    keepFrom = std::max(a, e.a);
    keepTo = std::min(b, e.a + e.count - 1);
    // Frames past the old end were read as silence: mix them again now that more have arrived.
    if (e.last != src.last) keepTo = src.looped() ? keepFrom - 1 : std::min(keepTo, std::min(e.last, src.last));
    float* data = spanData_.data() + static_cast<size_t>(index) * kSpanFrames * 2;
    if (keepTo >= keepFrom) {
      std::memmove(data + 2 * (keepFrom - a), data + 2 * (keepFrom - e.a),
                   sizeof(float) * 2 * static_cast<size_t>(keepTo - keepFrom + 1));
    }
  } else {
    index = 0;
    for (int i = 1; i < kEntries; ++i) {
      if (spans_[i].used < spans_[index].used) index = i;
    }
  }
  Span& e = spans_[index];
  float* data = spanData_.data() + static_cast<size_t>(index) * kSpanFrames * 2;
  if (keepTo < keepFrom) {
    src.mix(a, count, data);
  } else {
    if (keepFrom > a) src.mix(a, static_cast<int>(keepFrom - a), data);
    if (keepTo < b) src.mix(keepTo + 1, static_cast<int>(b - keepTo), data + 2 * (keepTo + 1 - a));
  }
  e.mix = src;
  e.key = key;
  e.a = a;
  e.count = count;
  e.last = src.last;
  e.used = ++clock_;
  return data;
}

const float* SourceCache::gridRead(const ShiftSource& src, double position, double u, uint64_t key, int width,
                                   long long& start, double& offset) {
  const double nominal = position / u - kGridCentre;
  start = static_cast<long long>(std::ceil(nominal - 1e-9));
  offset = static_cast<double>(start) - nominal;
  int index = -1;
  for (int i = 0; i < kEntries && index < 0; ++i) {
    const Grid& e = grids_[i];
    if (e.valid && e.key == key && e.spacing == u && e.width == width && start >= e.start &&
        start < e.start + kGrid && sameSource(e.mix, src)) {
      index = i;
    }
  }
  int keep = 0;  // samples [0, keep) are reused
  if (index >= 0) {
    Grid& e = grids_[index];
    const int shift = static_cast<int>(start - e.start);
    keep = kGrid - shift;
    float* data = gridData_.data() + static_cast<size_t>(index) * kGrid * 2;
    std::memmove(data, data + 2 * shift, sizeof(float) * 2 * static_cast<size_t>(keep));
    if (e.last != src.last) {
      // Samples whose kernel reached past the old end were computed with silence there.
      const long long end = std::min(e.last, src.last);
      const long long stale = src.looped() ? start : static_cast<long long>(std::floor(static_cast<double>(end) / u)) - width - 4;
      keep = static_cast<int>(std::clamp<long long>(stale - start, 0, keep));
    }
  } else {
    index = 0;
    for (int i = 1; i < kEntries; ++i) {
      if (grids_[i].used < grids_[index].used) index = i;
    }
  }
  Grid& e = grids_[index];
  e.mix = src;
  e.key = key;
  e.spacing = u;
  e.width = width;
  e.start = start;
  e.valid = true;
  e.last = src.last;
  e.used = ++clock_;
  float* data = gridData_.data() + static_cast<size_t>(index) * kGrid * 2;
  compute(src, e, keep, kGrid, data);
  return data;
}

void SourceCache::compute(const ShiftSource& src, const Grid& grid, int from, int to, float* out) {
  const double u = grid.spacing;
  for (int s = from; s < to; s += kChunk) {
    const int e = std::min(to, s + kChunk);
    const double xa = static_cast<double>(grid.start + s) * u;
    const double xb = static_cast<double>(grid.start + e - 1) * u;
    const double reach = grid.width * std::max(u, 1.0);
    const long long fa = static_cast<long long>(std::floor(xa - reach));
    const long long fb = static_cast<long long>(std::ceil(xb + reach));
    if (fb - fa + 1 <= kDirect) {
      resample(SpanFrames{span(src, grid.key, fa, fb), fa}, grid, s, e, out);
    } else {
      resample(DirectFrames{src}, grid, s, e, out);
    }
  }
}

template <typename Frames>
void SourceCache::resample(const Frames& frames, const Grid& grid, int from, int to, float* out) const {
  const double u = grid.spacing;
  float scratch[2];
  if (u == 1) {
    // Grid samples fall on source frames.
    for (int g = from; g < to; ++g) {
      const float* y = frames.at(grid.start + g, scratch);
      out[2 * g] = y[0];
      out[2 * g + 1] = y[1];
    }
    return;
  }
  // Windowed sinc whose cut-off follows the lower of the grid's and the source's rates: stretched
  // to the grid's rate when the grid is sparser (so that it is free of aliasing), at the source's
  // when it is denser (so that it is free of images). The sum is normalised by the weights it used.
  if constexpr (std::is_same_v<Frames, SpanFrames>) {
    if (u < 1) {
      if (grid.width == 8) {
        resampleDense<8>(frames.data, frames.first, grid, from, to, out);
      } else {
        resampleDense<4>(frames.data, frames.first, grid, from, to, out);
      }
      return;
    }
  }
  const float* kernel = tables_.kernel(grid.width);
  const double scale = std::max(u, 1.0);
  const double reach = grid.width * scale;
  const float step = static_cast<float>(ShiftTables::kPhases / scale);
  for (int g = from; g < to; ++g) {
    const double x = static_cast<double>(grid.start + g) * u;
    const long long lo = static_cast<long long>(std::floor(x - reach)) + 1;
    const long long hi = static_cast<long long>(std::ceil(x + reach)) - 1;
    float d = static_cast<float>((x - static_cast<double>(lo)) * ShiftTables::kPhases / scale);
    float sum = 0, left = 0, right = 0;
    for (long long j = lo; j <= hi; ++j, d -= step) {
      const float t = std::fabs(d);
      const int i = static_cast<int>(t);
      const float w = kernel[i] + (t - static_cast<float>(i)) * (kernel[i + 1] - kernel[i]);
      const float* y = frames.at(j, scratch);
      sum += w;
      left += w * y[0];
      right += w * y[1];
    }
    out[2 * g] = sum > 1e-6f ? left / sum : 0.0f;
    out[2 * g + 1] = sum > 1e-6f ? right / sum : 0.0f;
  }
}

template <int kWidth>
void SourceCache::resampleDense(const float* data, long long first, const Grid& grid, int from, int to, float* out) const {
  // Every grid sample takes the same number of taps, one source frame apart: its weights lie
  // between two rows of the table, already normalised, and each step below runs over whole rows.
  constexpr int kRow = 4 * kWidth;  // two channels by 2 kWidth taps
  const float* rows = tables_.rows(kWidth);
  for (int g = from; g < to; ++g) {
    const double x = static_cast<double>(grid.start + g) * grid.spacing;
    const long long lo = static_cast<long long>(std::floor(x - kWidth)) + 1;
    const float phase = static_cast<float>((x - static_cast<double>(lo) - (kWidth - 1)) * ShiftTables::kPhases);
    const int q = static_cast<int>(phase);
    const float f = phase - static_cast<float>(q);
    const float* a = rows + q * kRow;
    const float* b = a + kRow;
    const float* y = data + 2 * (lo - first);
    float sum[kRow];
    for (int n = 0; n < kRow; ++n) sum[n] = (a[n] + f * (b[n] - a[n])) * y[n];
    for (int h = kRow / 2; h > 1; h /= 2) {
      for (int n = 0; n < h; ++n) sum[n] += sum[n + h];
    }
    out[2 * g] = sum[0];
    out[2 * g + 1] = sum[1];
  }
}

}  // namespace solvane
