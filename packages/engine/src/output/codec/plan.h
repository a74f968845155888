#pragma once

// The encoder's search for one channel: which record to write, priced with closed-form
// estimates instead of being encoded.

#include <array>
#include <cstdint>
#include <limits>

#include "output/codec/format.h"
#include "output/codec/prediction.h"

namespace solvane {

constexpr int kMaxPartitions = 8;

// How one channel will be written, and what that costs in bits by the estimate.
struct Plan {
  int64_t cost = 0;
  bool constant = false;
  bool linear = false;
  int32_t order = 0;
  int32_t precision = 0;
  int32_t shift = 0;
  int32_t coefficients[kMaxLinearOrder] = {};
  int32_t partitionOrder = 0;
  int32_t rice[kMaxPartitions] = {};  // one per partition; kEscapeParameter for a raw partition
};

// Prices residuals r[first..239], each within +-2097151 (as every residual the encoder sends
// is), behind `header` bits of record fields: picks the partition order and each partition's
// parameter into `plan` and returns the record's cost, also stored in plan.cost. A caller that
// only wants a record cheaper than `bound` may pass it: a record that costs `bound` or more
// then comes back as `bound`, its parameters not copied.
int64_t partition(const int32_t* residuals, int first, int64_t header, Plan& plan,
                  int64_t bound = std::numeric_limits<int64_t>::max());

// The cheapest constant or fixed plan for the 240 samples of a channel `bits` wide (16 or 17).
Plan plan(const int32_t* x, int bits);

// Tries linear prediction on a channel that is not constant; replaces `current` when that is
// strictly cheaper.
void planLinear(const int32_t* x, int bits, Plan& current);

namespace linearPredictors {
// The analysis window: cosine tapers of 60 samples, 0 at both ends, 1 in between.
extern const std::array<double, kBlockFrames> window;
}  // namespace linearPredictors

}  // namespace solvane
