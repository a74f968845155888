// The Windows services under Wine: the microphone and the output list on the private sound
// server, data protection (the contract only: Wine's DPAPI is not secure), stay-awake, and the
// Media Foundation decoder on files made at test time (make-media).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <thread>

#include "core/engine.h"
#include "endpoint_recorder.h"
#include "jni/output_api.h"
#include "jni/platform_api.h"
#include "output/chirp.h"
#include "output/monotonic.h"
#include "output/outputs.h"
#include "output/system_backend.h"
#include "platform/camera.h"

namespace solvane::testing {
namespace {

std::string media(const std::string& name) {
  const char* dir = std::getenv("SOLVANE_MEDIA");
  EXPECT_NE(dir, nullptr) << "SOLVANE_MEDIA is not set";
  return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

// Where the chirp of `seed` starts in the recording, searched within 200 ms of `around`: the lag with
// the largest correlation, when that correlation (normalised) shows the chirp itself; else -1.
long long chirpAt(const std::vector<float>& recording, unsigned seed, long long around) {
  long long best = -1;
  double bestScore = 0;
  double bestNormalised = 0;
  const long long from = std::max(0LL, around - 9600);
  const long long to = std::min(static_cast<long long>(recording.size()) - kChirpFrames, around + 9600);
  for (long long lag = from; lag <= to; ++lag) {
    double score = 0;
    double heard = 0;
    double sent = 0;
    for (long long i = 0; i < kChirpFrames; ++i) {
      const double r = recording[static_cast<size_t>(lag + i)];
      const double c = chirpSample(seed, i);
      score += r * c;
      heard += r * r;
      sent += c * c;
    }
    if (score > bestScore) {
      bestScore = score;
      bestNormalised = score / std::sqrt(heard * sent);
      best = lag;
    }
  }
  return bestNormalised > 0.9 ? best : -1;
}

// The default capture endpoint is the monitor of the default sink, which an output on the
// default device plays into.
TEST(WindowsMicrophone, RecordsChirpsPlayedOnTheDefaultOutput) {
  // Keeps the sink rendering in small blocks, as a sound card does (an idle null sink renders 2 s
  // at a time).
  EndpointRecorder monitor(L"Monitor of solvane_default");
  ASSERT_TRUE(monitor.recording());
  Engine engine{48000};
  Outputs outputs{&engine, systemBackend()};
  ASSERT_EQ(solvane_outputs_configure(&outputs, std::vector<int32_t>{1, 0, 2, 1, 0, 0, 0}.data(), 7), 1);
  const double ready = monotonicMicros() + 5e6;
  while (!outputs.started() && monotonicMicros() < ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(outputs.started());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Wine's capture delivers slower than real time for about its first second in a new prefix: one
  // short recording first, so that the one judged runs at the capture's steady pace.
  std::vector<float> recording(48000 * 3);
  long long warmStart = 0;
  ASSERT_GT(solvane_mic_record(static_cast<long long>(monotonicMicros()) + 1500000, recording.data(),
                               static_cast<int>(recording.size()), &warmStart),
            0);
  long long start = 0;
  const long long end = static_cast<long long>(monotonicMicros()) + 2600000;
  auto recorded = std::async(std::launch::async, [&] {
    return solvane_mic_record(end, recording.data(), static_cast<int>(recording.size()), &start);
  });
  constexpr int kChirps = 4;
  double expected[kChirps];
  for (int c = 0; c < kChirps; ++c) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long long at = outputs.liveFrame() + 9600;
    ASSERT_EQ(solvane_outputs_chirp(&outputs, 0, 0, static_cast<unsigned long long>(at), 11 + c), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long long frame = 0;
    double time = 0;
    double rate = 0;
    ASSERT_TRUE(outputs.timeline().get(frame, time, rate));
    expected[c] = time + static_cast<double>(at - frame) * 1e6 / rate;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  const int count = recorded.get();
  outputs.stopAll();
  ASSERT_GT(count, 48000 * 2);
  recording.resize(static_cast<size_t>(count));
  EXPECT_GE(monotonicMicros(), static_cast<double>(end));
  EXPECT_LT(static_cast<double>(start), static_cast<double>(end) - count * 1e6 / 48000 + 100000);
  std::vector<double> delays;
  for (int c = 0; c < kChirps; ++c) {
    const long long at =
        chirpAt(recording, 11 + c, std::llround((expected[c] - static_cast<double>(start)) * 48000 / 1e6));
    ASSERT_GE(at, 0) << "chirp " << c;
    delays.push_back((static_cast<double>(start) + static_cast<double>(at) * 1e6 / 48000 - expected[c]) / 1000);
    std::cout << "chirp " << c << " heard " << delays.back() << " ms after the timeline's time\n";
  }
  // Under Wine neither time is the device's own: the output does not know the sound server's
  // buffer behind it, and the recording is dated when Wine hands its first packet over. Each chirp
  // is found whole within 200 ms of the timeline's time; the median says how late Wine sounds.
  std::sort(delays.begin(), delays.end());
  const double median = (delays[1] + delays[2]) / 2;
  EXPECT_GT(median, -20);
  EXPECT_LT(median, 100);
}

TEST(WindowsMicrophone, NothingToRecordIsAFailure) {
  float sample = 0;
  long long start = -7;
  const long long now = static_cast<long long>(monotonicMicros());
  EXPECT_EQ(solvane_mic_record(now - 1000, &sample, 1, &start), -1);
  EXPECT_EQ(solvane_mic_record(now + 100000, &sample, 0, &start), -1);
  EXPECT_EQ(start, -7);
}

TEST(WindowsOutputs, ListTheSinksDefaultFirst) {
  const std::vector<OutputDevice> list = solvane_devices_list();
  ASSERT_FALSE(list.empty());
  EXPECT_TRUE(list[0].isDefault);
  for (const char* name : {"solvane_default", "Second room", "Mono speaker"}) {
    EXPECT_NE(std::find_if(list.begin(), list.end(), [&](const OutputDevice& d) { return d.name == name; }), list.end())
        << name;
  }
}

TEST(WindowsDataProtection, RoundTripsAndReportsFailureAsNothing) {
  for (size_t size : {1u, 100u, 70000u}) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    std::vector<uint8_t> blob;
    ASSERT_TRUE(solvane_data_protect(data.data(), data.size(), true, blob)) << size;
    EXPECT_NE(std::search(blob.begin(), blob.end(), data.begin(), data.end()), blob.begin()) << size;
    std::vector<uint8_t> back;
    ASSERT_TRUE(solvane_data_protect(blob.data(), blob.size(), false, back)) << size;
    EXPECT_EQ(back, data) << size;
  }
  std::vector<uint8_t> out;
  const uint8_t garbage[] = {1, 2, 3};
  EXPECT_FALSE(solvane_data_protect(garbage, sizeof garbage, false, out));
  EXPECT_FALSE(solvane_data_protect(nullptr, 0, false, out));
}

TEST(WindowsStayAwake, ReportsThePreviousState) {
  solvane_stay_awake(true);
  EXPECT_NE(solvane_stay_awake(true), 0u);
  EXPECT_NE(solvane_stay_awake(false), 0u);
  EXPECT_NE(solvane_stay_awake(false), 0u);
}

struct Decoded {
  int rate = 0;
  int channels = 0;
  long long duration = 0;
  std::vector<int16_t> pcm;  // stereo
  bool failed = false;
};

// Reads the whole file through the flat functions, in reads of `frames` frames.
Decoded decode(const std::string& path, int frames) {
  Decoded d;
  solvane::SystemDecoder* decoder = solvane_decoder_open(path.c_str(), &d.rate, &d.channels, &d.duration);
  if (decoder == nullptr) {
    d.failed = true;
    return d;
  }
  std::vector<int16_t> buffer(static_cast<size_t>(frames) * 2);
  while (true) {
    const int got = solvane_decoder_read(decoder, buffer.data(), static_cast<long long>(buffer.size()) * 2);
    if (got < 0) d.failed = true;
    if (got <= 0) break;
    d.pcm.insert(d.pcm.end(), buffer.begin(), buffer.begin() + 2 * got);
  }
  solvane_decoder_close(decoder);
  return d;
}

TEST(WindowsSystemDecoder, ReadsWavExactlyWithMonoOnBothChannels) {
  std::ifstream raw(media("tone.raw"), std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(raw), std::istreambuf_iterator<char>()};
  ASSERT_EQ(bytes.size(), 88200u);
  for (int frames : {4096, 1000, 1}) {
    const Decoded d = decode(media("tone.wav"), frames);
    ASSERT_FALSE(d.failed) << frames;
    EXPECT_EQ(d.rate, 44100);
    EXPECT_EQ(d.channels, 1);
    EXPECT_NEAR(static_cast<double>(d.duration), 1e6, 1000);
    ASSERT_EQ(d.pcm.size(), 2u * 44100) << frames;
    for (size_t f = 0; f < 44100; ++f) {
      int16_t source;
      std::memcpy(&source, bytes.data() + 2 * f, 2);
      ASSERT_EQ(d.pcm[2 * f], source) << "frame " << f;
      ASSERT_EQ(d.pcm[2 * f + 1], source) << "frame " << f;
    }
  }
}

TEST(WindowsSystemDecoder, ReadsMp3WithMonoOnBothChannels) {
  const Decoded d = decode(media("tone.mp3"), 4096);
  ASSERT_FALSE(d.failed);
  EXPECT_EQ(d.rate, 44100);
  EXPECT_EQ(d.channels, 1);
  EXPECT_NEAR(static_cast<double>(d.duration), 1e6, 60000);
  const size_t frames = d.pcm.size() / 2;
  // The decoder trims the encoder's delay and padding; a frame of slack either way.
  EXPECT_NEAR(static_cast<double>(frames), 44100, 1152);
  double energy = 0;
  for (size_t f = 0; f < frames; ++f) {
    ASSERT_EQ(d.pcm[2 * f], d.pcm[2 * f + 1]) << "frame " << f;
    energy += static_cast<double>(d.pcm[2 * f]) * d.pcm[2 * f];
  }
  // A sine at -6 dB: RMS 0.5 / sqrt(2) of full scale.
  EXPECT_NEAR(std::sqrt(energy / static_cast<double>(frames)) / 32768, 0.354, 0.02);
}

TEST(WindowsSystemDecoder, RefusesWhatItCannotRead) {
  ::testing::internal::CaptureStderr();
  int rate = -1, channels = -1;
  long long duration = -1;
  EXPECT_EQ(solvane_decoder_open(media("missing.wav").c_str(), &rate, &channels, &duration), nullptr);
  // A URL is not a file: the reader would fetch it.
  EXPECT_EQ(solvane_decoder_open("http://127.0.0.1:9/tone.mp3", &rate, &channels, &duration), nullptr);
  EXPECT_EQ(solvane_decoder_open("\xff\xfe.wav", &rate, &channels, &duration), nullptr);
  EXPECT_EQ(rate, -1);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("SolvaneAudio: can't decode (0x"), std::string::npos) << log;
  EXPECT_NE(log.find("SolvaneAudio: can't decode (0x80070057)"), std::string::npos) << log;

  solvane::SystemDecoder* decoder = solvane_decoder_open(media("tone.wav").c_str(), &rate, &channels, &duration);
  ASSERT_NE(decoder, nullptr);
  int16_t small[2];
  EXPECT_EQ(solvane_decoder_read(decoder, small, 3), -1);
  EXPECT_EQ(solvane_decoder_read(decoder, nullptr, 400), -1);
  solvane_decoder_close(decoder);
  solvane_decoder_close(nullptr);
}

// No camera here: the open fails and nothing is left open.
TEST(WindowsCamera, WithoutACameraOpensNothing) {
  int width = -1, height = -1;
  EXPECT_EQ(solvane_camera_open(&width, &height), nullptr);
  EXPECT_EQ(width, -1);
  solvane_camera_close(nullptr);
}

}  // namespace
}  // namespace solvane::testing
