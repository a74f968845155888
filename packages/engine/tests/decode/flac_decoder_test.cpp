#include <gtest/gtest.h>

#include <algorithm>

#include "material.h"

namespace solvane::test {
namespace {

// FLAC files from the reference encoder (and one from ffmpeg's), against `flac -d`: bit-exact
// after the depth rule (24 bits: top 16; 8 bits: shifted up), mono on both channels, channels
// beyond the second dropped. Slices below the block size go through the decoder's own buffer,
// larger ones are decoded straight into the track.
TEST(FlacDecoder, MatchesTheReferenceDecoderAtEverySliceSize) {
  for (const char* name :
       {"flac16", "flac24", "flac8", "flacmono", "flacsix", "flaclpc32", "flacfixed", "flacffmpeg"}) {
    expectLosslessDecode(material(std::string(name) + ".flac"), reference(name), 44100, 0,
                         {1LL << 30, 4608, 4095, 1001, 1});
  }
}

TEST(FlacDecoder, StreamWithoutStatedLengthPlaysToTheEnd) {
  const auto expected = reference("flacnototal");
  const long long frames = static_cast<long long>(expected.size()) / 2;
  const Decoded d = decodeFile(material("flacnototal.flac"), 10000, frames + 5000);
  ASSERT_TRUE(d.opened);
  EXPECT_FALSE(d.exact);
  EXPECT_EQ(d.frames, 0);
  EXPECT_EQ(d.pcm, expected);
  EXPECT_EQ(d.last, 0);
}

// Where the audio frames begin: after the last metadata block.
size_t firstFrame(const std::vector<unsigned char>& flac) {
  size_t at = 4;
  for (bool last = false; !last;) {
    last = (flac[at] & 0x80) != 0;
    at += 4 + (flac[at + 1] << 16 | flac[at + 2] << 8 | flac[at + 3]);
  }
  return at;
}

// A damaged byte costs exactly one block: silence of the block's length in its place,
// everything else intact, the length unchanged. That holds for the very first frame too, whose
// loss leaves no decoded frame to take the block size from.
TEST(FlacDecoder, DamagedFrameBecomesSilenceOfItsLength) {
  constexpr long long kBlock = 4096;  // the reference encoder's block size at -5
  const auto expected = reference("flac16");
  const auto original = readBytes(material("flac16.flac"));
  for (size_t where :
       {firstFrame(original) + 100, original.size() * 3 / 10, original.size() / 2, original.size() * 77 / 100}) {
    SCOPED_TRACE(where);
    auto bytes = original;
    bytes[where] ^= 0x5A;
    writeBytes(scratch("damaged.flac"), bytes);
    for (long long slice : {1LL << 30, 1000LL}) {
      const Decoded d = decodeFile(scratch("damaged.flac"), slice);
      ASSERT_TRUE(d.opened);
      ASSERT_EQ(d.pcm.size(), expected.size());
      EXPECT_EQ(d.last, 0);
      const auto first = std::mismatch(d.pcm.begin(), d.pcm.end(), expected.begin()).first - d.pcm.begin();
      ASSERT_LT(first, static_cast<long>(d.pcm.size()));
      const long long block = first / 2 / kBlock;
      const long long from = block * kBlock * 2, to = std::min<long long>(from + kBlock * 2, d.pcm.size());
      EXPECT_TRUE(std::all_of(d.pcm.begin() + from, d.pcm.begin() + to, [](int16_t s) { return s == 0; }));
      EXPECT_EQ(compare(d.pcm, expected, to).worst, 0);
    }
  }
}

// A file cut short: whole frames up to the cut, then -1 because the stated total is out of reach.
TEST(FlacDecoder, TruncatedStreamEndsWithMinusOne) {
  const auto expected = reference("flac16");
  auto bytes = readBytes(material("flac16.flac"));
  bytes.resize(bytes.size() * 6 / 10);
  writeBytes(scratch("cut.flac"), bytes);
  const Decoded d = decodeFile(scratch("cut.flac"), 3000);
  ASSERT_TRUE(d.opened);
  EXPECT_EQ(d.last, -1);
  EXPECT_GT(d.pcm.size(), expected.size() / 2);
  EXPECT_LT(d.pcm.size(), expected.size() * 7 / 10);
  EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.end(), expected.begin()));
}

}  // namespace
}  // namespace solvane::test
