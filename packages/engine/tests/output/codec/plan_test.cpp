// The encoder's pricing, on residuals simple enough to price by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "output/codec/plan.h"

namespace solvane::test {
namespace {

// Residuals r[1..239] (a first sample is sent) behind a 21-bit header (16-bit first sample and
// 5 bits of flags and order). Each partition costs its cheapest of: raw, 9 + m * width; Rice
// k = 0, S + m + 4; Rice k >= 1, m(k + 1) + 4 + max(0, S - m 2^(k-1)) >> k; the order adds 2.
TEST(BlockPlan, PartitionPricesAsWorkedByHand) {
  struct Case {
    const char* what;
    int32_t at1, rest, spikeAt, spike;
    int64_t cost;
    int order;
    std::vector<int32_t> rice;
  };
  const Case cases[] = {
      // Order 2: 59 residuals summing to 2 in Rice k = 0 (2 + 59 + 4 = 65), three partitions of
      // zeros raw in width 0 (9 each): 21 + 2 + 65 + 27. One partition: 21 + 2 + (2 + 239 + 4) = 268.
      {"one 1 then zeros", 1, 0, 0, 0, 115, 2, {0, 15, 15, 15}},
      // One partition raw in width 2: 9 + 239 * 2 = 487 beats Rice k = 1 (478 + 4 + 119 = 601);
      // two partitions already reach 21 + 2 + 247 + 249 = 519.
      {"all 1", 1, 1, 0, 0, 510, 0, {15}},
      // Eight partitions: the first (29 residuals, S = 28 * 6 + 2000) in Rice k = 6:
      // 29 * 7 + 4 + (2168 - 928) >> 6 = 226; seven of 30 times u = 6 raw in width 3: 99 each.
      // Four partitions cost 991, two 1100, one 1292.
      {"all 3 and one 1000", 3, 3, 5, 1000, 21 + 2 + 226 + 7 * 99, 3, {6, 15, 15, 15, 15, 15, 15, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t r[kBlockFrames];
    for (int i = 0; i < kBlockFrames; ++i) r[i] = i == 1 ? c.at1 : i == c.spikeAt ? c.spike : c.rest;
    Plan plan;
    EXPECT_EQ(partition(r, 1, 21, plan), c.cost);
    EXPECT_EQ(plan.cost, c.cost);
    EXPECT_EQ(plan.partitionOrder, c.order);
    EXPECT_EQ(std::vector<int32_t>(plan.rice, plan.rice + (1 << plan.partitionOrder)), c.rice);
    // A bound above the cost changes nothing; at or below it, the bound comes back.
    Plan bounded;
    EXPECT_EQ(partition(r, 1, 21, bounded, c.cost + 1), c.cost);
    EXPECT_EQ(bounded.partitionOrder, c.order);
    EXPECT_EQ(partition(r, 1, 21, bounded, c.cost - 1), c.cost - 1);
  }
}

// A constant costs its flag and value; a ramp is a second difference of zeros after one 1
// (priced above), and orders 3 and 4, which see the same residuals, do not replace order 2.
TEST(BlockPlan, FixedPlansForConstantsAndRamps) {
  int32_t x[kBlockFrames];
  std::fill(x, x + kBlockFrames, -7);
  for (const int bits : {16, 17}) {
    const Plan p = plan(x, bits);
    EXPECT_TRUE(p.constant);
    EXPECT_EQ(p.cost, bits + 1);
  }
  for (int i = 0; i < kBlockFrames; ++i) x[i] = i;
  const Plan p = plan(x, 16);
  EXPECT_FALSE(p.constant);
  EXPECT_FALSE(p.linear);
  EXPECT_EQ(p.order, 2);
  EXPECT_EQ(p.cost, 115);
  EXPECT_EQ(p.partitionOrder, 2);
}

TEST(BlockPlan, WindowTapersSixtySamplesAtEachEnd) {
  const auto& w = linearPredictors::window;
  EXPECT_EQ(w[0], 0.0);
  EXPECT_NEAR(w[30], 0.5, 1e-15);
  EXPECT_NEAR(w[59], 0.5 - 0.5 * std::cos(std::acos(-1.0) * 59 / 60), 1e-15);
  for (int i = 60; i < 180; ++i) EXPECT_EQ(w[i], 1.0) << i;
  for (int i = 0; i < kBlockFrames; ++i) EXPECT_EQ(w[i], w[kBlockFrames - 1 - i]) << i;
}

}  // namespace
}  // namespace solvane::test
