// The microphone against the private sound server of the test command: the default source is a
// sink's monitor, and an output plays a chirp into that sink.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <future>
#include <iostream>
#include <thread>

#include "../output/pulse_server.h"
#include "core/engine.h"
#include "jni/output_api.h"
#include "jni/platform_api.h"
#include "output/chirp.h"
#include "output/monotonic.h"
#include "output/outputs.h"
#include "output/system_backend.h"

namespace solvane::testing {
namespace {

class Microphone : public ::testing::Test {
 protected:
  Microphone() {
    defaultSource_ = server.pactl("get-default-source");
    defaultSource_ = defaultSource_.substr(0, defaultSource_.find('\n'));
    module_ = server.loadSink("mic_room", 48000, "float32le", 2);
    monitor_ = std::make_unique<MonitorRecorder>("mic_room");
    server.pactl("set-default-source mic_room.monitor");
  }
  ~Microphone() override {
    outputs.stopAll();
    monitor_.reset();
    server.pactl("set-default-source " + defaultSource_);
    server.unload(module_);
  }

  static int numberOf(const std::string& name) {
    for (const OutputDevice& d : systemOutputs()) {
      if (d.name == name) return d.number;
    }
    return 0;
  }

  // Where the chirp of `seed` starts in the recording, searched within 100 ms of `near`: the lag
  // with the largest correlation.
  static long long chirpAt(const std::vector<float>& recording, unsigned seed, long long near) {
    long long best = -1;
    double bestScore = 0;
    const long long from = std::max(0LL, near - 4800);
    const long long to = std::min(static_cast<long long>(recording.size()) - kChirpFrames, near + 4800);
    for (long long lag = from; lag <= to; ++lag) {
      double score = 0;
      for (long long i = 0; i < kChirpFrames; ++i) score += recording[static_cast<size_t>(lag + i)] * chirpSample(seed, i);
      if (score > bestScore) {
        bestScore = score;
        best = lag;
      }
    }
    return best;
  }

  PulseServer server;
  Engine engine{48000};
  Outputs outputs{&engine, systemBackend()};
  // Keeps the sink rendering in small blocks, as a sound card does (an idle null sink renders
  // 2 s at a time).
  std::unique_ptr<MonitorRecorder> monitor_;

 private:
  std::string defaultSource_;
  int module_ = 0;
};

TEST_F(Microphone, HearsChirpsWhenTheTimelineSaysTheyAreHeard) {
  const int number = numberOf("mic_room");
  ASSERT_GT(number, 0);
  ASSERT_EQ(solvane_outputs_configure(&outputs, std::vector<int32_t>{1, number, 2, 1, 0, 0, 0}.data(), 7), 1);
  const double ready = monotonicMicros() + 5e6;
  while (!outputs.started() && monotonicMicros() < ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(outputs.started());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  std::vector<float> recording(48000 * 3);
  long long start = 0;
  const long long end = static_cast<long long>(monotonicMicros()) + 2600000;
  auto recorded = std::async(std::launch::async, [&] {
    return solvane_mic_record(end, recording.data(), static_cast<int>(recording.size()), &start);
  });
  // Four chirps, each 200 ms after it was asked for and over before the next is asked for (an
  // output plays one chirp per pair at a time).
  // The timeline that says when each is heard is read as it plays, as the application would.
  constexpr int kChirps = 4;
  double expected[kChirps];
  for (int c = 0; c < kChirps; ++c) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long long at = outputs.liveFrame() + 9600;
    ASSERT_EQ(solvane_outputs_chirp(&outputs, number, 0, static_cast<unsigned long long>(at), 11 + c), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long long frame = 0;
    double time = 0;
    double rate = 0;
    ASSERT_TRUE(outputs.timeline().get(frame, time, rate));
    expected[c] = time + static_cast<double>(at - frame) * 1e6 / rate;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  const int count = recorded.get();
  ASSERT_GT(count, 48000 * 2);
  recording.resize(static_cast<size_t>(count));
  // Recording ran until the end time, and its first sample is dated before the call returned.
  EXPECT_GE(monotonicMicros(), static_cast<double>(end));
  EXPECT_LT(static_cast<double>(start), static_cast<double>(end) - count * 1e6 / 48000 + 100000);

  std::vector<double> delays;
  for (int c = 0; c < kChirps; ++c) {
    const long long at =
        chirpAt(recording, 11 + c, std::llround((expected[c] - static_cast<double>(start)) * 48000 / 1e6));
    ASSERT_GE(at, 0);
    const double heard = static_cast<double>(start) + static_cast<double>(at) * 1e6 / 48000;
    // What the application computes: how much later than the timeline says the output sounds.
    delays.push_back((heard - expected[c]) / 1000);
    std::cout << "chirp " << c << " heard " << delays.back() << " ms after the timeline's time\n";
  }
  // Both times come from the server's own reports, of the output's latency and of the
  // recording's; each is good to about a render block of the sink (5 ms here), and a busy machine
  // makes the null sink drift now and then, so the chirps are judged by their median.
  std::sort(delays.begin(), delays.end());
  EXPECT_NEAR((delays[1] + delays[2]) / 2, 0, 6);
}

TEST_F(Microphone, StopsWhenTheArrayIsFull) {
  std::vector<float> samples(4800, -9.0f);
  long long start = 0;
  const double before = monotonicMicros();
  const int count = solvane_mic_record(static_cast<long long>(before) + 10000000, samples.data(), 4800, &start);
  const double after = monotonicMicros();
  EXPECT_EQ(count, 4800);
  // Long before the end time (the sink may first finish a block of up to 2 s it began alone).
  EXPECT_LT(after - before, 4e6);
  // A silent sink's monitor records zeros.
  for (float s : samples) ASSERT_EQ(s, 0.0f);
  EXPECT_GT(static_cast<double>(start), before - 500000);
  EXPECT_LT(static_cast<double>(start), after);
}

TEST(MicrophoneRequests, NothingToRecordGivesMinusOne) {
  float samples[16];
  long long start = -7;
  const long long now = static_cast<long long>(monotonicMicros());
  EXPECT_EQ(solvane_mic_record(now - 1, samples, 16, &start), -1);
  EXPECT_EQ(solvane_mic_record(now + 1000000, samples, 0, &start), -1);
  EXPECT_EQ(start, -7);
}

}  // namespace
}  // namespace solvane::testing
