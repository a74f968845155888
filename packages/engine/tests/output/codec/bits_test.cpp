// The bit stream on its own: fields most significant bit first, a writer that never writes past
// its buffer, and a reader that never reads past its bytes.
#include <gtest/gtest.h>

#include <vector>

#include "output/codec/bits.h"

namespace solvane::test {
namespace {

struct Field {
  uint32_t value;
  int width;  // 0 for a Rice code of value with parameter `k`
  int k;
};

// Fields that cross the writer's 64-bit word more than once, one Rice code of 71 bits among
// them: 56 + 1 + 5 + 6 + 71 + 32 + 2 + 27 + 5 + 1 = 206 bits in 26 bytes.
const std::vector<Field> kFields = {
    {1, 1, 0},          {0x5, 3, 0},   {0xABCDE, 20, 0}, {0xFFFFFFFF, 32, 0}, {0, 0, 0},
    {9, 0, 2},          {0x3F, 6, 0},  {70, 0, 0},       {0x12345678, 32, 0}, {3, 2, 0},
    {200000, 0, 14},    {0, 5, 0},     {1, 1, 0},
};

// The same fields as one string of bits, written out one by one.
std::vector<bool> expectedBits() {
  std::vector<bool> bits;
  const auto put = [&](uint32_t v, int width) {
    for (int b = width - 1; b >= 0; --b) bits.push_back(((v >> b) & 1) != 0);
  };
  for (const Field& f : kFields) {
    if (f.width > 0) {
      put(f.value, f.width);
      continue;
    }
    for (uint32_t q = f.value >> f.k; q > 0; --q) bits.push_back(false);
    bits.push_back(true);
    put(f.value, f.k);
  }
  return bits;
}

void writeAll(BitWriter& w) {
  for (const Field& f : kFields) f.width > 0 ? w.put(f.value, f.width) : w.putRice(f.value, f.k);
}

TEST(BlockBits, WriterNeverWritesPastItsBuffer) {
  const std::vector<bool> bits = expectedBits();
  const int needed = static_cast<int>((bits.size() + 7) / 8);
  ASSERT_EQ(bits.size(), 206u);
  for (const int capacity : {0, 3, 8, 13, 25, 26, 32}) {
    SCOPED_TRACE(capacity);
    std::vector<unsigned char> buffer(static_cast<size_t>(capacity) + 8, 0xEE);
    BitWriter w(buffer.data(), capacity);
    writeAll(w);
    EXPECT_EQ(w.finish(), needed);
    EXPECT_EQ(w.overflowed(), needed > capacity);
    for (int i = 0; i < static_cast<int>(buffer.size()); ++i) {
      if (i >= std::min(capacity, needed)) {
        EXPECT_EQ(buffer[i], 0xEE) << "byte " << i;
        continue;
      }
      unsigned char byte = 0;
      for (int b = 0; b < 8; ++b) {
        const size_t at = static_cast<size_t>(8 * i + b);
        byte = static_cast<unsigned char>(byte << 1 | (at < bits.size() && bits[at] ? 1 : 0));
      }
      EXPECT_EQ(buffer[i], byte) << "byte " << i;  // the last one padded with zeros
    }
  }
}

TEST(BlockBits, ReaderReadsBackAndStopsAtTheEnd) {
  std::vector<unsigned char> bytes(26);
  BitWriter w(bytes.data(), 26);
  writeAll(w);
  ASSERT_EQ(w.finish(), 26);
  for (const int size : {26, 25}) {
    SCOPED_TRACE(size);
    std::vector<unsigned char> exact(bytes.begin(), bytes.begin() + size);  // ASan sees any read past
    BitReader r(exact.data(), size);
    bool ok = true;
    for (const Field& f : kFields) {
      if (f.width > 0) {
        uint32_t v = 0;
        ok = ok && r.get(f.width, v) && v == (f.width == 32 ? f.value : f.value & ((1u << f.width) - 1));
      } else {
        int32_t residual = 0;
        ok = ok && r.rice(f.k, &residual, 1) && foldResidual(residual) == f.value;
      }
    }
    EXPECT_EQ(ok, size == 26);
    if (size == 26) {
      EXPECT_EQ(r.consumed(), 206);
    }
  }
}

TEST(BlockBits, FoldingAlternatesSigns) {
  const std::pair<int32_t, uint32_t> cases[] = {{0, 0}, {-1, 1}, {1, 2}, {-2, 3}, {2097151, 4194302},
                                                {-2097152, 4194303}, {INT32_MIN, UINT32_MAX}};
  for (const auto& [r, u] : cases) {
    EXPECT_EQ(foldResidual(r), u) << r;
    EXPECT_EQ(unfoldResidual(u), r) << u;
  }
}

}  // namespace
}  // namespace solvane::test
