/*
 * Holds the predictors that the encoder and the decoder share: fixed polynomial predictors and
 * integer linear predictors, each with a side that makes residuals and a side that restores
 * samples. Both kinds start with the same warm-up, x[0] stored raw and x[1..order-1] from first
 * and second differences, so restoreWarmUp serves both. The restore functions compute in 64 bits
 * and reject any sample outside lo..hi, as their residuals come from data that may be hostile.
 */
#include "output/codec/prediction.h"

#include <algorithm>
#include <utility>

#include "core/avx2_clones.h"

namespace solvane {
namespace {

template <int Order>
int64_t fixedPrediction(const int32_t* x, int i) {
  // Order n extends the polynomial through the last n samples: order 2 continues a line, x[i-1] +
  // (x[i-1] - x[i-2]), and order 4 weighs the last four samples 4, -6, 4, -1.
  if constexpr (Order == 0) {
    return 0;
  } else if constexpr (Order == 1) {
    return x[i - 1];
  } else if constexpr (Order == 2) {
    return 2 * int64_t{x[i - 1]} - x[i - 2];
  } else if constexpr (Order == 3) {
    return 3 * (int64_t{x[i - 1]} - x[i - 2]) + x[i - 3];
  } else {
    return 4 * int64_t{x[i - 1]} - 6 * int64_t{x[i - 2]} + 4 * int64_t{x[i - 3]} - x[i - 4];
  }
}

bool inRange(int64_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

template <int Order>
bool restoreFixedOf(const int32_t* r, int32_t lo, int32_t hi, int32_t* x) {
  // The warm-up comes first because the predictions from index Order on read x[0..Order-1].
  if (!restoreWarmUp(r, Order, lo, hi, x)) return false;
  for (int i = Order; i < kBlockFrames; ++i) {
    const int64_t v = fixedPrediction<Order>(x, i) + r[i];
    if (!inRange(v, lo, hi)) return false;
    x[i] = static_cast<int32_t>(v);
  }
  return true;
}

template <int Order>
SOLVANE_AVX2_TEMPLATE_CLONES void linearResidualsOf(const int32_t* x, const int32_t* c, int shift, int32_t* r) {
  for (int i = Order; i < kBlockFrames; ++i) {
    int32_t sum = 0;
    for (int j = 0; j < Order; ++j) sum += c[j] * x[i - 1 - j];
    // The shift is arithmetic, flooring sum / 2^shift the same way restoreLinearOf does.
    r[i] = x[i] - (sum >> shift);
  }
}

template <int Order>
bool restoreLinearOf(const int32_t* r, const int32_t* c, int shift, int32_t lo, int32_t hi, int32_t* x) {
  for (int i = Order; i < kBlockFrames; ++i) {
    // The newest sample's term last: only one multiply and one add wait for it.
    int64_t sum = 0;
    for (int j = Order - 1; j >= 0; --j) sum += int64_t{c[j]} * x[i - 1 - j];
    const int64_t v = (sum >> shift) + r[i];
    if (!inRange(v, lo, hi)) return false;
    x[i] = static_cast<int32_t>(v);
  }
  return true;
}

template <size_t... I>
constexpr std::array<linearResiduals::Fn, kMaxLinearOrder> residualTable(std::index_sequence<I...>) {
  return {&linearResidualsOf<static_cast<int>(I) + 1>...};
}
template <size_t... I>
constexpr std::array<restoreLinear::Fn, kMaxLinearOrder> restoreTable(std::index_sequence<I...>) {
  return {&restoreLinearOf<static_cast<int>(I) + 1>...};
}

}  // namespace

void warmUpResiduals(const int32_t* x, int order, int32_t* r) {
  // Index 1 takes the first difference and later indices the second, e.g. x = 0, 1, 4 gives r[1] =
  // 1 and r[2] = 4 - 2 = 2; r[0] is left as it was.
  for (int i = 1; i < order; ++i) r[i] = x[i] - (i == 1 ? x[0] : 2 * x[i - 1] - x[i - 2]);
}

bool restoreWarmUp(const int32_t* r, int order, int32_t lo, int32_t hi, int32_t* x) {
  for (int i = 1; i < order; ++i) {
    const int64_t v = (i == 1 ? int64_t{x[0]} : 2 * int64_t{x[i - 1]} - x[i - 2]) + r[i];
    if (!inRange(v, lo, hi)) return false;
    x[i] = static_cast<int32_t>(v);
  }
  return true;
}

SOLVANE_AVX2_CLONES void fixedResiduals(const int32_t* x, int32_t (&r)[kMaxFixedOrder + 1][kBlockFrames]) {
  // Row k is the k-th difference of row 0, each row built from the one before it.
  std::copy(x, x + kBlockFrames, r[0]);
  // Order 4 on a 17-bit side channel peaks at 15 * 65535: 32 bits suffice.
  for (int k = 1; k <= kMaxFixedOrder; ++k) {
    // r[k-1][k-1] is already a true difference here, since the warm-up of row k-1 only rewrites
    // indices below k-1.
    for (int i = k; i < kBlockFrames; ++i) r[k][i] = r[k - 1][i] - r[k - 1][i - 1];
    // The warm-up below order k: the first difference at 1, the second from 2 on.
    for (int i = 1; i < k; ++i) r[k][i] = r[i == 1 ? 1 : 2][i];
  }
}

bool restoreFixed(const int32_t* r, int order, int32_t lo, int32_t hi, int32_t* x) {
  switch (order) {
    case 0: return restoreFixedOf<0>(r, lo, hi, x);
    case 1: return restoreFixedOf<1>(r, lo, hi, x);
    case 2: return restoreFixedOf<2>(r, lo, hi, x);
    case 3: return restoreFixedOf<3>(r, lo, hi, x);
    // Orders above 3 take the fourth-order case; readChannel has already refused orders beyond
    // kMaxFixedOrder.
    default: return restoreFixedOf<4>(r, lo, hi, x);
  }
}

const std::array<linearResiduals::Fn, kMaxLinearOrder> linearResiduals::fns =
    residualTable(std::make_index_sequence<kMaxLinearOrder>{});
const std::array<restoreLinear::Fn, kMaxLinearOrder> restoreLinear::fns =
    restoreTable(std::make_index_sequence<kMaxLinearOrder>{});

}  // namespace solvane
