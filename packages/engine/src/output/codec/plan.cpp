#include "output/codec/plan.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "output/codec/bits.h"

namespace solvane {
namespace {

constexpr int kSegments = 8;
constexpr int kSegmentLength = kBlockFrames / kSegments;
constexpr int kTaper = 60;
constexpr int kMaxPartitionOrder = 3;
constexpr int kMaxRiceParameter = 14;
constexpr int32_t kMaxLinearResidual = 2097151;  // keeps every Rice quotient within the decoder's limit
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

static_assert(kBlockFrames == 240, "the packed format is defined for 240-frame blocks");

// The folded residuals of 30 samples. Only the bit length of the largest enters a price, and
// the or of all values has the same bit length, so the segment keeps that.
struct Segment {
  int64_t sum = 0;
  uint32_t bits = 0;
  int count = 0;
};

// Cost in bits of one partition of m residuals summing to s, the largest with bit length
// `width`; its parameter goes to k. Raw (escape) is the first candidate; a Rice parameter must
// be strictly cheaper to replace it.
int64_t partitionCost(int m, int64_t s, int width, int32_t& k) {
  if (m == 0) {
    k = 0;
    return 4;
  }
  k = kEscapeParameter;
  int64_t best = 9 + int64_t{m} * width;
  int lo = 0, hi = 1;
  if (s >= m) {
    const int l = static_cast<int>(std::bit_width(static_cast<uint64_t>(s / m))) - 1;  // floor(log2(s / m))
    if (l <= 1) {
      hi = l + 1;
    } else if (l <= kMaxRiceParameter) {
      lo = l - 1;
      hi = std::min(kMaxRiceParameter, l + 1);
    } else {
      lo = kMaxRiceParameter - 1;
      hi = kMaxRiceParameter;
    }
  }
  for (int p = lo; p <= hi; ++p) {
    const int64_t cost = p == 0 ? s + m + 4
                                : int64_t{m} * (p + 1) + 4 + (std::max<int64_t>(0, s - (int64_t{m} << (p - 1))) >> p);
    if (cost < best) {
      best = cost;
      k = p;
    }
  }
  return best;
}

std::array<Segment, kSegments> summarise(const int32_t* r, int first) {
  // Folded values stay below 2^22 (the encoder's residual limit), so a segment's sum fits in
  // 32 bits; index 0, when left out, counts as a zero.
  uint32_t u[kBlockFrames];
  for (int i = 0; i < kBlockFrames; ++i) u[i] = foldResidual(r[i]);
  u[0] = first > 0 ? 0 : u[0];
  std::array<Segment, kSegments> segments{};
  for (int s = 0; s < kSegments; ++s) {
    uint32_t sum = 0, bits = 0;
    for (int i = s * kSegmentLength; i < (s + 1) * kSegmentLength; ++i) {
      sum += u[i];
      bits |= u[i];
    }
    segments[s] = {sum, bits, kSegmentLength - (s == 0 ? first : 0)};
  }
  return segments;
}

// The analysis window times the samples, and the autocorrelation R[0..12] of that. Each R[lag]
// sums y[i] y[i - lag] in rising i; the 13 sums run side by side in pairs of lanes. z holds y
// reversed with zeros after it, so that y[i - lag] for the lags of one i lie side by side, and
// the terms with i < lag are zeros, which leave a sum that starts at zero unchanged.
void autocorrelation(const int32_t* x, double* r) {
  constexpr int kPairs = (kMaxLinearOrder + 2) / 2;
  double z[kBlockFrames + 2 * kPairs] = {};
  for (int i = 0; i < kBlockFrames; ++i) z[kBlockFrames - 1 - i] = x[i] * linearPredictors::window[i];
  using Pair = double __attribute__((vector_size(16)));
  Pair sums[kPairs] = {};
  for (int i = 0; i < kBlockFrames; ++i) {
    const double* lags = z + kBlockFrames - 1 - i;
    for (int p = 0; p < kPairs; ++p) {
      Pair y;
      std::memcpy(&y, lags + 2 * p, sizeof y);
      sums[p] += lags[0] * y;
    }
  }
  for (int lag = 0; lag <= kMaxLinearOrder; ++lag) r[lag] = sums[lag / 2][lag % 2];
}

// Levinson-Durbin for orders 1..12: each order's coefficients and prediction error, stopping
// at the first order whose error is not positive. Returns how many orders were computed.
int levinson(const double* r, double (&coefficients)[kMaxLinearOrder][kMaxLinearOrder],
             double (&error)[kMaxLinearOrder]) {
  double a[kMaxLinearOrder] = {};
  double e = r[0];
  for (int m = 0; m < kMaxLinearOrder; ++m) {
    double acc = r[m + 1];
    for (int j = 0; j < m; ++j) acc -= a[j] * r[m - j];
    const double k = acc / e;
    double next[kMaxLinearOrder] = {};
    for (int j = 0; j < m; ++j) next[j] = a[j] - k * a[m - 1 - j];
    next[m] = k;
    std::copy(next, next + m + 1, a);
    std::copy(a, a + m + 1, coefficients[m]);
    e *= 1 - k * k;
    error[m] = e;
    if (!(e > 0)) return m + 1;
  }
  return kMaxLinearOrder;
}

// The order that minimises (240 - l) / 2 * log2(error) + 20 l; the first minimum wins.
int chooseOrder(const double* error, int orders) {
  int best = 1;
  double bestScore = std::numeric_limits<double>::infinity();
  for (int l = 1; l <= orders; ++l) {
    const double e = error[l - 1];
    const double score = e > 0 ? (kBlockFrames - l) * 0.5 * std::log2(e) + 20.0 * l : -1e300;
    if (score < bestScore) {
      bestScore = score;
      best = l;
    }
  }
  return best;
}

// Quantises to `precision` bits with error feedback; false when the coefficients need a
// negative shift at that precision.
bool quantise(const double* c, int order, int precision, Plan& out) {
  double largest = 0;
  for (int j = 0; j < order; ++j) largest = std::max(largest, std::fabs(c[j]));
  if (!std::isfinite(largest)) return false;
  int exponent = 0;
  std::frexp(largest, &exponent);
  const int shift = precision - 1 - exponent;
  if (shift < 0) return false;
  out.shift = std::min(shift, 15);
  const double scale = std::ldexp(1.0, out.shift);
  const double qmax = (1 << (precision - 1)) - 1, qmin = -(1 << (precision - 1));
  double a = 0;
  for (int j = 0; j < order; ++j) {
    a += c[j] * scale;
    const double q = std::clamp(std::round(a), qmin, qmax);
    out.coefficients[j] = static_cast<int32_t>(q);
    a -= q;
  }
  out.linear = true;
  out.order = order;
  out.precision = precision;
  return true;
}

std::array<double, kBlockFrames> makeWindow() {
  std::array<double, kBlockFrames> w{};
  for (int i = 0; i < kBlockFrames; ++i) {
    const int edge = std::min(i, kBlockFrames - 1 - i);
    w[i] = edge < kTaper ? 0.5 - 0.5 * std::cos(std::numbers::pi * edge / kTaper) : 1.0;
  }
  return w;
}

}  // namespace

const std::array<double, kBlockFrames> linearPredictors::window = makeWindow();

int64_t partition(const int32_t* residuals, int first, int64_t header, Plan& plan) {
  const std::array<Segment, kSegments> segments = summarise(residuals, first);
  int64_t best = kNever;
  for (int order = 0; order <= kMaxPartitionOrder; ++order) {
    const int parts = 1 << order, joined = kSegments >> order;
    int32_t rice[kMaxPartitions];
    int64_t total = header + 2;
    for (int p = 0; p < parts && total < best; ++p) {
      Segment sum;
      for (int s = p * joined; s < (p + 1) * joined; ++s) {
        sum.sum += segments[s].sum;
        sum.bits |= segments[s].bits;
        sum.count += segments[s].count;
      }
      total += partitionCost(sum.count, sum.sum, static_cast<int>(std::bit_width(sum.bits)), rice[p]);
    }
    if (total < best) {
      best = total;
      plan.partitionOrder = order;
      std::copy(rice, rice + parts, plan.rice);
    }
  }
  plan.cost = best;
  return best;
}

Plan plan(const int32_t* x, int bits) {
  Plan best;
  if (std::all_of(x + 1, x + kBlockFrames, [&](int32_t v) { return v == x[0]; })) {
    best.constant = true;
    best.cost = bits + 1;
    return best;
  }
  best.cost = kNever;
  int32_t r[kMaxFixedOrder + 1][kBlockFrames];
  fixedResiduals(x, r);
  for (int order = 0; order <= kMaxFixedOrder; ++order) {
    Plan candidate;
    candidate.order = order;
    if (partition(r[order], order > 0 ? 1 : 0, order > 0 ? bits + 5 : 5, candidate) < best.cost) best = candidate;
  }
  return best;
}

void planLinear(const int32_t* x, int bits, Plan& current) {
  double r[kMaxLinearOrder + 1];
  autocorrelation(x, r);
  if (!(r[0] > 0)) return;
  double coefficients[kMaxLinearOrder][kMaxLinearOrder];
  double error[kMaxLinearOrder];
  const int order = chooseOrder(error, levinson(r, coefficients, error));
  const double* c = coefficients[order - 1];

  // The cost at one precision (kNever when abandoned); the plan replaces `current` when cheaper.
  const auto priced = [&](int precision) {
    Plan candidate;
    if (!quantise(c, order, precision, candidate)) return kNever;
    int32_t residuals[kBlockFrames];
    warmUpResiduals(x, order, residuals);
    linearResiduals::fns[order - 1](x, candidate.coefficients, candidate.shift, residuals);
    if (std::any_of(residuals + 1, residuals + kBlockFrames,
                    [](int32_t v) { return v < -kMaxLinearResidual || v > kMaxLinearResidual; })) {
      return kNever;
    }
    partition(residuals, 1, bits + 14 + int64_t{order} * precision, candidate);
    if (candidate.cost < current.cost) current = candidate;
    return candidate.cost;
  };
  // 9 and 10 first, then up while a wider precision pays, else down while a narrower one does.
  const int64_t at9 = priced(9), at10 = priced(10);
  if (at10 < at9) {
    if (priced(11) < at10) priced(12);
  } else if (const int64_t at8 = priced(8); at8 < at9) {
    if (priced(7) < at8) priced(6);
  }
}

}  // namespace solvane
