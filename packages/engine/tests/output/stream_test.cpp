// Streaming: an engine's rendered blocks read with their generation and time, and receivers
// that play pushed blocks under the generation rules.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "jni/block_api.h"
#include "jni/stream_api.h"
#include "output/codec/block_codec.h"
#include "virtual_fixture.h"

namespace solvane::testing {
namespace {

using Samples = std::array<short, kBlockSamples>;

// A block whose every sample tells its block number and generation apart from any other's.
Samples marked(long long block, unsigned generation) {
  Samples s;
  for (int i = 0; i < kBlockSamples; ++i) {
    // Each sample is block * 7 + generation * 1000 + i narrowed to short, so block 12 of
    // generation 3 starts at 84 + 3000 + 0 = 3084 and counts up by one per sample.
    s[static_cast<size_t>(i)] = static_cast<short>(block * 7 + generation * 1000 + i);
  }
  return s;
}

class Receiver : public ::testing::Test {
 protected:
  void push(long long block, unsigned generation, double time = 0, int bus = 0) {
    const Samples s = marked(block, generation);
    // Pushes always carry marked samples, so heldGeneration can later tell from the bus contents
    // alone which generation's copy of the block survived.
    receiver.pushBlock(bus, block, generation, time, s.data());
  }
  // The generation the bus holds a block with, found from its samples (s held as s / 32768);
  // 0 when unreadable.
  unsigned heldGeneration(long long block, int bus = 0) const {
    Samples s;
    for (int k = 0; k < kBlockFrames; ++k) {
      float left = 0;
      float right = 0;
      // A frame the bus does not hold, whether never written or dropped by a newer generation,
      // ends the search with 0 before any comparison.
      if (!receiver.bus(bus).frame(block * kBlockFrames + k, left, right)) return 0;
      // Scaling back by 32768 recovers the pushed 16-bit value exactly, and left and right go to
      // the even and odd slots as they were interleaved when pushed.
      s[static_cast<size_t>(2 * k)] = static_cast<short>(left * 32768);
      s[static_cast<size_t>(2 * k + 1)] = static_cast<short>(right * 32768);
    }
    // Only generations 1 to 9 are tried, which covers every generation these tests read back.
    for (unsigned g = 1; g < 10; ++g) {
      if (s == marked(block, g)) return g;
    }
    ADD_FAILURE() << "block " << block << " holds samples of no pushed block";
    return 0;
  }
  bool timeline(long long& frame, double& time) const {
    double rate = 0;
    // A valid timeline with any rate other than 48000 also counts as absent here.
    return receiver.timeline().get(frame, time, rate) && rate == 48000;
  }

