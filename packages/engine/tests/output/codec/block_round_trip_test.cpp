// Every block of a varied corpus comes back exactly, in the smallest form the format allows.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "codec_signals.h"
#include "jni/block_api.h"
#include "output/codec/block_codec.h"

namespace solvane::test {
namespace {

struct Tally {
  std::map<int, int> modes;
  long long bytes = 0;
  long long blocks = 0;
};

// Encodes and decodes every block of a signal; also checks that the encoding does not depend
// on anything but the samples, and that the coded form is refused one byte short or long.
void roundTrip(const Signal& signal, Tally& tally) {
  SCOPED_TRACE(signal.name);
  const std::vector<Block> blocks = blocksOf(signal.pcm);
  ASSERT_FALSE(blocks.empty());
  for (size_t b = 0; b < blocks.size(); ++b) {
    SCOPED_TRACE(testing::Message() << "block " << b);
    std::vector<unsigned char> packed(kPackedBlockMax + 1), again(kPackedBlockMax);
    const int size = encodeBlock(blocks[b].data(), packed.data());
    ASSERT_GE(size, 1);
    ASSERT_LE(size, kPackedBlockMax);
    ASSERT_EQ(encodeBlock(blocks[b].data(), again.data()), size);
    ASSERT_TRUE(std::equal(packed.begin(), packed.begin() + size, again.begin()));
    const int mode = packed[0];
    ASSERT_TRUE(mode <= 3 || mode == 32) << mode;
    ASSERT_EQ(size == kPackedBlockMax, mode == 32);

    Block out;
    ASSERT_TRUE(decodeBlock(packed.data(), size, out.data()));
    ASSERT_EQ(out, blocks[b]);
    packed[size] = 0;
    EXPECT_FALSE(decodeBlock(packed.data(), size + 1, out.data()));
    EXPECT_FALSE(decodeBlock(packed.data(), size - 1, out.data()));
    ++tally.modes[mode];
    tally.bytes += size;
    ++tally.blocks;
  }
}

TEST(BlockRoundTrip, SyntheticSignalsComeBackExactly) {
  Tally tally;
  for (const Signal& s : syntheticSignals()) roundTrip(s, tally);
  // The corpus reaches every mode: constant and tonal channels, correlated and opposite ones,
  // and noise too wide to code.
  for (const int mode : {0, 1, 2, 3, 32}) EXPECT_GT(tally.modes[mode], 0) << "mode " << mode;
}

// The music at 44.1 kHz resampled to 48 kHz by sox and by ffmpeg, and the sox one again with
// the right channel the negative of the left. Music like this packs to well under two thirds
// of the raw size even in 5 ms pieces.
TEST(BlockRoundTrip, MusicComesBackExactlyAndSmaller) {
  const std::vector<short> sox = music("music-sox.raw");
  const Signal signals[] = {{"music by sox", sox}, {"music by ffmpeg", music("music-ffmpeg.raw")},
                            {"music with left = -right", antiPhase(sox)}};
  for (const Signal& s : signals) {
    Tally tally;
    roundTrip(s, tally);
    ASSERT_GT(tally.blocks, 0);
    EXPECT_LT(static_cast<double>(tally.bytes) / static_cast<double>(tally.blocks), kPackedBlockMax * 2.0 / 3) << s.name;
  }
}

// The flat functions under the exports are the codec itself.
TEST(BlockRoundTrip, FlatFunctionsPackAndUnpack) {
  for (const Block& block : blocksOf(syntheticSignals()[2].pcm)) {
    unsigned char flat[kPackedBlockMax], direct[kPackedBlockMax];
    const int size = solvane_block_pack(block.data(), flat);
    ASSERT_EQ(size, encodeBlock(block.data(), direct));
    ASSERT_TRUE(std::equal(flat, flat + size, direct));
    Block out;
    ASSERT_TRUE(solvane_block_unpack(flat, size, out.data()));
    EXPECT_EQ(out, block);
    EXPECT_FALSE(solvane_block_unpack(flat, size - 1, out.data()));
  }
}

}  // namespace
}  // namespace solvane::test
