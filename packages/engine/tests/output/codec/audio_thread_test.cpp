// The encoder runs on the device thread for every block: it must not allocate or free.
#include <gtest/gtest.h>

#include "audio_thread_probe.h"
#include "codec_signals.h"
#include "output/codec/block_codec.h"

namespace solvane::test {
namespace {

TEST(BlockAudioThread, ProbeSeesAnAllocation) {
  {
    testing::AudioThreadProbe probe;
    int* volatile held = new int(1);  // volatile: the pair may not be optimised away
    delete held;
  }
  EXPECT_EQ(testing::allocations, 1);
  EXPECT_EQ(testing::frees, 1);
}

TEST(BlockAudioThread, CodingAllocatesNothing) {
  std::vector<Block> blocks;
  for (const Signal& s : syntheticSignals()) {
    for (const Block& b : blocksOf(s.pcm)) blocks.push_back(b);
  }
  std::vector<unsigned char> packed(kPackedBlockMax);
  Block out;
  int decoded = 0;
  {
    testing::AudioThreadProbe probe;
    for (const Block& b : blocks) {
      const int size = encodeBlock(b.data(), packed.data());
      decoded += decodeBlock(packed.data(), size, out.data()) ? 1 : 0;
    }
  }
  EXPECT_EQ(testing::allocations, 0);
  EXPECT_EQ(testing::frees, 0);
  EXPECT_EQ(decoded, static_cast<int>(blocks.size()));
}

}  // namespace
}  // namespace solvane::test