  // Built with two null arguments it has no render stage, as HasNoRenderStage checks, so blocks
  // arrive only through pushes.
  Outputs receiver{nullptr, nullptr};
};

TEST_F(Receiver, NewerGenerationReplacesABlockAndDropsTheOlderFutureUntilItComesAgain) {
  // Block times step by 5000 µs, the length of 240 frames at 48000 Hz, and written() reports the
  // end frame 200 * 240 even though blocks before 100 were never pushed.
  for (long long b = 100; b < 200; ++b) push(b, 5, 1e6 + static_cast<double>(b) * 5000);
  EXPECT_EQ(receiver.bus(0).written(), 200 * 240);
  EXPECT_EQ(heldGeneration(199), 5u);
  long long frame = 0;
  double time = 0;
  ASSERT_TRUE(timeline(frame, time));
  EXPECT_EQ(frame, 199 * 240);
  EXPECT_EQ(time, 1e6 + 199 * 5000);

  // A newer generation at block 150 takes that block's place, discards 151 to 199 of generation 5,
  // and moves the timeline back to this block's frame and time.
  push(150, 6, 2e6);
  EXPECT_EQ(heldGeneration(149), 5u);
  EXPECT_EQ(heldGeneration(150), 6u);
  for (long long b = 151; b < 200; ++b) EXPECT_EQ(heldGeneration(b), 0u) << b;
  ASSERT_TRUE(timeline(frame, time));
  EXPECT_EQ(frame, 150 * 240);
  EXPECT_EQ(time, 2e6);

  // Late blocks of the old generation stay out; the new generation's fill in again.
  push(160, 5, 3e6);
  // Block 230 lies past anything held, yet an older generation is refused there too.
  push(230, 5, 3e6);
  EXPECT_EQ(heldGeneration(160), 0u);
  EXPECT_EQ(heldGeneration(230), 0u);
  ASSERT_TRUE(timeline(frame, time));
  EXPECT_EQ(time, 2e6) << "an older generation never moves the timeline";
  for (long long b = 151; b < 200; ++b) push(b, 6, 2e6 + static_cast<double>(b - 150) * 5000);
  for (long long b = 151; b < 200; ++b) EXPECT_EQ(heldGeneration(b), 6u) << b;
  // Once the new generation reaches past the old end, the timeline follows the newest block again:
  // frame 48000 at 2.25e6 µs.
  push(200, 6, 2.25e6);
  ASSERT_TRUE(timeline(frame, time));
  EXPECT_EQ(frame, 200 * 240);
  EXPECT_EQ(time, 2.25e6);
}

TEST_F(Receiver, OnlyANewerGenerationMovesTheTimelineBack) {
  push(300, 1, 5e6);
  // The timeline stays on block 300, since only a newer generation may move it to an earlier
  // frame.
  push(290, 1, 4e6);  // a late block of the same generation
  long long frame = 0;
  double time = 0;
  ASSERT_TRUE(timeline(frame, time));
  EXPECT_EQ(frame, 300 * 240);
  push(290, 2, 4.1e6);
  ASSERT_TRUE(timeline(frame, time));
  EXPECT_EQ(frame, 290 * 240);
  EXPECT_EQ(time, 4.1e6);
  // Across the wrap of the generation counter, 0xFFFFFFFF is older than 2.
  push(295, 0xFFFFFFFFu, 4.2e6);
  ASSERT_TRUE(timeline(frame, time));
  EXPECT_EQ(time, 4.1e6);
}

TEST_F(Receiver, GenerationsWrap) {
  // Generation 1 counts as newer than 0xFFFFFFFF, so block 5 moves the timeline back from block
  // 10.
  push(10, 0xFFFFFFFFu, 1e6);
  push(5, 1, 2e6);
  long long frame = 0;
  double time = 0;
  ASSERT_TRUE(timeline(frame, time));
  EXPECT_EQ(frame, 5 * 240);
  EXPECT_EQ(time, 2e6);
}

TEST_F(Receiver, OutOfRangePushesAreIgnored) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    int bus;
    long long block;
    double time;
  } cases[] = {
      {"bus 2", 2, 10, 1e6},           {"bus -1", -1, 10, 1e6},         {"negative block", 0, -1, 1e6},
      {"time NaN", 0, 10, nan},        {"time infinite", 1, 10, inf},   {"time beyond 1e15", 0, 10, 1.0000001e15},
      {"time before -1e15", 0, 10, -2e15},
  };
  const Samples s = marked(10, 1);
  for (const auto& c : cases) {
    receiver.pushBlock(c.bus, c.block, 1, c.time, s.data());
    EXPECT_EQ(receiver.blocksReady(), 0) << c.what;
    EXPECT_EQ(receiver.bus(0).written(), 0) << c.what;
    EXPECT_EQ(receiver.bus(1).written(), 0) << c.what;
    long long frame = 0;
    double time = 0;
    EXPECT_FALSE(timeline(frame, time)) << c.what;
  }
  // The limits themselves are fine.
  receiver.pushBlock(0, 10, 1, -1e15, s.data());
  receiver.pushBlock(1, 10, 1, 1e15, s.data());
  // Block 10 written to both buses makes 11 ready blocks, counting blocks 0 to 10.
  EXPECT_EQ(receiver.blocksReady(), 11);
}

TEST_F(Receiver, BlocksReadyIsTheLesserOfTheTwoBuses) {
  push(40, 1, 0, 0);
  // Bus 0 now holds 41 blocks and bus 1 none, so the lesser count is 0; after bus 1 gets block 30
  // it is min(41, 31) = 31.
  EXPECT_EQ(receiver.blocksReady(), 0);
  push(30, 1, 0, 1);
  EXPECT_EQ(receiver.blocksReady(), 31);
}

TEST_F(Receiver, HasNoRenderStage) {
  push(10, 1, 1e6);
  short out[kBlockSamples];
  double time = 0;
  unsigned generation = 0;
  EXPECT_FALSE(receiver.readBlock(0, 10, out, time, generation));
  // -1 from takeRewound means no rewind is pending.
  EXPECT_EQ(receiver.takeRewound(), -1);
}

