#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "material.h"

namespace solvane::test {
namespace {

double rms(const std::vector<int16_t>& s, size_t from = 0, size_t to = SIZE_MAX) {
  double sum = 0;
  to = std::min(to, s.size());
  for (size_t i = from; i < to; ++i) sum += s[i] * double(s[i]);
  return std::sqrt(sum / double(std::max<size_t>(to - from, 1)));
}

// RMS of the difference relative to the reference's RMS over [from, to).
double relativeError(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t from = 0,
                     size_t to = SIZE_MAX) {
  double diff = 0;
  to = std::min({to, a.size(), b.size()});
  for (size_t i = from; i < to; ++i) diff += (a[i] - b[i]) * double(a[i] - b[i]);
  return std::sqrt(diff / double(std::max<size_t>(to - from, 1))) / std::max(rms(b, from, to), 1.0);
}

// Positions of the Ogg pages in a file.
std::vector<size_t> pages(const std::vector<unsigned char>& bytes) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (bytes[i] == 'O' && bytes[i + 1] == 'g' && bytes[i + 2] == 'g' && bytes[i + 3] == 'S') at.push_back(i);
  }
  return at;
}

// The Ogg page checksum (CRC-32, polynomial 0x04C11DB7, MSB first), for pages a test edits.
void resealPage(std::vector<unsigned char>& bytes, size_t page, size_t length) {
  std::fill_n(bytes.begin() + static_cast<long>(page) + 22, 4, 0);
  uint32_t crc = 0;
  for (size_t i = page; i < page + length; ++i) {
    crc ^= static_cast<uint32_t>(bytes[i]) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  for (int k = 0; k < 4; ++k) bytes[page + 22 + k] = static_cast<unsigned char>(crc >> (8 * k));
}

// Against opusdec (no dither) or, for the file with two streams, ffmpeg on its first stream:
// the same length to the sample (pre-skip and end trimming), the same sound within the
// rounding of a float against a fixed-point output path.
TEST(OpusFileDecoder, MatchesTheReferenceDecoder) {
  const struct {
    const char* name;
    double tolerance;
  } cases[] = {{"opus48", 1e-3}, {"opus44", 1e-3}, {"opusmono", 1e-3}, {"opustwo", 2e-2}};
  for (const auto& c : cases) {
    const auto expected = reference(c.name);
    for (long long slice : {1LL << 30, 960LL, 1LL}) {
      SCOPED_TRACE(std::string(c.name) + " in slices of " + std::to_string(slice));
      const Decoded d =
          decodeFile(material(std::string(c.name) + ".opus"), slice, static_cast<long long>(expected.size()));
      ASSERT_TRUE(d.opened);
      EXPECT_EQ(d.rate, 48000);
      ASSERT_EQ(d.pcm.size(), expected.size());
      EXPECT_LT(relativeError(d.pcm, expected), c.tolerance);
      EXPECT_EQ(d.last, 0);
      if (std::string(c.name) != "opustwo") {
        EXPECT_TRUE(d.exact);
        EXPECT_EQ(d.frames * 2, static_cast<long long>(expected.size()));
      }
    }
  }
}

TEST(OpusFileDecoder, RefusesMultichannelMapping) { EXPECT_FALSE(decodeFile(material("opussix.opus"), 4096).opened); }

// A page that is damaged or missing costs its packets, which come back as silence: the stream
// keeps its length, and the sound before and well after the gap is what the reference has.
TEST(OpusFileDecoder, LostPagesKeepTheLength) {
  const auto expected = reference("opus48");
  const auto original = readBytes(material("opus48.opus"));
  const auto at = pages(original);
  ASSERT_GT(at.size(), 10u);
  const size_t middle = at[at.size() / 2];
  auto damaged = original;
  damaged[middle + 100] ^= 0x40;
  auto missing = original;
  missing.erase(missing.begin() + static_cast<long>(middle),
                missing.begin() + static_cast<long>(at[at.size() / 2 + 1]));
  for (const auto& [name, bytes] : {std::pair{"damaged.opus", damaged}, std::pair{"missing.opus", missing}}) {
    SCOPED_TRACE(name);
    writeBytes(scratch(name), bytes);
    const Decoded d = decodeFile(scratch(name), 4096, static_cast<long long>(expected.size()));
    ASSERT_TRUE(d.opened);
    ASSERT_EQ(d.pcm.size(), expected.size());
    // The file is 2 s long; the gap lies around its middle.
    const size_t second = 2 * 48000;
    EXPECT_LT(relativeError(d.pcm, expected, 0, second / 2), 1e-3);
    EXPECT_LT(relativeError(d.pcm, expected, second * 3 / 2), 1e-3);
    EXPECT_GT(relativeError(d.pcm, expected, second / 2, second * 3 / 2), 1e-2);
  }
}

// The header's output gain of -6 dB (Q7.8: -1536) makes the stream 6 dB quieter.
TEST(OpusFileDecoder, AppliesTheOutputGain) {
  auto bytes = readBytes(material("opus48.opus"));
  const auto at = pages(bytes);
  ASSERT_GE(at.size(), 2u);
  const size_t head = at[0] + 27 + bytes[at[0] + 26];  // the OpusHead packet
  ASSERT_EQ(std::string(bytes.begin() + static_cast<long>(head), bytes.begin() + static_cast<long>(head) + 8),
            "OpusHead");
  const int16_t gain = -1536;
  bytes[head + 16] = static_cast<unsigned char>(gain & 0xFF);
  bytes[head + 17] = static_cast<unsigned char>((gain >> 8) & 0xFF);
  resealPage(bytes, at[0], at[1] - at[0]);
  writeBytes(scratch("quiet.opus"), bytes);
  const Decoded loud = decodeFile(material("opus48.opus"), 1 << 20);
  const Decoded quiet = decodeFile(scratch("quiet.opus"), 1 << 20);
  ASSERT_TRUE(quiet.opened);
  ASSERT_EQ(quiet.pcm.size(), loud.pcm.size());
  EXPECT_NEAR(20 * std::log10(rms(quiet.pcm) / rms(loud.pcm)), -6.0, 0.05);
}

}  // namespace
}  // namespace solvane::test
