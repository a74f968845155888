// The output manager under a virtual device: layouts, the master and the fallback, status,
// delays, gain, shared channels, chirps and the underrun watch.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/controls.h"
#include "core/soft_clip.h"
#include "output/chirp.h"
#include "virtual_fixture.h"

namespace solvane::testing {
namespace {

using OutputsTest = VirtualEngine;

std::vector<solvane_output_status> statusOf(Outputs& outputs) {
  // There is room for 20 records, and the vector is cut down to the count the call returns.
  std::vector<solvane_output_status> records(20);
  records.resize(static_cast<size_t>(solvane_outputs_status(&outputs, records.data(), 20)));
  return records;
}

TEST_F(OutputsTest, LayoutValidation) {
  const struct {
    const char* what;
    std::vector<int32_t> layout;
    bool accepted;
  } cases[] = {
      {"one stereo output", {1, 0, 2, 1, 0, 0, 0}, true},
      {"no outputs", {0}, true},
      {"negative count", {-3}, true},
      {"empty array", {}, false},
      {"nine pairs",
       {1, 0, 18, 9, 0, 0, 0, 2, 0, 0, 4, 0, 0, 6, 0, 0, 8, 0, 0, 10, 0, 0, 12, 0, 0, 14, 0, 0, 16, 0, 0},
       false},
      {"one channel", {1, 0, 1, 0}, false},
      {"33 channels", {1, 0, 33, 0}, false},
      {"32 channels", {1, 0, 32, 0}, true},
      {"pair at 6 of 8", {1, 3, 8, 1, 6, 0, 0}, true},
      {"pair at 7 of 8", {1, 3, 8, 1, 7, 0, 0}, false},
      {"negative pair channel", {1, 0, 2, 1, -1, 0, 0}, false},
      {"source 2", {1, 0, 2, 1, 0, 2, 0}, false},
      {"delay at the limits", {1, 0, 4, 2, 0, 0, -500000, 2, 1, 500000}, true},
      {"delay beyond", {1, 0, 2, 1, 0, 0, 500001}, false},
      {"truncated pair", {1, 0, 2, 1, 0, 0}, false},
      {"second output missing", {2, 0, 2, 0}, false},
  };
  // The format is a count, then per output a device, channels and a pair count, then per pair its
  // first channel, source and delay in µs. Accepted: a count of 0 or below, 2 to 32 channels, a
  // pair whose two channels fit (6 of 8), sources 0 and 1, and delays up to ±500000 µs. Rejected:
  // an empty array, nine pairs, one or 33 channels, a pair at 7 of 8, source 2, a delay of 500001,
  // and records cut short.
  for (const auto& c : cases) EXPECT_EQ(configure(c.layout), c.accepted) << c.what;
}

TEST_F(OutputsTest, MalformedLayoutLeavesTheConfiguration) {
  // Two outputs on devices 1 and 2, each stereo with no pairs.
  ASSERT_TRUE(configure({2, 1, 2, 0, 2, 2, 0}));
  ASSERT_FALSE(configure({1, 0, 1, 0}));
  // The rejected layout left both outputs exactly as they were.
  const auto records = statusOf(outputs);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].device, 1);
  EXPECT_EQ(records[1].device, 2);
}

TEST_F(OutputsTest, AtMostSixteenOutputsAreRead) {
  // The count of 20 exceeds the 16 records given, yet the layout is accepted; only 16 outputs are
  // kept, and the -7 after them is never read.
  std::vector<int32_t> layout{20};
  for (int i = 0; i < 16; ++i) layout.insert(layout.end(), {1, 2, 0});
  layout.insert(layout.end(), {-7});  // beyond the 16th record: ignored
  ASSERT_TRUE(configure(layout));
  EXPECT_EQ(statusOf(outputs).size(), 16u);
}

TEST_F(OutputsTest, FallbackDrivesRenderingWithoutConfiguredOutputs) {
  // With nothing configured, maintain opens the fallback, which lists as device -1 and drives
  // rendering as master.
  outputs.maintain();
  call(10);
  EXPECT_TRUE(outputs.started());
  const auto records = statusOf(outputs);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].device, -1);
  EXPECT_TRUE(records[0].running);
  EXPECT_TRUE(records[0].master);
  EXPECT_DOUBLE_EQ(records[0].latencyMs, 10);
  // -1000000 is the value a peak lag shows when no lag has been recorded, as after a status read
  // resets it.
  EXPECT_EQ(records[0].peakLagMs, -1000000);
}

