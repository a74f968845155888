// The system decoder against FFmpeg's own command-line decode of the same files (make-material).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "../decode/material.h"
#include "jni/platform_api.h"
#include "platform/system_decoder.h"
#include "platform/system_decoder_ffmpeg.h"

namespace solvane::test {
namespace {

struct Opened {
  std::unique_ptr<SystemDecoder, void (*)(SystemDecoder*)> decoder{nullptr, solvane_decoder_close};
  int rate = 0;
  int channels = 0;
  long long duration = 0;
};

Opened open(const std::string& name) {
  Opened o;
  o.decoder.reset(solvane_decoder_open(material(name).c_str(), &o.rate, &o.channels, &o.duration));
  return o;
}

// Reads to the end in slices of `slice` frames; `last` is the call's result that ended it.
std::vector<int16_t> readAll(SystemDecoder* decoder, int slice, int& last) {
  std::vector<int16_t> pcm;
  std::vector<int16_t> buffer(static_cast<size_t>(slice) * 2);
  while ((last = solvane_decoder_read(decoder, buffer.data(), 4LL * slice)) > 0) {
    pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + 2 * last);
  }
  return pcm;
}

TEST(SystemDecoder, MatchesFfmpegsOwnDecodeAtEveryReadSize) {
  // Rates and channels as made by make-material; each file is 2 s long.
  const struct {
    const char* file;
    int rate;
    int channels;
  } cases[] = {
      {"aac_stereo.m4a", 44100, 2}, {"aac_mono.m4a", 48000, 1}, {"aac_six.m4a", 48000, 6},
      {"alac.m4a", 44100, 2},       {"wma.wma", 44100, 2},      {"vorbis.ogg", 44100, 2},
  };
  for (const auto& c : cases) {
    const std::string name = c.file;
    const std::vector<int16_t> expected = reference(name.substr(0, name.find('.')));
    ASSERT_FALSE(expected.empty()) << c.file;
    for (int slice : {1, 1001, 1 << 20}) {
      SCOPED_TRACE(name + " in slices of " + std::to_string(slice));
      Opened o = open(c.file);
      ASSERT_NE(o.decoder, nullptr);
      EXPECT_EQ(o.rate, c.rate);
      EXPECT_EQ(o.channels, c.channels);
      // The container states the length: 2 s, give or take the encoder's padding.
      EXPECT_NEAR(static_cast<double>(o.duration), 2e6, 50000);
      int last = 0;
      const std::vector<int16_t> pcm = readAll(o.decoder.get(), slice, last);
      EXPECT_EQ(last, 0);
      ASSERT_EQ(pcm.size(), expected.size());
      const Difference d = compare(pcm, expected);
      EXPECT_EQ(d.worst, 0) << "at sample " << d.at;
    }
  }
}

TEST(SystemDecoder, MonoIsOnBothChannelsAndFiveOneKeepsItsFirstTwo) {
  int last = 0;
  Opened mono = open("aac_mono.m4a");
  ASSERT_NE(mono.decoder, nullptr);
  const std::vector<int16_t> both = readAll(mono.decoder.get(), 4096, last);
  ASSERT_FALSE(both.empty());
  for (size_t i = 0; i < both.size(); i += 2) ASSERT_EQ(both[i], both[i + 1]) << "frame " << i / 2;

  // The front pair carries the sweep and the noise; centre and surround (sines) are dropped, not
  // mixed in: the right channel stays near the noise's level.
  Opened six = open("aac_six.m4a");
  ASSERT_NE(six.decoder, nullptr);
  const std::vector<int16_t> front = readAll(six.decoder.get(), 4096, last);
  ASSERT_FALSE(front.empty());
  double left = 0;
  double right = 0;
  for (size_t i = 0; i < front.size(); i += 2) {
    left += double(front[i]) * front[i];
    right += double(front[i + 1]) * front[i + 1];
  }
  const double frames = static_cast<double>(front.size() / 2);
  // The sweep's RMS is 0.5 / sqrt 2; the noise's at most 0.3 / sqrt 12 (less what the encoder's
  // low-pass takes); the centre sine alone would bring 0.2 / sqrt 2.
  EXPECT_NEAR(std::sqrt(left / frames) / 32768, 0.5 / std::sqrt(2.0), 0.03);
  EXPECT_GT(std::sqrt(right / frames) / 32768, 0.04);
  EXPECT_LT(std::sqrt(right / frames) / 32768, 0.3 / std::sqrt(12.0) + 0.01);
}

TEST(SystemDecoder, DamagedAndForeignFilesFailCleanly) {
  for (const char* name : {"cut.m4a", "cut.ogg", "video.mkv", "text.m4a", "no-such-file.m4a"}) {
    SCOPED_TRACE(name);
    ::testing::internal::CaptureStderr();
    int rate = -7;
    int channels = -7;
    long long duration = -7;
    EXPECT_EQ(solvane_decoder_open(material(name).c_str(), &rate, &channels, &duration), nullptr);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("SolvaneAudio: can't decode ("), 0u) << log;
    EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
    EXPECT_EQ(rate, -7);
    EXPECT_EQ(channels, -7);
    EXPECT_EQ(duration, -7);
  }
  // A stream cut short plays what it holds, the same as FFmpeg's decode of it, and then ends.
  Opened cut = open("cut_front.m4a");
  ASSERT_NE(cut.decoder, nullptr);
  int last = 0;
  const std::vector<int16_t> pcm = readAll(cut.decoder.get(), 4096, last);
  EXPECT_GE(last, -1);
  EXPECT_LE(last, 0);
  const std::vector<int16_t> whole = reference("alac");
  ASSERT_GT(pcm.size(), whole.size() / 4);
  ASSERT_LT(pcm.size(), whole.size());
  const Difference d = compare(pcm, whole, 0, static_cast<long long>(pcm.size()) - 2 * 4096);
  EXPECT_EQ(d.worst, 0) << "at sample " << d.at;
}