TEST_F(Receiver, PackedPushesTakeOnlyValidBlocks) {
  const Samples s = marked(12, 3);
  unsigned char packed[kPackedBlockMax];
  const int size = solvane_block_pack(s.data(), packed);
  // Only the first byte is set to the raw mode; one byte short of kPackedBlockMax must be refused.
  unsigned char raw[kPackedBlockMax] = {kRawMode};
  unsigned char badMode[2] = {200, 0};
  const struct {
    const char* what;
    const unsigned char* data;
    int size;
  } invalid[] = {
      {"null", nullptr, 10},           {"empty", packed, 0},         {"negative size", packed, -1},
      {"truncated", packed, size / 2}, {"raw, one byte short", raw, kPackedBlockMax - 1},
      {"unknown mode", badMode, 2},
  };
  for (const auto& c : invalid) {
    // Every malformed input returns false and writes no frame to the bus.
    EXPECT_FALSE(solvane_outputs_push_packed(&receiver, 0, 12, 3, 1e6, c.data, c.size)) << c.what;
    EXPECT_EQ(receiver.bus(0).written(), 0) << c.what;
  }
  EXPECT_TRUE(solvane_outputs_push_packed(&receiver, 0, 12, 3, 1e6, packed, size));
  EXPECT_EQ(heldGeneration(12), 3u);
}

TEST(ReceiverHandle, CreateAndDestroy) {
  Outputs* receiver = solvane_receiver_create(nullptr);
  ASSERT_NE(receiver, nullptr);
  EXPECT_TRUE(receiver->bus(0).keyed());
  EXPECT_EQ(solvane_outputs_take_rewound(receiver), -1);
  solvane_receiver_destroy(receiver);
  // Destroying a null handle is accepted.
  solvane_receiver_destroy(nullptr);
}

using Sender = VirtualEngine;

TEST_F(Sender, PushesIntoTheEnginesOwnOutputsAreIgnored) {
  const Samples s = marked(0, 1);
  // The engine's own outputs take their blocks from rendering, so a push changes neither the bus,
  // the timeline nor the ready count.
  solvane_outputs_push_block(&outputs, 0, 0, 1, 1e6, s.data());
  EXPECT_EQ(outputs.bus(0).written(), 0);
  long long frame = 0;
  double time = 0;
  double rate = 0;
  EXPECT_FALSE(outputs.timeline().get(frame, time, rate));
  EXPECT_EQ(solvane_outputs_blocks_ready(&outputs), 0);
}

TEST_F(Sender, BlocksAreReadWithTheTimeTheyAreHeardAndRefusedOtherwise) {
  play(0, ramp());
  engine.setMix(1, 0, 1);
  configure({1, 1, 2, 1, 0, 0, 0});
  short out[kBlockSamples];
  double time = 0;
  unsigned generation = 0;
  EXPECT_FALSE(outputs.readBlock(0, 0, out, time, generation)) << "nothing rendered, no timeline";
  fillAhead();
  const long long ready = solvane_outputs_blocks_ready(&outputs);
  // The ready count is the rendered frames in whole 240-frame blocks.
  EXPECT_EQ(ready, ahead().rendered() / 240);
  long long frame = 0;
  double at = 0;
  double rate = 0;
  ASSERT_TRUE(outputs.timeline().get(frame, at, rate));
  const long long live = solvane_outputs_live_block(&outputs);
  for (int bus : {0, 1}) {
    ASSERT_TRUE(solvane_outputs_read_block(&outputs, bus, static_cast<unsigned long long>(live), out, &time,
                                           &generation));
    EXPECT_EQ(generation, ahead().generation());
    // The block's time is the timeline time plus its distance from the timeline frame in µs; a
    // block starting 240 frames after that frame is heard 5000 µs later.
    EXPECT_DOUBLE_EQ(time, at + static_cast<double>(live * 240 - frame) * 1e6 / 48000);
  }
  EXPECT_FALSE(outputs.readBlock(2, live, out, time, generation));
  EXPECT_FALSE(outputs.readBlock(-1, live, out, time, generation));
  // Block index ready is the first one not yet rendered.
  EXPECT_FALSE(outputs.readBlock(0, ready, out, time, generation)) << "not rendered yet";
  EXPECT_FALSE(outputs.readBlock(0, -1, out, time, generation));
  unsigned char packed[kPackedBlockMax];
  // The packed read reports failure as a size of 0.
  EXPECT_EQ(solvane_outputs_read_packed(&outputs, 0, static_cast<unsigned long long>(ready), packed, &time,
                                        &generation),
            0);
}