TEST_F(OutputsTest, WithoutABackendNothingOpensOrRenders) {
  Outputs lonely(&engine, nullptr);
  // Without a backend the layout is still accepted and listed, but neither the output nor the
  // fallback listed after it runs or becomes master.
  ASSERT_EQ(solvane_outputs_configure(&lonely, std::vector<int32_t>{1, 0, 2, 0}.data(), 4), 1);
  lonely.maintain();
  const auto records = statusOf(lonely);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_FALSE(records[0].running);
  EXPECT_FALSE(records[1].running);
  EXPECT_FALSE(records[1].master);
  EXPECT_FALSE(lonely.started());
}

TEST_F(OutputsTest, MasterIsTheFirstRunning48kOutputAndTheFallbackListsLast) {
  ASSERT_TRUE(configure({1, 2, 2, 1, 0, 0, 0}));  // 44.1 kHz: cannot drive the clock
  auto records = statusOf(outputs);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].running);
  EXPECT_FALSE(records[0].master);
  EXPECT_EQ(records[1].device, -1);
  EXPECT_TRUE(records[1].master);

  // A running 48 kHz output listed second becomes master, and the fallback is dropped from the
  // list.
  ASSERT_TRUE(configure({2, 2, 2, 1, 0, 0, 0, 1, 2, 1, 0, 0, 0}));
  records = statusOf(outputs);
  ASSERT_EQ(records.size(), 2u);  // the fallback is gone
  EXPECT_FALSE(records[0].master);
  EXPECT_TRUE(records[1].master);
  EXPECT_EQ(records[1].resolvedDevice, 1);
}

