/*
 * Tests for the stereo ring Bus, built in two ways. Built with false, it takes float frames
 * through write and can be cut back with rewindTo; built with true, it takes 16-bit blocks with a
 * generation number through writeBlock. Both are read back as floats through frame and as shorts
 * through readBlock. The tests pin down which frames stay readable: only those below written, at
 * least 4096 frames behind the writer, not past a rewind, and not from an older generation's
 * future or a far jump that has not yet been confirmed.
 */
#include "output/bus.h"

#include <gtest/gtest.h>

#include <vector>

namespace solvane {
namespace {

// One block of 480 samples, every sample `value`.
std::vector<short> block(short value) { return std::vector<short>(kBlockFrames * 2, value); }

// Reports only whether frame succeeds; the channel values it fills are discarded.
bool readable(const Bus& bus, long long frame) {
  float left = 0;
  float right = 0;
  return bus.frame(frame, left, right);
}

// An unreadable frame adds a failed expectation naming that frame, and 0 is still returned.
float leftAt(const Bus& bus, long long frame) {
  float left = 0;
  float right = 0;
  EXPECT_TRUE(bus.frame(frame, left, right)) << frame;
  return left;
}

TEST(Bus, WrittenFramesAreReadableUntilTheRingComesRound) {
  Bus bus(false);
  std::vector<float> frames(2 * 1000);
  for (int k = 0; k < 1000; ++k) frames[2 * k] = frames[2 * k + 1] = static_cast<float>(k);
  bus.write(frames.data(), 1000);
  EXPECT_EQ(bus.written(), 1000);
  EXPECT_FALSE(readable(bus, -1));
  EXPECT_EQ(leftAt(bus, 999), 999.0f);
  EXPECT_FALSE(readable(bus, 1000));

  // Readers keep 4096 frames away from where the writer goes next.
  for (long long w = bus.written(); w < kBusFrames; w += 1000) bus.write(frames.data(), 1000);
  // After the loop, written is at least kBusFrames, so the oldest readable frame is head minus
  // (kBusFrames - 4096) and one frame earlier is refused.
  const long long head = bus.written();
  EXPECT_TRUE(readable(bus, head - (kBusFrames - 4096)));
  EXPECT_FALSE(readable(bus, head - (kBusFrames - 4096) - 1));
}

TEST(Bus, RewindMakesLaterFramesUnreadable) {
  Bus bus(false);
  std::vector<float> frames(2 * 960, 0.25f);
  bus.write(frames.data(), 960);
  bus.rewindTo(480);
  EXPECT_TRUE(readable(bus, 479));
  EXPECT_FALSE(readable(bus, 480));
}

TEST(Bus, ReadBlockConvertsTo16BitWithTiesToEven) {
  Bus bus(false);
  // 0.5 * 32767 = 16383.5 rounds to the even 16384; beyond full scale clamps to 32767.
  const float values[][2] = {{0.5f, -0.5f}, {1.0f, -1.0f}, {1.5f, -3.0f}, {0.0f, 1e-6f}};
  std::vector<float> frames(2 * kBlockFrames);
  for (int k = 0; k < kBlockFrames; ++k) {
    frames[2 * k] = values[k % 4][0];
    frames[2 * k + 1] = values[k % 4][1];
  }
  bus.write(frames.data(), kBlockFrames);
  short out[kBlockFrames * 2];
  ASSERT_TRUE(bus.readBlock(0, out));
  // The four pairs repeat every four frames, so checking frames 0 to 3 covers each case once; 1e-6
  // * 32767 is about 0.03, which rounds to 0.
  const short expected[][2] = {{16384, -16384}, {32767, -32767}, {32767, -32767}, {0, 0}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(out[2 * k], expected[k][0]) << k;
    EXPECT_EQ(out[2 * k + 1], expected[k][1]) << k;
  }
  // Only block 0 holds written frames, so block 1 lies past written.
  EXPECT_FALSE(bus.readBlock(1, out));
  EXPECT_FALSE(bus.readBlock(kMaxBlock + 1, out));
}

TEST(Bus, FarJumpIsRefusedOnceThenConfirmedByANearbyBlock) {
  Bus bus(true);
  const auto samples = block(1000);
  EXPECT_TRUE(bus.writeBlock(0, 1, samples.data()));
  EXPECT_FALSE(bus.writeBlock(2000, 1, samples.data()));
  EXPECT_FALSE(readable(bus, 2000 * kBlockFrames));
  // Too far from the remembered jump: it replaces the remembered one and is refused too.
  EXPECT_FALSE(bus.writeBlock(4000, 1, samples.data()));
  // Block 4500 is close to the remembered jump at 4000, so it is taken and written moves to 4501
  // blocks.
  EXPECT_TRUE(bus.writeBlock(4500, 1, samples.data()));
  EXPECT_EQ(bus.written(), 4501LL * kBlockFrames);
  // Incoming shorts are scaled by 1/32768, while readBlock scales by 32767 on the way out.
  EXPECT_FLOAT_EQ(leftAt(bus, 4500 * kBlockFrames), 1000 / 32768.0f);
  EXPECT_FALSE(bus.writeBlock(kMaxBlock + 1, 1, samples.data()));
}

TEST(Bus, NewerGenerationTakesOverAndEmptiesTheOlderFuture) {
  Bus bus(true);
  const auto old = block(100);
  const auto fresh = block(200);
  for (long long b = 0; b < 10; ++b) ASSERT_TRUE(bus.writeBlock(b, 1, old.data()));

  // Block 5 of generation 2 leaves generation 1's block 4 readable and empties blocks 6 to 9.
  ASSERT_TRUE(bus.writeBlock(5, 2, fresh.data()));
  EXPECT_FLOAT_EQ(leftAt(bus, 5 * kBlockFrames), 200 / 32768.0f);
  for (long long b = 6; b < 10; ++b) EXPECT_FALSE(readable(bus, b * kBlockFrames)) << b;
  EXPECT_FLOAT_EQ(leftAt(bus, 4 * kBlockFrames), 100 / 32768.0f);

  // A late block of the old generation beyond the takeover point is ignored, yet accepted.
  EXPECT_TRUE(bus.writeBlock(7, 1, old.data()));
  EXPECT_FALSE(readable(bus, 7 * kBlockFrames));
  // The same block again in its own generation is not rewritten; a newer one replaces it.
  const auto other = block(300);
  EXPECT_TRUE(bus.writeBlock(5, 2, other.data()));
  EXPECT_FLOAT_EQ(leftAt(bus, 5 * kBlockFrames), 200 / 32768.0f);
  EXPECT_TRUE(bus.writeBlock(5, 3, other.data()));
  EXPECT_FLOAT_EQ(leftAt(bus, 5 * kBlockFrames), 300 / 32768.0f);
}

TEST(Bus, GenerationsCompareAcrossTheWrap) {
  Bus bus(true);
  const auto a = block(1);
  const auto b = block(2);
  // Generations compare across the 32-bit wrap, so 1 counts as newer than 0xFFFFFFFF.
  ASSERT_TRUE(bus.writeBlock(0, 0xFFFFFFFFu, a.data()));
  ASSERT_TRUE(bus.writeBlock(0, 1, b.data()));  // 1 follows 0xFFFFFFFF
  EXPECT_FLOAT_EQ(leftAt(bus, 0), 2 / 32768.0f);
  EXPECT_TRUE(olderGeneration(0xFFFFFFFFu, 1));
  EXPECT_FALSE(olderGeneration(1, 0xFFFFFFFFu));
}

TEST(Bus, BlocksTooFarBehindAreIgnored) {
  Bus bus(true);
  const auto samples = block(5);
  ASSERT_TRUE(bus.writeBlock(0, 1, samples.data()));
  ASSERT_TRUE(bus.writeBlock(1000, 1, samples.data()));
  ASSERT_TRUE(bus.writeBlock(1600, 1, samples.data()));
  // After block 1600 the head is 1601 blocks, and 1601 - 1024 = 577, so block 400 is dropped while
  // block 700 is kept.
  EXPECT_TRUE(bus.writeBlock(400, 1, samples.data()));  // older than head - 1024
  EXPECT_FALSE(readable(bus, 400 * kBlockFrames));
  EXPECT_TRUE(bus.writeBlock(700, 1, samples.data()));
  EXPECT_TRUE(readable(bus, 700 * kBlockFrames));
}

}  // namespace
}  // namespace solvane