// The sender's blocks, read packed and pushed, are the receiver's blocks; after a control
// change the rewound blocks come again with a newer generation and replace the old ones.
TEST_F(Sender, RoundTripThroughAReceiverFollowsRewinds) {
  play(0, ramp());
  engine.setMix(1, 0, 1);
  configure({1, 1, 2, 1, 0, 0, 0});
  fillAhead();
  Outputs receiver{nullptr, nullptr};
  auto send = [&](long long from, long long to) {
    for (long long b = from; b < to; ++b) {
      for (int bus : {0, 1}) {
        unsigned char packed[kPackedBlockMax];
        double time = 0;
        unsigned generation = 0;
        // The packed bytes, time and generation read here are exactly what the receiver gets, so
        // the receiver sees the sender's generations unchanged.
        const int size = solvane_outputs_read_packed(&outputs, bus, static_cast<unsigned long long>(b), packed,
                                                     &time, &generation);
        ASSERT_GT(size, 0) << b;
        ASSERT_TRUE(solvane_outputs_push_packed(&receiver, bus, static_cast<unsigned long long>(b),
                                                static_cast<int>(generation), time, packed, size));
      }
    }
  };
  // The receiver holds each 16-bit sample s as s / 32768.
  auto same = [&](long long from, long long to) {
    for (long long b = from; b < to; ++b) {
      for (int bus : {0, 1}) {
        Samples sent;
        unsigned generation = 0;
        ASSERT_TRUE(ahead().readBlock(outputs.bus(bus), b, sent.data(), generation)) << b;
        for (int k = 0; k < kBlockFrames; ++k) {
          float left = 0;
          float right = 0;
          ASSERT_TRUE(receiver.bus(bus).frame(b * kBlockFrames + k, left, right)) << b;
          // Exact equality holds because a 16-bit value divided by 32768 is exactly representable
          // in a float.
          ASSERT_EQ(left * 32768, sent[static_cast<size_t>(2 * k)]) << "block " << b << " bus " << bus;
          ASSERT_EQ(right * 32768, sent[static_cast<size_t>(2 * k + 1)]) << "block " << b << " bus " << bus;
        }
      }
    }
  };
  const long long live = solvane_outputs_live_block(&outputs);
  const long long ready = solvane_outputs_blocks_ready(&outputs);
  send(live, ready);
  same(live, ready);
  EXPECT_EQ(receiver.blocksReady(), ready);

  // Lowering the fader makes the not-yet-played blocks stale, so they are rendered again under a
  // newer generation.
  engine.setMix(1, 0, 0.25f);  // the fader down: everything not yet played is rendered again
  call(4);
  // The first rewound block is reported once; the next take returns -1 until another rewind.
  const long long rewound = solvane_outputs_take_rewound(&outputs);
  ASSERT_GE(rewound, live);
  EXPECT_EQ(solvane_outputs_take_rewound(&outputs), -1);
  const long long again = solvane_outputs_blocks_ready(&outputs);
  // After the rewind only part of the earlier span has been rendered again, so fewer blocks are
  // ready than before.
  ASSERT_LT(again, ready);
  send(rewound, again);
  // Checking from live covers both the blocks before the rewind, kept as sent, and the re-rendered
  // ones, now replaced.
  same(live, again);
  // What the old generation held beyond the re-rendered blocks is gone until it comes again.
  float left = 0;
  float right = 0;
  // The first frame past the re-rendered blocks, held under the old generation before, is gone.
  EXPECT_FALSE(receiver.bus(0).frame(again * kBlockFrames, left, right));
  fillAhead();
  const long long later = solvane_outputs_blocks_ready(&outputs);
  send(again, later);
  // After refilling, the receiver again matches the sender from the current live block to the
  // newest ready one.
  same(solvane_outputs_live_block(&outputs), later);
}

}  // namespace
}  // namespace solvane::testing