TEST_F(OutputsTest, ReconfiguringTheSameDeviceKeepsTheOpenOutput) {
  ASSERT_TRUE(configure({1, 1, 2, 1, 0, 0, 0}));
  const int opens = device.opens();
  // The same device and channel count with an extra pair keeps the open output; a new channel
  // count opens another.
  ASSERT_TRUE(configure({1, 1, 2, 2, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(device.opens(), opens);
  ASSERT_TRUE(configure({1, 1, 4, 0}));  // another channel count is another output
  EXPECT_EQ(device.opens(), opens + 1);
}

// A following output reconfigured with a new pair placed first: every pair that keeps its
// code keeps its reader, so its channels play on without a fade.
TEST(OutputsReaders, PairsThatKeepTheirCodeKeepTheirReaders) {
  Engine engine{48000};
  VirtualDevice device{{{48000, 2}, {44100, 18}}};
  Outputs outputs{&engine, &device};
  Track* tone = Track::create(48000 * 10, 48000, 120, 0);
  std::vector<int16_t> pcm(48000 * 10 * 2);
  for (size_t i = 0; i < pcm.size(); ++i) {
    // 16000 of 32768 is about 0.49 in float, above the 0.45 the peaks are checked against; i / 2
    // gives both channels of a frame the same sample.
    pcm[i] = static_cast<int16_t>(std::lrint(16000 * std::sin(2 * M_PI * 1000 * static_cast<double>(i / 2) / 48000)));
  }
  tone->append(pcm.data(), 48000 * 10);
  tone->finish();
  engine.load(0, tone);
  tone->release();
  engine.setMix(kFader, 0, 1);
  engine.command(0, 1, 0, 1, 0);
  // Output 1, stereo: the master. Output 2, 18 channels at 44.1 kHz: main on pairs `channels`.
  auto configure = [&](std::vector<int32_t> channels) {
    // Output 1 is the stereo master; output 2 is device 2 with 18 channels and one pair per entry
    // of channels, each carrying source 0 with no delay.
    std::vector<int32_t> layout = {2, 1, 2, 1, 0, 0, 0, 2, 18, static_cast<int32_t>(channels.size())};
    for (int32_t c : channels) layout.insert(layout.end(), {c, 0, 0});
    ASSERT_EQ(solvane_outputs_configure(&outputs, layout.data(), layout.size()), 1);
  };
  configure({0, 2, 4, 6, 8, 10, 12, 14});
  // 400 steps of 2500 µs play 1 s before the change.
  for (int i = 0; i < 400; ++i) device.advance(2500);
  const size_t before = device.captured(2).size() / 18;
  // Pair 16 is new and comes first; channels 0 to 12 keep their pairs although each record moves
  // one place, and pair 14 is dropped.
  configure({16, 0, 2, 4, 6, 8, 10, 12});
  // 20 steps of 2500 µs play 50 ms after the change.
  for (int i = 0; i < 20; ++i) device.advance(2500);
  const std::vector<float>& heard = device.captured(2);
  // A reader placed afresh fades in over 64 frames; one that kept on plays every 1 kHz peak.
  for (int channel = 0; channel < 14; ++channel) {
    // Windows of 44 frames, about one period of 1 kHz at 44.1 kHz, over 20 windows: a reader faded
    // in afresh over 64 frames would leave the first window's peak low on channels 0 to 13.
    for (size_t from = before; from + 44 <= before + 44 * 20; from += 44) {
      float peak = 0;
      for (size_t f = from; f < from + 44; ++f) peak = std::max(peak, std::fabs(heard[f * 18 + static_cast<size_t>(channel)]));
      ASSERT_GT(peak, 0.45f) << "channel " << channel << ", frame " << from - before << " after the change";
    }
  }
}

TEST_F(OutputsTest, DefaultChangeStopsDefaultFollowersUntilMaintainReopensThem) {
  ASSERT_TRUE(configure({2, 0, 2, 1, 0, 0, 0, 1, 2, 1, 0, 0, 0}));
  call(5);
  // Output 0 follows the default and output 1 names device 1; moving the default stops only the
  // follower.
  device.setDefault(3);
  auto records = statusOf(outputs);
  EXPECT_FALSE(records[0].running);
  EXPECT_TRUE(records[1].running);  // a numbered device is not affected
  outputs.maintain();
  records = statusOf(outputs);
  EXPECT_TRUE(records[0].running);
  EXPECT_TRUE(records[0].master);
  EXPECT_EQ(records[0].resolvedDevice, 0);
  const size_t before = device.captured(3).size();
  // Once reopened, the follower plays to the new default, so device 3's capture grows.
  call(5);
  EXPECT_GT(device.captured(3).size(), before);
}

TEST_F(OutputsTest, WrongChannelCountFailsToOpenAndIsRetried) {
  ::testing::internal::CaptureStderr();
  // The layout asks for 4 channels on device 1, which has 2, so opening fails.
  ASSERT_TRUE(configure({1, 1, 4, 0}));
  outputs.maintain();
  outputs.maintain();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("SolvaneAudio: output 1 has 2 channels, not 4"), std::string::npos) << log;
  // Logged once however often maintain retries.
  EXPECT_EQ(log.find("channels failed"), log.rfind("channels failed")) << log;
  EXPECT_FALSE(statusOf(outputs)[0].running);
}

TEST_F(OutputsTest, MasterPlaysTheMainBusFrameExact) {
  ASSERT_TRUE(configure({1, 1, 2, 1, 0, 0, 0}));
  play(0, sine(1000, 0.5f));
  call(50);
  // Exact equality at every 97th frame means the master plays the bus with no offset, gain change
  // or resampling.
  for (long long f = 0; f < outputs.liveFrame(); f += 97) {
    ASSERT_EQ(device.captured(1)[static_cast<size_t>(2 * f)], busLeft(f)) << f;
  }
}

TEST_F(OutputsTest, PairDelayOnTheMasterMovesWithinOneCallback) {
  ASSERT_TRUE(configure({1, 1, 2, 1, 0, 0, 0}));
  play(0, sine(300, 0.5f));
  call(100);
  // Adding 1000 µs on a 48 kHz master moves the pair by 48 frames.
  ASSERT_TRUE(configure({1, 1, 2, 1, 0, 0, 1000}));  // 1 ms = 48 frames later
  const long long e = outputs.liveFrame();
  call();
  const auto& heard = device.captured(1);
  for (int k = 1; k <= kCallback; ++k) {
    const long long f = e - 1 + k;
    // Within the next callback, sample k moves linearly from the undelayed bus toward the bus 48
    // frames back, weight k / kCallback, reaching full delay at its last sample.
    const float expected = busLeft(f) + (busLeft(f - 48) - busLeft(f)) * static_cast<float>(k) / kCallback;
    ASSERT_NEAR(heard[static_cast<size_t>(2 * f)], expected, 1e-6) << k;
  }
  call();
  // From the next callback on, the master plays the bus fully delayed.
  EXPECT_EQ(heard[static_cast<size_t>(2 * (e + kCallback))], busLeft(e + kCallback - 48));
}

TEST_F(OutputsTest, SharedChannelsAreSoftClippedAndSinglePairsAreNot) {
  // Two pairs both carry main on channels 0-1, so the channel gets twice the bus, passed through
  // softClip.
  ASSERT_TRUE(configure({1, 1, 2, 2, 0, 0, 0, 0, 0, 0}));  // main twice on channels 0-1
  play(0, sine(200, 0.9f));
  engine.setMix(1, 0, 1);
  call(100);
  const auto& heard = device.captured(1);
  bool clipped = false;
  for (long long f = 5000; f < outputs.liveFrame(); ++f) {
    const float x = busLeft(f);
    ASSERT_EQ(heard[static_cast<size_t>(2 * f)], softClip(2 * x)) << f;
    clipped = clipped || std::fabs(2 * x) > 0.75f;
  }
  // The check must cover at least one sum beyond 0.75 in magnitude, not only small values.
  EXPECT_TRUE(clipped);
}

TEST_F(OutputsTest, GainFadesOverItsTimeAndJumpsWithoutOne) {
  ASSERT_TRUE(configure({1, 1, 2, 1, 0, 0, 0}));
  play(0, sine(500, 0.5f));
  call(50);
  // A fade to 0 over 2, which is 96000 frames at 48 kHz.
  outputs.setGain(0, 2);
  const long long start = outputs.liveFrame();
  while (outputs.liveFrame() < start + 96000 + kCallback) call();
  const auto& heard = device.captured(1);
  auto at = [&](long long f) { return heard[static_cast<size_t>(2 * f)]; };
  // Half way the gain is one half (less what 48000 float steps of 1/96000 accumulate).
  EXPECT_NEAR(at(start + 48000), busLeft(start + 48000) * 0.5f, 5e-4);
  // At the fade's end the output is exactly silent.
  EXPECT_EQ(at(start + 96000), 0.0f);
  // A time of 0 jumps: the first frame played afterwards already has gain 1.
  outputs.setGain(1, 0);
  const long long back = outputs.liveFrame();
  call();
  EXPECT_EQ(at(back), busLeft(back));
}

TEST_F(OutputsTest, DelayIsClamped) {
  const struct {
    double in;
    double stored;
  } cases[] = {{20e6, 10e6}, {1500, 1500}, {-5, 0}, {std::nan(""), 0}, {INFINITY, 0}};
  for (const auto& c : cases) {
    solvane_outputs_set_delay(&outputs, c.in);
    EXPECT_EQ(solvane_outputs_delay(&outputs), c.stored) << c.in;
  }
}

// An output delayed by up to the longest delay plays what was rendered that long ago, across
// actions too (each re-renders from the next block boundary): its recording is an undelayed
// run's recording, shifted by the delay.
TEST_F(OutputsTest, LongDelaysPlayWhatWasRenderedThatLongAgo) {
  // Each run gets its own engine, device and outputs, so the delayed and undelayed recordings
  // start from the same state.
  struct Rig {
    Engine engine{48000};
    VirtualDevice device{{{48000, 2}}};
    Outputs outputs{&engine, &device};
  };
  Track* track = ramp();
  for (const double seconds : {4.0, 10.0}) {
    // 4 s and 10 s are 192000 and 480000 frames.
    const auto delay = static_cast<long long>(seconds * 48000);
    std::vector<float> heard[2];
    for (int delayed = 0; delayed < 2; ++delayed) {
      Rig rig;
      const std::vector<int32_t> layout = {1, 1, 2, 1, 0, 0, 0};
      ASSERT_EQ(solvane_outputs_configure(&rig.outputs, layout.data(), layout.size()), 1);
      solvane_outputs_set_delay(&rig.outputs, delayed == 1 ? seconds * 1e6 : 0);
      rig.engine.load(0, track);
      rig.engine.command(0, 1, 0, 1, 0);
      // Each run plays the delay plus 3 s of callbacks, so the delayed recording has about 3 s to
      // compare.
      const long long calls = (delay + 3 * 48000) / kCallback;
      for (long long i = 0; i < calls; ++i) {
        // Every 700 callbacks from 350 on, the fader is set alternately to 0.5 and 0.8, and each
        // action re-renders from the next block boundary.
        if (i % 700 == 350) rig.engine.setMix(kFader, 2, i % 1400 == 350 ? 0.5f : 0.8f);  // an action
        rig.device.advance(kCallbackMicros);
      }
      heard[delayed] = rig.device.captured(1);
    }
    const auto frames = static_cast<long long>(heard[1].size() / 2);
    ASSERT_GT(frames, delay + 2 * 48000);
    // Delayed frame f must equal undelayed frame f - delay exactly.
    for (long long f = delay; f < frames; ++f) {
      ASSERT_EQ(heard[1][static_cast<size_t>(2 * f)], heard[0][static_cast<size_t>(2 * (f - delay))])
          << seconds << " s late, frame " << f;
    }
  }
}

TEST_F(OutputsTest, ChirpIsAddedWhereItsFrameIsPlayed) {
  ASSERT_TRUE(configure({1, 1, 2, 1, 0, 0, 0}));
  call(5);
  // The chirp is aimed 1000 frames ahead of what has played.
  const long long at = outputs.liveFrame() + 1000;
  EXPECT_EQ(solvane_outputs_chirp(&outputs, 1, 0, static_cast<unsigned long long>(at), 77), 1);
  // A first argument of 2, a negative second argument and an enormous frame are each refused with
  // 0.
  EXPECT_EQ(solvane_outputs_chirp(&outputs, 2, 0, 0, 77), 0);
  EXPECT_EQ(solvane_outputs_chirp(&outputs, 1, -1, 0, 77), 0);
  EXPECT_EQ(solvane_outputs_chirp(&outputs, 1, 0, 0xF00000000001ULL, 77), 0);
  call(150);
  const auto& heard = device.captured(1);
  // Every 31st frame of the chirp must be the bus plus chirpSample for the same seed and offset.
  for (long long i = 0; i < kChirpFrames; i += 31) {
    const long long f = at + i;
    ASSERT_EQ(heard[static_cast<size_t>(2 * f)], busLeft(f) + chirpSample(77, i)) << i;
  }
}

TEST_F(OutputsTest, FollowersReportLagAndStatusResetsThePeak) {
  // Device 1 at 48 kHz is master; device 2 at 44.1 kHz follows.
  ASSERT_TRUE(configure({2, 1, 2, 1, 0, 0, 0, 2, 2, 1, 0, 0, 0}));
  call(50);
  auto records = statusOf(outputs);
  EXPECT_EQ(records[0].lagMs, 0);  // the master
  EXPECT_EQ(records[0].peakLagMs, -1000000);
  // The 44.1 kHz follower, as late as the master, may play up to the next block boundary after
  // what the master has consumed: it keeps its target with less than a block to spare.
  const double blockMs = kBlockFrames * 1000.0 / 48000;
  EXPECT_GE(records[1].lagMs, 0);
  EXPECT_LT(records[1].lagMs, 1);
  EXPECT_GT(records[1].peakLagMs, -blockMs - 1);
  EXPECT_LT(records[1].peakLagMs, 1);
  // Reading the status resets the peak, so an immediate second read shows -1000000 until the next
  // callback records one.
  records = statusOf(outputs);
  EXPECT_EQ(records[1].peakLagMs, -1000000);
  call();
  EXPECT_GT(statusOf(outputs)[1].peakLagMs, -blockMs - 1);
}

TEST_F(OutputsTest, UnderrunWatchReopensAGlitchingOutput) {
  ASSERT_TRUE(configure({1, 1, 2, 1, 0, 0, 0}));
  // This maintain records the current underrun count, the base for the windows below.
  outputs.maintain();  // notes the count
  const int opens = device.opens();
  ::testing::internal::CaptureStderr();
  // 20 underruns a second: the third window in a row above 4 a second reopens the output,
  // and the fourth does not reopen it again so soon.
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(550));
    device.glitch(10);
    outputs.maintain();
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  // 30 underruns are the three windows of 10 that crossed the threshold.
  EXPECT_NE(log.find("SolvaneAudio: output 1 keeps glitching (30 underruns): reopening"), std::string::npos) << log;
  // Exactly one reopen: the fourth window, also above the threshold, comes too soon after the
  // first reopen.
  EXPECT_EQ(device.opens(), opens + 1);
  EXPECT_TRUE(statusOf(outputs)[0].running);
}

}  // namespace
}  // namespace solvane::testing