TEST(SystemDecoder, ABufferWithoutRoomForAFrameGivesMinusOneAndLosesNothing) {
  Opened a = open("alac.m4a");
  Opened b = open("alac.m4a");
  ASSERT_NE(a.decoder, nullptr);
  ASSERT_NE(b.decoder, nullptr);
  int16_t small[2] = {};
  EXPECT_EQ(solvane_decoder_read(a.decoder.get(), small, 3), -1);
  EXPECT_EQ(solvane_decoder_read(a.decoder.get(), nullptr, 4096), -1);
  EXPECT_EQ(solvane_decoder_read(nullptr, small, 4), -1);
  int last = 0;
  EXPECT_EQ(readAll(a.decoder.get(), 777, last), readAll(b.decoder.get(), 777, last));
  solvane_decoder_close(nullptr);
}

TEST(SystemDecoder, WithoutFfmpegNothingOpensAndOneLineSaysSo) {
  const FfmpegLibrary::Names missing = {"libsolvane-no-avformat.so.0", FfmpegLibrary::kSystem.codec,
                                        FfmpegLibrary::kSystem.resample, FfmpegLibrary::kSystem.util};
  ::testing::internal::CaptureStderr();
  const FfmpegLibrary library = FfmpegLibrary::load(missing);
  EXPECT_FALSE(library.usable);
  EXPECT_EQ(openFfmpegDecoder(library, material("alac.m4a")), nullptr);
  EXPECT_EQ(openFfmpegDecoder(library, material("vorbis.ogg")), nullptr);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("SolvaneAudio: no FFmpeg (libsolvane-no-avformat.so.0"), 0u) << log;
  EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
  // The system's own loads.
  EXPECT_TRUE(ffmpeg().usable);
}

}  // namespace
}  // namespace solvane::test
