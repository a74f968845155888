// The packed block bit by bit: blocks built field by field from the format table, and what the
// encoder writes for blocks simple enough to work out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "codec_signals.h"
#include "output/codec/block_codec.h"

namespace solvane::test {
namespace {

// Fields appended most significant bit first; block() puts the mode byte before them and pads
// the last byte with zeros.
class Fields {
 public:
  Fields& put(int64_t value, int width) {
    for (int b = width - 1; b >= 0; --b) bits_.push_back(((value >> b) & 1) != 0);
    return *this;
  }
  Fields& repeat(int64_t value, int width, int count) {
    for (int i = 0; i < count; ++i) put(value, width);
    return *this;
  }
  std::vector<unsigned char> block(unsigned char mode) const {
    std::vector<unsigned char> out(1 + (bits_.size() + 7) / 8, 0);
    out[0] = mode;
    for (size_t i = 0; i < bits_.size(); ++i) {
      if (bits_[i]) out[1 + i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
    }
    return out;
  }

 private:
  std::vector<bool> bits_;
};

Block constantBlock(short left, short right) {
  Block b;
  for (int i = 0; i < kBlockFrames; ++i) b[2 * i] = left, b[2 * i + 1] = right;
  return b;
}

std::vector<unsigned char> encoded(const Block& block) {
  std::vector<unsigned char> out(kPackedBlockMax);
  out.resize(static_cast<size_t>(encodeBlock(block.data(), out.data())));
  return out;
}

// Decodes into a block first filled with a marker, so that a refusal shows any sample it wrote.
bool decoded(const std::vector<unsigned char>& bytes, Block& out) {
  out.fill(0x5A5A);
  std::vector<unsigned char> exact(bytes);  // exactly `size` bytes: ASan sees any read past them
  const bool ok = decodeBlock(exact.data(), static_cast<int>(exact.size()), out.data());
  if (!ok) {
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](short v) { return v == 0x5A5A; }));
  }
  return ok;
}

