#include "output/codec/plan.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "core/avx2_clones.h"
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

// The folded residuals of a run of samples. Only the bit length of the largest enters a price,
// and the or of all values has the same bit length, so that is kept.
struct Span {
  int64_t sum = 0;
  uint32_t bits = 0;
  int count = 0;
};

Span operator+(const Span& a, const Span& b) { return {a.sum + b.sum, a.bits | b.bits, a.count + b.count}; }

// Cost in bits of one partition, its parameter into k: the cheapest of raw (escape) and Rice
// with up to three parameters around l = floor(log2(sum / count)), candidates taken in that
// order and only when strictly cheaper. Each candidate's cost carries its rank in two low bits,
// so that one minimum picks the cheapest and, among equals, the earliest; it compiles to
// conditional moves, as the outcome is as hard to predict as the signal.
[[gnu::always_inline]] inline int64_t partitionCost(const Span& span, int32_t& k) {
  const int64_t m = span.count, s = span.sum;
  if (m == 0) {
    k = 0;
    return 4;
  }
  int lo = 0, hi = 1;
  if (s >= m) {
    // The largest l with m 2^l <= s, found from the bit lengths.
    int l = static_cast<int>(std::bit_width(static_cast<uint64_t>(s)) - std::bit_width(static_cast<uint64_t>(m)));
    l -= (m << l) > s ? 1 : 0;
    lo = std::clamp(l - 1, 0, kMaxRiceParameter - 1);
    hi = std::clamp(l + 1, 1, kMaxRiceParameter);
  }
  int64_t best = (9 + m * std::bit_width(span.bits)) << 2;
  for (int rank = 1; rank <= 3; ++rank) {
    // Rice k: each value costs k + 1 bits and its quotient, estimated as (s - m 2^(k-1)) >> k.
    const int p = lo + rank - 1;
    const int64_t half = p > 0 ? m << (p - 1) : 0;
    const int64_t cost = m * (p + 1) + 4 + (std::max<int64_t>(0, s - half) >> p);
    best = std::min(best, p <= hi ? cost << 2 | rank : std::numeric_limits<int64_t>::max());
  }
  const int rank = static_cast<int>(best & 3);
  k = rank == 0 ? kEscapeParameter : lo + rank - 1;
  return best >> 2;
}

// The residuals r[first..239] summed in 8 segments of 30 samples. Folded values stay below
// 2^22 (the encoder's residual limit), so a segment's sum fits in 32 bits. Index 0, when left
// out, is folded as a zero, so that every loop runs a fixed count.
SOLVANE_AVX2_CLONES std::array<Span, kSegments> summarise(const int32_t* r, int first) {
  uint32_t u[kBlockFrames];
  for (int i = 0; i < kBlockFrames; ++i) u[i] = foldResidual(r[i]);
  u[0] = first > 0 ? 0 : u[0];
  std::array<Span, kSegments> segments{};
  for (int s = 0; s < kSegments; ++s) {
    uint32_t sum = 0, bits = 0;
    for (int i = 0; i < kSegmentLength; ++i) {
      sum += u[s * kSegmentLength + i];
      bits |= u[s * kSegmentLength + i];
    }
    segments[s] = {sum, bits, kSegmentLength};
  }
  segments[0].count -= first;
  return segments;
}

// Whether r[1..239] all lie within +-2097151. Every residual is looked at, so that no loop
// exit depends on the signal.
SOLVANE_AVX2_CLONES bool withinLinearLimit(const int32_t* r) {
  int32_t lo = r[1], hi = r[1];
  for (int i = 2; i < kBlockFrames; ++i) {
    lo = std::min(lo, r[i]);
    hi = std::max(hi, r[i]);
  }
  return lo >= -kMaxLinearResidual && hi <= kMaxLinearResidual;
}

// The analysis window times the samples, and the autocorrelation R[0..12] of that. Each R[lag]
// sums y[i] y[i - lag] in rising i; the 13 sums run side by side in lanes of four. z holds y
// reversed with zeros after it, so that y[i - lag] for the lags of one i lie side by side, and
// the terms with i < lag are zeros, which leave a sum that starts at zero unchanged.
SOLVANE_AVX2_CLONES void autocorrelation(const int32_t* x, double* r) {
  using Lanes = double __attribute__((vector_size(32)));
  constexpr int kWidth = 4, kGroups = (kMaxLinearOrder + kWidth) / kWidth;
  double z[kBlockFrames + kGroups * kWidth] = {};
  for (int i = 0; i < kBlockFrames; ++i) z[kBlockFrames - 1 - i] = x[i] * linearPredictors::window[i];
  Lanes sums[kGroups] = {};
  for (int i = 0; i < kBlockFrames; ++i) {
    const double* lags = z + kBlockFrames - 1 - i;
    for (int g = 0; g < kGroups; ++g) {
      Lanes y;
      std::memcpy(&y, lags + kWidth * g, sizeof y);
      sums[g] += lags[0] * y;
    }
  }
  for (int lag = 0; lag <= kMaxLinearOrder; ++lag) r[lag] = sums[lag / kWidth][lag % kWidth];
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
    // Whole rows: the coefficients past order m + 1 are zeros either way.
    std::copy(next, next + kMaxLinearOrder, a);
    std::copy(next, next + kMaxLinearOrder, coefficients[m]);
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

SOLVANE_AVX2_CLONES int64_t partition(const int32_t* residuals, int first, int64_t header, Plan& plan, int64_t bound) {
  // Partitions of every order from the segments up: order 3 is the segments, each order below
  // joins pairs. Every order is priced in full; an order that the search would abandon part
  // way, once its partial sum reaches the best so far, could not have won anyway.
  std::array<Span, kMaxPartitions> spans[kMaxPartitionOrder + 1];
  spans[kMaxPartitionOrder] = summarise(residuals, first);
  for (int order = kMaxPartitionOrder - 1; order >= 0; --order) {
    for (int p = 0; p < 1 << order; ++p) spans[order][p] = spans[order + 1][2 * p] + spans[order + 1][2 * p + 1];
  }
  int32_t rice[kMaxPartitionOrder + 1][kMaxPartitions];
  int64_t best = bound;
  // Each order with its own constant count, so that no loop exit depends on the order.
  const auto price = [&]<int Order>() {
    int64_t total = header + 2;
    for (int p = 0; p < 1 << Order; ++p) total += partitionCost(spans[Order][p], rice[Order][p]);
    if (total < best) {
      best = total;
      plan.partitionOrder = Order;
    }
  };
  price.operator()<0>();
  price.operator()<1>();
  price.operator()<2>();
  price.operator()<3>();
  static_assert(kMaxPartitionOrder == 3);
  if (best < bound) std::copy(rice[plan.partitionOrder], rice[plan.partitionOrder] + (1 << plan.partitionOrder), plan.rice);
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
    if (partition(r[order], order > 0 ? 1 : 0, order > 0 ? bits + 5 : 5, candidate, best.cost) < best.cost) {
      best = candidate;
    }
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
    if (!withinLinearLimit(residuals)) return kNever;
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
