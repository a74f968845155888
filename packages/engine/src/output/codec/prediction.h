#pragma once

// The predictors of a channel record, shared by the encoder (sample to residual) and the
// decoder (residual to sample). Samples run x[0..239]; when the order is at least 1, x[0] is
// sent raw and residuals start at index 1.

#include <array>
#include <cstdint>

#include "output/bus.h"

namespace solvane {

constexpr int kMaxFixedOrder = 4;
constexpr int kMaxLinearOrder = 12;

// The residuals of every fixed order (0..4) at once: r[order][i] for 1 <= i < 240 (0 <= i for
// order 0). Past its warm-up, order k predicts with the k-th difference of x.
void fixedResiduals(const int32_t* x, int32_t (&r)[kMaxFixedOrder + 1][kBlockFrames]);
// The inverse: x[1..239] from x[0] and r (x[0..239] for order 0). False as soon as a sample
// falls outside lo..hi; the arithmetic is 64-bit, so no residual can overflow it.
bool restoreFixed(const int32_t* r, int order, int32_t lo, int32_t hi, int32_t* x);

// The linear predictor's start: r[1..order-1] from x, predicted as the fixed orders 1 and 2 do.
void warmUpResiduals(const int32_t* x, int order, int32_t* r);
bool restoreWarmUp(const int32_t* r, int order, int32_t lo, int32_t hi, int32_t* x);

// Linear prediction for order <= i < 240, one function per order (index order - 1) so that the
// inner loop runs with a fixed count: x[i] = ((c1 x[i-1] + ... + c_order x[i-order]) >> shift) + r[i].
namespace linearResiduals {
// Encoder: the sum fits in 32 bits because the encoder's coefficients have at most 12 bits.
using Fn = void (*)(const int32_t* x, const int32_t* coefficients, int shift, int32_t* r);
extern const std::array<Fn, kMaxLinearOrder> fns;
}  // namespace linearResiduals

namespace restoreLinear {
// Decoder: any 16-bit coefficients, summed in 64 bits; false when a sample leaves lo..hi.
using Fn = bool (*)(const int32_t* r, const int32_t* coefficients, int shift, int32_t lo, int32_t hi, int32_t* x);
extern const std::array<Fn, kMaxLinearOrder> fns;
}  // namespace restoreLinear

}  // namespace solvane
