#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "material.h"

namespace solvane::test {
namespace {

// RMS of the difference over the RMS of the reference: two correct decoders differ only by
// their rounding, far below this.
double relativeError(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double diff = 0, energy = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    diff += (a[i] - b[i]) * double(a[i] - b[i]);
    energy += b[i] * double(b[i]);
  }
  return std::sqrt(diff / std::max(energy, 1.0));
}

// Against ffmpeg's decoder, which also honours the LAME gapless fields. With an info header the
// length is exact and equals the source's; without one every frame is played, as ffmpeg does.
TEST(Mp3Decoder, MatchesTheReferenceDecoder) {
  const struct {
    const char* file;
    int rate;
    long long sourceFrames;  // exact lengths: the source's (2 s, or 1 s for mono); 0: estimated
  } cases[] = {
      {"mp3cbr.mp3", 44100, 88200},  {"mp3vbr.mp3", 44100, 88200},   {"mp3mono.mp3", 44100, 44100},
      {"mp3tags.mp3", 44100, 88200}, {"mp3mpeg2.mp3", 22050, 44100}, {"mp3mpeg25.mp3", 11025, 22050},
      {"mp3notag.mp3", 44100, 0},    {"layer2.mp2", 44100, 0},
  };
  for (const auto& c : cases) {
    const std::string name = c.file;
    const auto expected = reference(name.substr(0, name.find('.')));
    for (long long slice : {1LL << 30, 1000LL, 1LL}) {
      SCOPED_TRACE(name + " in slices of " + std::to_string(slice));
      const Decoded d = decodeFile(material(name), slice);
      ASSERT_TRUE(d.opened);
      EXPECT_EQ(d.rate, c.rate);
      EXPECT_EQ(d.exact, c.sourceFrames > 0);
      if (d.exact) {
        EXPECT_EQ(d.frames, c.sourceFrames);
        EXPECT_EQ(d.frames * 2, static_cast<long long>(expected.size()));
      } else {
        EXPECT_NEAR(static_cast<double>(d.frames), static_cast<double>(expected.size() / 2),
                    static_cast<double>(expected.size()) / 20);
      }
      ASSERT_EQ(d.pcm.size(), expected.size());
      EXPECT_LT(relativeError(d.pcm, expected), 1e-3);
      EXPECT_LE(compare(d.pcm, expected).worst, 8);
      EXPECT_EQ(d.last, 0);
    }
  }
}

// Where the length comes from: a LAME info header (exact), the same header with a byte count
// that does not fit the file (not trusted: estimated), a VBRI header (its frame count, not exact),
// or nothing (estimated from the bitrate).
TEST(Mp3Decoder, InfoHeadersDecideTheLength) {
  auto info = readBytes(material("mp3cbr.mp3"));
  const auto tag = std::search(info.begin(), info.end(), std::begin("Info"), std::end("Info") - 1) - info.begin();
  ASSERT_LT(tag, 200);
  ASSERT_EQ(info[tag + 7] & 3, 3);  // frame and byte counts present
  auto untrusted = info;
  std::fill_n(untrusted.begin() + tag + 12, 4, 0);
  untrusted[tag + 14] = 0x10;  // 4096 bytes, far from the file's own
  auto vbri = readBytes(material("mp3notag.mp3"));
  const std::vector<unsigned char> header = {'V', 'B', 'R', 'I', 0, 1, 0, 0, 0, 50, 0, 0, 0x7F, 0, 0, 0, 0, 78};
  std::copy(header.begin(), header.end(), vbri.begin() + 36);  // frames (78) at offset 50 of the frame
  writeBytes(scratch("untrusted.mp3"), untrusted);
  writeBytes(scratch("vbri.mp3"), vbri);
  const long long fileFrames = 78 * 1152;  // what the 2 s source takes in whole frames
  const struct {
    std::string path;
    bool exact;
    long long frames;  // when exact or from VBRI; else within 5 % of the file's frames
  } cases[] = {
      {material("mp3cbr.mp3"), true, 88200},
      {scratch("untrusted.mp3"), false, 0},
      {scratch("vbri.mp3"), false, fileFrames},
      {material("mp3notag.mp3"), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Decoded d = decodeFile(c.path, 1 << 20);
    ASSERT_TRUE(d.opened);
    EXPECT_EQ(d.exact, c.exact);
    if (c.frames > 0) {
      EXPECT_EQ(d.frames, c.frames);
    } else {
      EXPECT_NEAR(static_cast<double>(d.frames), static_cast<double>(fileFrames), fileFrames / 20.0);
    }
  }
}

// Tags around the audio are passed over: two ID3v2 tags in front (one with a footer), an APE
// tag and an ID3v1 tag at the end. Nothing of them may come out as sound.
TEST(Mp3Decoder, SkipsTagsAtBothEnds) {
  const auto plain = readBytes(material("mp3notag.mp3"));
  std::vector<unsigned char> file;
  for (int footer : {0, 1}) {
    const unsigned char id3[10] = {'I', 'D', '3', 4, 0, static_cast<unsigned char>(footer ? 0x10 : 0), 0, 0, 1, 5};
    file.insert(file.end(), id3, id3 + 10);
    file.insert(file.end(), 133 + (footer ? 10 : 0), 0xFF);  // 1 << 7 | 5 bytes of tag body, sync-like on purpose
  }
  file.insert(file.end(), plain.begin(), plain.end());
  std::vector<unsigned char> ape(32, 0);  // the APE header, then items, then the footer
  std::copy_n("APETAGEX", 8, ape.begin());
  ape.insert(ape.end(), 200, 0xFF);
  putTag(ape, "APET");
  putTag(ape, "AGEX");
  putLe(ape, 2000, 4);
  putLe(ape, 232, 4);  // tag size: items and this footer
  putLe(ape, 1, 4);
  putLe(ape, 0x80000000u, 4);  // a header is present too: 32 more bytes
  putLe(ape, 0, 8);
  file.insert(file.end(), ape.begin(), ape.end());
  std::vector<unsigned char> id3v1(128, 0xFF);
  std::copy_n("TAG", 3, id3v1.begin());
  file.insert(file.end(), id3v1.begin(), id3v1.end());
  writeBytes(scratch("tagged.mp3"), file);

  const Decoded expected = decodeFile(material("mp3notag.mp3"), 1 << 20);
  const Decoded d = decodeFile(scratch("tagged.mp3"), 1 << 20);
  ASSERT_TRUE(d.opened);
  EXPECT_EQ(d.frames, expected.frames);
  EXPECT_EQ(d.pcm, expected.pcm);
}

// The second half of the file is at 48 kHz: the stream ends where the rate changes.
TEST(Mp3Decoder, EndsWhereTheSampleRateChanges) {
  const Decoded first = decodeFile(material("mp3notag.mp3"), 1 << 20);
  const Decoded d = decodeFile(material("mp3switch.mp3"), 1 << 20, 1000000);
  ASSERT_TRUE(d.opened);
  EXPECT_EQ(d.rate, 44100);
  EXPECT_EQ(d.pcm, first.pcm);
}

// Frames whose contents are destroyed (headers intact) keep their place: the length does not
// change, the audio before them is untouched, and the decoder is back on track soon after.
TEST(Mp3Decoder, DamagedFramesKeepTheTimeline) {
  const Decoded intact = decodeFile(material("mp3notag.mp3"), 1 << 20);
  auto bytes = readBytes(material("mp3notag.mp3"));
  // Constant 128 kbit/s at 44100 Hz: frames of 417 or 418 bytes; damage the bodies of the
  // frames around the middle, leaving their 4-byte headers.
  size_t at = 0;
  int frame = 0;
  while (at + 4 < bytes.size()) {
    const size_t length = 417 + ((bytes[at + 2] >> 1) & 1);
    if (frame >= 30 && frame < 34) std::fill(bytes.begin() + at + 4, bytes.begin() + at + length, 0x77);
    at += length;
    ++frame;
  }
  writeBytes(scratch("damaged.mp3"), bytes);
  const Decoded d = decodeFile(scratch("damaged.mp3"), 1 << 20);
  ASSERT_TRUE(d.opened);
  ASSERT_EQ(d.pcm.size(), intact.pcm.size());
  const long long frameSamples = 2 * 1152;
  EXPECT_EQ(compare(d.pcm, intact.pcm, 0, 29 * frameSamples).worst, 0);
  EXPECT_LT(relativeError({d.pcm.begin() + 40 * frameSamples, d.pcm.end()},
                          {intact.pcm.begin() + 40 * frameSamples, intact.pcm.end()}),
            1e-3);
}

}  // namespace
}  // namespace solvane::test
