/*
 * Checks the WAV and AIFF path of the file API. Real files are compared against reference decodes
 * at several slice sizes. Hand-built files from the Wav builder and aiff() pin down sample
 * conversion, chunk walking, header refusals and AIFF rate parsing, each written to scratch and
 * decoded through decodeBytes. A refusal shows up as open failing, and a last test shortens a file
 * on disk while it is open.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/track.h"
#include "jni/file_api.h"
#include "material.h"

namespace solvane::test {
namespace {

// Every WAV/AIFF variant the reference tools write, against ffmpeg's decode. Integer formats
// must match exactly (16 bits copied, wider ones cut to their top 16 bits, 8 bits shifted up);
// floats scale by 32767 and truncate where ffmpeg scales by 32768 and rounds, hence 2.
TEST(PcmFileDecoder, MatchesTheReferenceDecoderAtEverySliceSize) {
  const struct {
    const char* file;
    int tolerance;
  } cases[] = {
      {"pcm16.wav", 0},   {"pcm24.wav", 0},  {"pcm32.wav", 0}, {"pcm8.wav", 0},         {"float32.wav", 2},
      {"float64.wav", 2}, {"mono16.wav", 0}, {"six16.wav", 0}, {"extensible24.wav", 0}, {"rf64.wav", 0},
      {"pcm16.aiff", 0},  {"pcm24.aiff", 0}, {"pcm8.aiff", 0}, {"sowt.aifc", 0},        {"float32.aifc", 2},
  };
  for (const auto& c : cases) {
    const std::string name = c.file;
    // The stem picks the reference, so pcm16.wav and pcm16.aiff must both decode to pcm16.ref, and
    // likewise for the other shared stems.
    expectLosslessDecode(material(name), reference(name.substr(0, name.find('.'))), 44100, c.tolerance,
                         {1LL << 30, 4096, 1001, 1});
  }
}

TEST(PcmFileDecoder, RefusesCompressedAiffC) { EXPECT_FALSE(decodeFile(material("mulaw.aifc"), 4096).opened); }

// A WAVE file built chunk by chunk.
struct Wav {
  // The file as built so far; chunks are appended in call order, so a test can place them in any
  // order.
  std::vector<unsigned char> bytes;
  explicit Wav(const char* form = "RIFF") {
    putTag(bytes, form);
    // The form size stays 0 in every built file, and the cases that open show the decoder does
    // without it.
    putLe(bytes, 0, 4);
    putTag(bytes, "WAVE");
  }
  // statedSize overrides the written size, such as 1000000 for data running past the end or
  // 0xFFFFFFFF as the RF64 placeholder.
  Wav& chunk(const char* id, const std::vector<unsigned char>& body, long long statedSize = -1) {
    putTag(bytes, id);
    putLe(bytes, statedSize < 0 ? body.size() : static_cast<uint64_t>(statedSize), 4);
    bytes.insert(bytes.end(), body.begin(), body.end());
    // Odd bodies get a pad byte to keep chunks on even offsets, and the stated size leaves the pad
    // out.
    if (body.size() & 1) bytes.push_back(0);
    return *this;
  }
  Wav& fmt(int tag, int channels, int rate, int blockAlign, int bits, int subTag = -1) {
    std::vector<unsigned char> b;
    putLe(b, tag, 2);
    putLe(b, channels, 2);
    putLe(b, rate, 4);
    putLe(b, static_cast<uint64_t>(rate) * blockAlign, 4);
    putLe(b, blockAlign, 2);
    putLe(b, bits, 2);
    // subTag adds the 22-byte extension: valid bits, channel mask 3, and a 16-byte subformat that
    // starts with subTag and is otherwise zero.
    if (subTag >= 0) {
      putLe(b, 22, 2);
      putLe(b, bits, 2);
      putLe(b, 3, 4);
      putLe(b, subTag, 2);
      b.insert(b.end(), 14, 0);
    }
    return chunk("fmt ", b);
  }
};

std::vector<unsigned char> floats(std::initializer_list<float> values) {
  std::vector<unsigned char> b;
  for (float v : values) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    putLe(b, bits, 4);
  }
  return b;
}

Decoded decodeBytes(const std::string& name, const std::vector<unsigned char>& bytes, long long capacity = 0) {
  writeBytes(scratch(name), bytes);
  // A slice of 1 << 20 frames takes each of these small files in one go, and capacity 0 lets
  // decodeFile size the track.
  return decodeFile(scratch(name), 1 << 20, capacity);
}

TEST(PcmFileDecoder, ConvertsSampleFormatsByTheRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<unsigned char> wide;  // 24 bits in 32-bit containers: the top two bytes count
  // Only the top 16 bits survive: 0x12345600 gives 0x1234, and 0xFEDCBA00 gives 0xFEDC, which is
  // -0x0124 as int16.
  for (uint32_t v : {0x12345600u, 0xFEDCBA00u, 0x7FFFFF00u, 0x80000000u}) putLe(wide, v, 4);
  // Floats scale by 32767 and truncate, so 0.5 gives 16383, out-of-range values clamp to ±32767,
  // and NaN gives 0. Unsigned 8-bit samples are offset by 128 and shifted up 8, so 255 gives
  // 32512, and mono is copied to both channels.
  const struct {
    const char* what;
    std::vector<unsigned char> file;
    std::vector<int16_t> expected;
  } cases[] = {
      {"float extremes",
       Wav().fmt(3, 2, 48000, 8, 32).chunk("data", floats({1.0f, -1.0f, 2.5f, -7.0f, nan, 0.5f})).bytes,
       {32767, -32767, 32767, -32767, 0, 16383}},
      {"extensible float",
       Wav().fmt(0xFFFE, 2, 48000, 8, 32, 3).chunk("data", floats({0.25f, -0.25f})).bytes,
       {8191, -8191}},
      {"24 in 32", Wav().fmt(1, 2, 48000, 8, 24).chunk("data", wide).bytes, {0x1234, -0x0124, 0x7FFF, -0x8000}},
      {"8-bit unsigned mono",
       Wav().fmt(1, 1, 8000, 1, 8).chunk("data", {0, 128, 255, 129}).bytes,
       {-32768, -32768, 0, 0, 32512, 32512, 256, 256}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = decodeBytes("convert.wav", c.file);
    ASSERT_TRUE(d.opened);
    EXPECT_EQ(d.pcm, c.expected);
  }
}

TEST(PcmFileDecoder, WalksChunksAndRefusesBadHeaders) {
  std::vector<unsigned char> pcm;
  for (int i = 0; i < 40; ++i) putLe(pcm, static_cast<uint64_t>(i * 100), 2);  // 20 stereo frames of 16 bits
  std::vector<unsigned char> ds64;  // RIFF size, then the data size: 8 of the 10 frames
  putLe(ds64, 0, 8);
  // 32 bytes at 4 bytes per 16-bit stereo frame give the 8 frames the RF64 case expects, even
  // though its data chunk holds 20.
  putLe(ds64, 32, 8);
  putLe(ds64, 0, 8);
  // A data size past the file's end still opens with the 20 frames actually present, and every
  // case marked -1 must fail at open.
  const struct {
    const char* what;
    std::vector<unsigned char> file;
    long long frames;  // -1: refused
  } cases[] = {
      {"plain", Wav().fmt(1, 2, 44100, 4, 16).chunk("data", pcm).bytes, 20},
      {"other chunks first", Wav().chunk("LIST", {1, 2, 3}).fmt(1, 2, 44100, 4, 16).chunk("data", pcm).bytes, 20},
      {"data before fmt", Wav().chunk("data", pcm).fmt(1, 2, 44100, 4, 16).bytes, -1},
      {"data size past the end", Wav().fmt(1, 2, 44100, 4, 16).chunk("data", pcm, 1000000).bytes, 20},
      {"RF64 size from ds64",
       Wav("RF64").chunk("ds64", ds64).fmt(1, 2, 44100, 4, 16).chunk("data", pcm, 0xFFFFFFFF).bytes, 8},
      {"unknown format tag", Wav().fmt(2, 2, 44100, 4, 16).chunk("data", pcm).bytes, -1},
      {"extensible of another kind", Wav().fmt(0xFFFE, 2, 44100, 4, 16, 2).chunk("data", pcm).bytes, -1},
      {"rate 0", Wav().fmt(1, 2, 0, 4, 16).chunk("data", pcm).bytes, -1},
      {"33 channels", Wav().fmt(1, 33, 44100, 66, 16).chunk("data", pcm).bytes, -1},
      {"float of 2 bytes", Wav().fmt(3, 2, 44100, 4, 16).chunk("data", pcm).bytes, -1},
      {"no data", Wav().fmt(1, 2, 44100, 4, 16).bytes, -1},
      {"empty data", Wav().fmt(1, 2, 44100, 4, 16).chunk("data", {}).bytes, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = decodeBytes("walk.wav", c.file);
    ASSERT_EQ(d.opened, c.frames >= 0);
    if (!d.opened) continue;
    EXPECT_EQ(d.frames, c.frames);
  }
}

// An AIFF file: COMM with the rate as an 80-bit extended float, then SSND.
std::vector<unsigned char> aiff(int channels, uint16_t exponent, uint64_t mantissa, const char* compression,
                                const std::vector<unsigned char>& samples, uint32_t offset = 0) {
  std::vector<unsigned char> comm;
  putBe(comm, channels, 2);
  putBe(comm, samples.size() / (2 * channels), 4);
  putBe(comm, 16, 2);
  // The rate is an 80-bit extended float: the sign and a 15-bit exponent biased by 16383, then a
  // 64-bit mantissa with an explicit integer bit. The value is mantissa × 2^(exponent − 16383 −
  // 63).
  putBe(comm, exponent, 2);
  putBe(comm, mantissa, 8);
  if (compression) {
    // AIFC adds the compression type and an empty name, which is a zero length byte plus a pad
    // byte.
    putTag(comm, compression);
    comm.insert(comm.end(), {0, 0});
  }
  std::vector<unsigned char> f;
  putTag(f, "FORM");
  putBe(f, 0, 4);
  putTag(f, compression ? "AIFC" : "AIFF");
  putTag(f, "COMM");
  putBe(f, comm.size(), 4);
  f.insert(f.end(), comm.begin(), comm.end());
  putTag(f, "SSND");
  // The SSND size counts its offset and block-size fields (8 bytes) as well as the filler and the
  // samples.
  putBe(f, 8 + offset + samples.size(), 4);
  putBe(f, offset, 4);
  putBe(f, 0, 4);
  // Filler of 0xEE that the decoder must pass over using the stated offset.
  f.insert(f.end(), offset, 0xEE);
  f.insert(f.end(), samples.begin(), samples.end());
  return f;
}

TEST(PcmFileDecoder, ReadsAiffRatesAndCompressionTypes) {
  // 44100 = 0xAC44 × 2^0 = mantissa 0xAC44000000000000 with exponent 16398 (0x400E).
  const uint64_t m44100 = 0xAC44000000000000ull;
  const std::vector<unsigned char> be = {0x12, 0x34, 0xFE, 0xDC};  // one stereo frame, big-endian
  // For 768000, the exponent 0x4012 is 19 above the bias, so 0xBB80 (48000) ends up shifted left
  // by 4, while 0xC00E sets the sign bit. "sowt" reads the same bytes little-endian: 12 34 gives
  // 0x3412, and FE DC gives 0xDCFE, which is -0x2302.
  const struct {
    const char* what;
    std::vector<unsigned char> file;
    int rate;  // 0: refused
    std::vector<int16_t> expected;
  } cases[] = {
      {"plain", aiff(2, 0x400E, m44100, nullptr, be), 44100, {0x1234, -0x0124}},
      {"offset before the samples", aiff(2, 0x400E, m44100, nullptr, be, 5), 44100, {0x1234, -0x0124}},
      {"sowt is little-endian", aiff(2, 0x400E, m44100, "sowt", be), 44100, {0x3412, -0x2302}},
      {"twos", aiff(2, 0x400E, m44100, "twos", be), 44100, {0x1234, -0x0124}},
      {"mu-law refused", aiff(2, 0x400E, m44100, "ulaw", be), 0, {}},
      {"rate 0", aiff(2, 0, 0, nullptr, be), 0, {}},
      {"rate above 768000", aiff(2, 0x4013, 0xFA00000000000000ull, nullptr, be), 0, {}},  // 1024000
      {"negative rate", aiff(2, 0xC00E, m44100, nullptr, be), 0, {}},
      {"768000 itself", aiff(2, 0x4012, 0xBB80000000000000ull, nullptr, be), 768000, {0x1234, -0x0124}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = decodeBytes("rates.aiff", c.file);
    ASSERT_EQ(d.opened, c.rate > 0);
    if (!d.opened) continue;
    EXPECT_EQ(d.rate, c.rate);
    EXPECT_EQ(d.pcm, c.expected);
  }
}

// A file cut short after its header was read ends early: fewer frames, then 0.
TEST(PcmFileDecoder, FileTruncatedWhileOpenEndsEarly) {
  const auto whole = readBytes(material("pcm16.wav"));
  const std::string path = scratch("shrinking.wav");
  writeBytes(path, whole);
  int rate = 0;
  long long frames = 0;
  solvane_file* file = solvane_file_open(path.c_str(), &rate, &frames, nullptr);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(frames, 88200);
  // The file is halved on disk after open has already reported 88200 frames, so the decoder meets
  // the end before its stated length.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(whole.size() / 2)), 0);
  Track* track = Track::create(frames, rate, 0, 0);
  long long total = 0, got;
  while ((got = solvane_file_decode(file, track, 1000)) > 0) total += got;
  // The early end returns 0, not -1.
  EXPECT_EQ(got, 0);
  // The header takes part of the first half, so slightly fewer than half the frames remain, and
  // the margin of 100 allows for that.
  EXPECT_LT(total, frames / 2 + 1);
  EXPECT_GT(total, frames / 2 - 100);
  EXPECT_EQ(track->filled(), total);
  track->release();
  solvane_file_close(file);
}

}  // namespace
}  // namespace solvane::test