// Two constant channels cost 17 bits each as left and right (constant flag, 16-bit value),
// which no pairing with the 17-bit side can beat: mode 0, both records are the value alone.
TEST(BlockFormat, ConstantChannelsAreSentAsTheirValues) {
  struct Case {
    short left, right;
    std::vector<unsigned char> bytes;
  };
  const Case cases[] = {
      // 1 0000000000000000 1 0000000000000000 + 6 pad bits: 10000000 00000000 01000000 00000000 00000000
      {0, 0, {0x00, 0x80, 0x00, 0x40, 0x00, 0x00}},
      // 1 0000000000000101 1 1111111111111111 + pad: 10000000 00000010 11111111 11111111 11000000
      {5, -1, {0x00, 0x80, 0x02, 0xFF, 0xFF, 0xC0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.left << ", " << c.right);
    const Block block = constantBlock(c.left, c.right);
    EXPECT_EQ(encoded(block), c.bytes);
    Block back;
    ASSERT_TRUE(decoded(c.bytes, back));
    EXPECT_EQ(back, block);
  }
}

// The position of the last one bit of a coded block's bit stream.
long lastOneBit(const std::vector<unsigned char>& bytes) {
  for (long i = static_cast<long>(bytes.size()) * 8 - 1; i >= 8; --i) {
    if ((bytes[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1) return i - 8;
  }
  return -1;
}

// Left equal to right: mode 1 with the side as a constant 0 (flag and 17 zero bits). The same
// left beside a silent right is mode 0 with the same left record and a 17-bit constant, so the
// two streams agree up to the last constant flag and differ only in one more zero bit.
TEST(BlockFormat, IdenticalChannelsSendTheSideAsAConstant) {
  std::vector<Block> lefts = {blocksOf(syntheticSignals()[0].pcm)[3]};
  for (const Block& b : blocksOf(music("music-sox.raw"))) {
    if (lefts.size() < 6 && std::any_of(b.begin(), b.end(), [](short v) { return std::abs(v) > 1000; })) {
      lefts.push_back(b);
    }
  }
  ASSERT_EQ(lefts.size(), 6u);
  for (const Block& source : lefts) {
    Block same, silentRight;
    for (int i = 0; i < kBlockFrames; ++i) {
      same[2 * i] = same[2 * i + 1] = silentRight[2 * i] = source[2 * i];
      silentRight[2 * i + 1] = 0;
    }
    const auto both = encoded(same), alone = encoded(silentRight);
    ASSERT_EQ(both[0], 1);
    ASSERT_EQ(alone[0], 0);
    const long flag = lastOneBit(alone);
    ASSERT_EQ(lastOneBit(both), flag);
    EXPECT_EQ(alone.size(), 1 + static_cast<size_t>(flag + 17 + 7) / 8);
    EXPECT_EQ(both.size(), 1 + static_cast<size_t>(flag + 18 + 7) / 8);
    EXPECT_TRUE(std::equal(both.begin() + 1, both.begin() + 1 + flag / 8, alone.begin() + 1));
    Block back;
    ASSERT_TRUE(decoded(both, back));
    EXPECT_EQ(back, same);
  }
}

// A mode-3 block built from the table, every field named. The mid is linear of order 2 with
// coefficients 2 and -1 and shift 0 (the second difference), first sample `midFirst`:
//   residuals 1..119 are +1 (escape, width 3: u = 2 = 010), so mid[i] = first + i(i+1)/2;
//   residuals 120..239 are -1 (Rice k = 1: u = 1 is q = 0 -> "1", low bit "1"), so the slope
//   falls by one per sample: mid[i] = first + 7140 + (i - 119)(356 - i)/2, peaking at +14161.
// The side is fixed order 1 with first sample `sideFirst` and 239 zero residuals (Rice k = 2:
// "1" then "00"), a constant. With an odd side s = -3: t = 2m + 1, left = (t + s) >> 1 = m - 1,
// right = (t - s) >> 1 = m + 2.
struct Built {
  unsigned char mode = 3;
  int midOrderField = 1;   // order - 1
  int sideFixedOrder = 1;
  int midFirst = 100;
  int sideFirst = -3;
};

std::vector<unsigned char> build(const Built& b) {
  Fields f;
  f.put(0, 1);                  // mid: constant no
  f.put(1, 1);                  // linear
  f.put(b.midOrderField, 4);    // order - 1
  f.put(2, 4);                  // precision - 1: 3-bit coefficients
  f.put(0, 4);                  // shift
  f.put(2, 3).put(-1, 3);       // c1 = 2 (010), c2 = -1 (111)
  f.put(b.midFirst, 16);        // first sample
  f.put(1, 2);                  // partition order 1: 120 samples each, the first holds 119 residuals
  f.put(15, 4).put(3, 5);       // escape, width 3
  f.repeat(2, 3, 119);          // u = 2: r = +1
  f.put(1, 4);                  // Rice k = 1
  f.repeat(0b11, 2, 120);       // u = 1: r = -1
  f.put(0, 1);                  // side: constant no
  f.put(0, 1);                  // fixed
  f.put(b.sideFixedOrder, 3);   // order
  f.put(b.sideFirst, 17);       // first sample, 17 bits
  f.put(0, 2);                  // partition order 0
  f.put(2, 4);                  // Rice k = 2
  f.repeat(0b100, 3, 239);      // u = 0
  return f.block(b.mode);
}

int midAt(int first, int i) { return i <= 119 ? first + i * (i + 1) / 2 : first + 7140 + (i - 119) * (356 - i) / 2; }

TEST(BlockFormat, HandBuiltBlockDecodes) {
  const auto bytes = build({});
  // 648 mid bits and 745 side bits: 1393 bits in 175 bytes.
  ASSERT_EQ(bytes.size(), 176u);
  Block out;
  ASSERT_TRUE(decoded(bytes, out));
  for (int i = 0; i < kBlockFrames; ++i) {
    ASSERT_EQ(out[2 * i], midAt(100, i) - 1) << i;
    ASSERT_EQ(out[2 * i + 1], midAt(100, i) + 2) << i;
  }
  EXPECT_EQ(out[2 * 238 + 1], 100 + 14161 + 2);
}

TEST(BlockFormat, EveryMissingOrExtraByteIsRefused) {
  const auto bytes = build({});
  Block out;
  for (size_t size = 1; size < bytes.size(); ++size) {
    EXPECT_FALSE(decoded(std::vector<unsigned char>(bytes.begin(), bytes.begin() + static_cast<long>(size)), out))
        << size;
  }
  for (const int extra : {0x00, 0x80}) {
    auto longer = bytes;
    longer.push_back(static_cast<unsigned char>(extra));
    EXPECT_FALSE(decoded(longer, out));
  }
}

// Variations of the hand-built block; the peak of right = mid + 2 sits at 14163 above the
// mid's first sample, the mid's own peak at 14161.
TEST(BlockFormat, FieldsOutOfRangeAreRefused) {
  struct Case {
    const char* what;
    Built block;
    bool valid;
  };
  const Case cases[] = {
      {"as built", {}, true},
      {"mode 4", {.mode = 4}, false},
      {"mode 33", {.mode = 33}, false},
      {"mode 255", {.mode = 255}, false},
      {"fixed order 4", {.sideFixedOrder = 4}, true},  // the constant side's residuals stay 0
      {"fixed order 5", {.sideFixedOrder = 5}, false},
      {"fixed order 7", {.sideFixedOrder = 7}, false},
      {"linear order 13", {.midOrderField = 12}, false},
      {"linear order 16", {.midOrderField = 15}, false},
      {"right peaks at 32767", {.midFirst = 32767 - 14163}, true},
      {"right peaks at 32768", {.midFirst = 32768 - 14163}, false},
      {"mid peaks past 32767", {.midFirst = 32768 - 14161}, false},
      {"side -65536 puts right past 32767", {.sideFirst = -65536}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Block out;
    EXPECT_EQ(decoded(build(c.block), out), c.valid);
  }
}

TEST(BlockFormat, RawBlocksAreExactly961Bytes) {
  std::mt19937 random(3);
  std::uniform_int_distribution<int> full(-32768, 32767);
  Block noise;
  for (short& v : noise) v = static_cast<short>(full(random));
  const auto bytes = encoded(noise);
  ASSERT_EQ(bytes.size(), 961u);
  EXPECT_EQ(bytes[0], 32);
  for (int i = 0; i < kBlockSamples; ++i) {
    ASSERT_EQ(static_cast<short>(bytes[1 + 2 * i] | bytes[2 + 2 * i] << 8), noise[i]) << i;
  }
  Block out;
  ASSERT_TRUE(decoded(bytes, out));
  EXPECT_EQ(out, noise);
  EXPECT_FALSE(decoded(std::vector<unsigned char>(bytes.begin(), bytes.end() - 1), out));
  auto longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(decoded(longer, out));
  EXPECT_FALSE(decoded({32}, out));
}

TEST(BlockFormat, EmptyInputIsRefused) {
  const unsigned char zero = 0;
  Block out;
  out.fill(7);
  EXPECT_FALSE(decodeBlock(&zero, 0, out.data()));
  EXPECT_FALSE(decodeBlock(&zero, -1, out.data()));
  EXPECT_FALSE(decodeBlock(nullptr, 6, out.data()));
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](short v) { return v == 7; }));
}

}  // namespace
}  // namespace solvane::test
