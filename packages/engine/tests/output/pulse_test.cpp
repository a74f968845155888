// The outputs on the system's backend against the private sound server the test command starts
// for this binary: PulseAudio (the PulseAudio backend) or PipeWire (the native backend, and the
// PulseAudio backend through pipewire-pulse where a test asks for it).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

#include "core/engine.h"
#include "core/track.h"
#include "jni/output_api.h"
#include "jni/stream_api.h"
#include "output/ahead.h"
#include "output/codec/block_codec.h"
#include "output/monotonic.h"
#include "output/outputs.h"
#include "output/pipewire_backend.h"
#include "output/pulse_backend.h"
#include "output/system_backend.h"
#include "carry_scene.h"
#include "pulse_server.h"

namespace solvane::testing {
namespace {

// The backend a test drives and its device list.
struct BackendUnderTest {
  const char* name;
  Backend* (*backend)();
  std::vector<OutputDevice> (*devices)();
};
constexpr BackendUnderTest kSystem{"system", systemBackend, systemOutputs};
constexpr BackendUnderTest kPulseProtocol{"pulse_protocol", pulseBackend, pulseOutputs};

void PrintTo(const BackendUnderTest& under, std::ostream* out) { *out << under.name; }

// Every sink a test uses is recorded from the moment it exists. That is also what keeps it
// honest: an idle null sink renders silence 2 s at a time and only asks a new stream for data
// when that is used up, while a sink with a low-latency monitor reader renders in
// milliseconds, as a sound card does.
class ServerTest : public ::testing::Test {
 protected:
  explicit ServerTest(const BackendUnderTest& under = kSystem) : under_(under) { listen("solvane_default"); }

  ~ServerTest() override {
    outputs.stopAll();
    for (auto& [name, recorder] : heard_) recorder->stop();
    for (int module : modules_) server.unload(module);
    server.pactl("set-default-sink solvane_default");
    for (Track* t : tracks_) t->release();
  }

  int sink(const std::string& name, int rate = 48000, const std::string& format = "float32le", int channels = 2,
           const std::string& properties = "") {
    const int module = server.loadSink(name, rate, format, channels, properties);
    EXPECT_GT(module, 0) << name;
    modules_.push_back(module);
    listen(name);
    return module;
  }

  // Records a sink's monitor from now on.
  void listen(const std::string& name) { heard_[name] = std::make_unique<MonitorRecorder>(name); }

  // The recording of a sink's monitor since the sink was made.
  MonitorRecorder& heard(const std::string& name) { return *heard_.at(name); }

  // The device number of a sink (its description is its name), or 0 when it is not listed.
  int listed(const std::string& name) const {
    for (const OutputDevice& d : under_.devices()) {
      if (d.name == name) return d.number;
    }
    return 0;
  }
  // The same, once the backend has seen the sink (PipeWire's list follows the daemon's registry).
  int numberOf(const std::string& name) const {
    int number = 0;
    within(2, [&] { return (number = listed(name)) > 0; });
    return number;
  }

  bool configure(const std::vector<int32_t>& layout) {
    return solvane_outputs_configure(&outputs, layout.data(), layout.size()) == 1;
  }

  std::vector<Outputs::Status> status() { return outputs.status(); }

  template <class Predicate>
  static bool within(double seconds, Predicate predicate) {
    const double end = monotonicMicros() + seconds * 1e6;
    while (!predicate()) {
      if (monotonicMicros() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  Track* sine(double hz, float amplitude, long long frames = 48000 * 10) {
    Track* t = Track::create(frames, 48000, 120, 0);
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    for (long long i = 0; i < frames; ++i) {
      const double x = amplitude * 32767 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 48000);
      pcm[static_cast<size_t>(2 * i)] = pcm[static_cast<size_t>(2 * i + 1)] = static_cast<int16_t>(std::lrint(x));
    }
    t->append(pcm.data(), frames);
    t->finish();
    tracks_.push_back(t);
    return t;
  }

  // A finished 48 kHz random walk in small steps: smooth, and never repeating itself.
  Track* wander(long long frames = 48000 * 20) {
    Track* t = Track::create(frames, 48000, 120, 0);
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    uint32_t noise = 12345;
    int value = 0;
    for (long long i = 0; i < frames; ++i) {
      noise = noise * 1664525u + 1013904223u;
      value = std::clamp(value + static_cast<int>(noise >> 23) - 256, -12000, 12000);
      pcm[static_cast<size_t>(2 * i)] = pcm[static_cast<size_t>(2 * i + 1)] = static_cast<int16_t>(value);
    }
    t->append(pcm.data(), frames);
    t->finish();
    tracks_.push_back(t);
    return t;
  }

  // A new sink with one output on it, deck 1 loaded with a sine at full fader, the output started
  // half a second ago; the sink's device number, or 0 when any of that failed.
  int readyOutput(const std::string& name, double hz) {
    sink(name);
    const int number = numberOf(name);
    engine.load(0, sine(hz, 0.5f));
    engine.setMix(1, 0, 1);
    if (!configure({1, number, 2, 1, 0, 0, 0}) || !within(5, [&] { return outputs.started(); })) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return number;
  }

  // The line an output logged when it opened, up to its end; empty when there is none.
  static std::string openedLine(const std::string& log, int number) {
    const std::string start = "output " + std::to_string(number) + " (device " + std::to_string(number) + "): ";
    const size_t at = log.find(start);
    return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
  }

  const BackendUnderTest under_;
  PulseServer server;
  Engine engine{48000};
  Outputs outputs{&engine, under_.backend()};

 private:
  std::vector<int> modules_;
  std::vector<Track*> tracks_;
  std::map<std::string, std::unique_ptr<MonitorRecorder>> heard_;
};

TEST_F(ServerTest, FallbackDrivesRenderingWithoutConfiguredOutputs) {
  outputs.maintain();
  const auto records = status();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].device, -1);
  EXPECT_TRUE(records[0].running);
  EXPECT_TRUE(records[0].master);
  ASSERT_TRUE(within(5, [&] { return outputs.started(); }));
  const long long first = outputs.liveFrame();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // About 200 ms of frames consumed in 200 ms.
  EXPECT_NEAR(static_cast<double>(outputs.liveFrame() - first), 9600, 2400);
  long long frame = 0;
  double time = 0;
  double rate = 0;
  EXPECT_TRUE(outputs.timeline().get(frame, time, rate));
  EXPECT_EQ(rate, 48000);
}

TEST_F(ServerTest, ChoosesTheNativeBackendWhereAPipewireDaemonAnswers) {
  EXPECT_EQ(systemBackend(), PulseServer::pipewire() ? pipewireBackend() : pulseBackend());
}

// The timing-critical tests, on the system's backend and, on PipeWire, also on the PulseAudio
// backend through pipewire-pulse (where PipeWire's socket cannot be reached, as in some sandboxes).
class BackendTest : public ServerTest, public ::testing::WithParamInterface<BackendUnderTest> {
 protected:
  BackendTest() : ServerTest(GetParam()) {}
  bool native() const { return PulseServer::pipewire() && under_.backend == kSystem.backend; }
  // How much later than its timing info says a stream may be heard, in ms. pipewire-pulse
  // reports how far it has read a stream only once per graph cycle, at the time it answers,
  // while what it read waits for the next cycle or two: its reports run up to two of its
  // 256-frame cycles early.
  double lateBy() const { return PulseServer::pipewire() && !native() ? 2 * 256 / 48.0 : 0; }
};

std::vector<BackendUnderTest> backendsUnderTest() {
  if (PulseServer::pipewire()) return {kSystem, kPulseProtocol};
  return {kSystem};
}

INSTANTIATE_TEST_SUITE_P(Backends, BackendTest, ::testing::ValuesIn(backendsUnderTest()),
                         [](const ::testing::TestParamInfo<BackendUnderTest>& p) { return p.param.name; });

TEST_P(BackendTest, LowLatencyOnlyWhereTheSinkMixes48kFloatAtTheOutputsWidth) {
  const struct {
    const char* name;
    int rate;
    const char* format;
    int channels;
    const char* mode;
  } cases[] = {
      {"native48", 48000, "float32le", 2, "low latency"},
      {"s16at48", 48000, "s16le", 2, "converted"},
      {"cd44", 44100, "s16le", 2, "converted"},
      {"wide48", 48000, "float32le", 4, "converted"},  // a stereo output on a 4-channel sink
  };
  std::vector<int32_t> layout{static_cast<int32_t>(std::size(cases))};
  for (const auto& c : cases) {
    sink(c.name, c.rate, c.format, c.channels);
    const int number = numberOf(c.name);
    ASSERT_GT(number, 0) << c.name;
    layout.insert(layout.end(), {number, 2, 1, 0, 0, 0});
  }
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(configure(layout));
  const std::string log = ::testing::internal::GetCapturedStderr();
  const auto records = status();
  for (size_t k = 0; k < std::size(cases); ++k) {
    const std::string opened = openedLine(log, numberOf(cases[k].name));
    std::cout << opened << "\n";
    EXPECT_NE(opened.find(cases[k].mode), std::string::npos) << log;
    EXPECT_TRUE(records[k].running) << cases[k].name;
  }
  EXPECT_TRUE(records[0].master);
  // The native stream asks the graph for a 128-frame quantum; nothing else here asks for less.
  if (native()) {
    EXPECT_NE(openedLine(log, numberOf("native48")).find(", 128 frames,"), std::string::npos) << log;
  }
}

TEST_F(ServerTest, FourChannelsOnAStereoSinkFailAtChannelsOnce) {
  sink("stereo_only");
  const int number = numberOf("stereo_only");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(configure({1, number, 4, 0}));
  outputs.maintain();
  outputs.maintain();
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string failed = "output " + std::to_string(number) + ": channels failed";
  EXPECT_NE(log.find("output " + std::to_string(number) + " has 2 channels, not 4"), std::string::npos) << log;
  EXPECT_NE(log.find(failed), std::string::npos) << log;
  EXPECT_EQ(log.find(failed), log.rfind(failed)) << log;
  EXPECT_FALSE(status()[0].running);
}

TEST_F(ServerTest, MissingDeviceNumberFailsToFindTheDevice) {
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(configure({1, 7, 2, 0}));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("output 7: find the device failed"), std::string::npos) << log;
  EXPECT_FALSE(status()[0].running);
}

TEST_F(ServerTest, DefaultChangeStopsDefaultFollowersAndMaintainReopensThem) {
  sink("next_default");
  ASSERT_TRUE(configure({1, 0, 2, 1, 0, 0, 0}));
  ASSERT_TRUE(status()[0].running);
  server.pactl("set-default-sink next_default");
  EXPECT_TRUE(within(2, [&] { return !status()[0].running; }));
  outputs.maintain();
  const auto records = status();
  EXPECT_TRUE(records[0].running);
  EXPECT_TRUE(records[0].master);
  // The stream now plays on the new default.
  const std::string sinkIndex = server.pactl("list short sinks | grep next_default | cut -f1");
  const std::string inputs = server.pactl("list short sink-inputs");
  EXPECT_NE(inputs.find("\t" + sinkIndex.substr(0, sinkIndex.find('\n')) + "\t"), std::string::npos) << inputs;
}

TEST_F(ServerTest, SinkUnloadedAndLoadedAgainKeepsItsNumberAndComesBack) {
  int module = sink("replug");
  const int number = numberOf("replug");
  ASSERT_GT(number, 0);
  ASSERT_TRUE(configure({1, number, 2, 1, 0, 0, 0}));
  ASSERT_TRUE(status()[0].running);
  server.unload(module);
  EXPECT_TRUE(within(3, [&] { return listed("replug") == 0; }));
  EXPECT_TRUE(within(3, [&] { return !status()[0].running; }));
  module = sink("replug");
  EXPECT_EQ(numberOf("replug"), number);
  outputs.maintain();
  EXPECT_TRUE(status()[0].running);
  EXPECT_EQ(status()[0].resolvedDevice, number);
}

TEST_F(ServerTest, ServerRestartIsRecoveredByMaintain) {
  const int number = numberOf("solvane_default");
  ASSERT_GT(number, 0);
  ASSERT_TRUE(configure({2, 0, 2, 1, 0, 0, 0, number, 2, 1, 0, 0, 0}));
  ASSERT_TRUE(within(5, [&] { return outputs.started(); }));
  ASSERT_TRUE(server.restart());
  EXPECT_TRUE(within(5, [&] { return !status()[0].running && !status()[1].running; }));
  // The backend may take a moment to find the new server: maintain is called as the JVM would.
  EXPECT_TRUE(within(10, [&] {
    outputs.maintain();
    const auto records = status();
    return records[0].running && records[1].running && records[0].master;
  }));
  EXPECT_EQ(status()[1].resolvedDevice, number);
  // A null sink that has just come up may hold the first data for its 2 s block: then it plays.
  const long long before = outputs.liveFrame();
  EXPECT_TRUE(within(3, [&] { return outputs.liveFrame() - before > 4800; }));
}

TEST_F(ServerTest, DeviceListKindsAndDefaultFirst) {
  sink("usb_card", 48000, "float32le", 2, "device.bus=usb device.form_factor=speaker");
  sink("bt_phones", 48000, "float32le", 2, "device.bus=bluetooth device.form_factor=headphone");
  sink("headset", 48000, "float32le", 2, "device.form_factor=headset");
  sink("telly", 48000, "float32le", 6, "device.form_factor=tv");
  ASSERT_GT(numberOf("telly"), 0);
  const auto devices = systemOutputs();
  ASSERT_FALSE(devices.empty());
  EXPECT_TRUE(devices[0].isDefault);
  EXPECT_EQ(devices[0].name, "solvane_default");
  const struct {
    const char* name;
    int kind;
    int channels;
  } expected[] = {
      {"usb_card", 2, 2}, {"bt_phones", 3, 2}, {"headset", 1, 2}, {"telly", 4, 6}, {"solvane_default", 5, 2}};
  for (const auto& e : expected) {
    bool found = false;
    for (const OutputDevice& d : devices) {
      if (d.name != e.name) continue;
      found = true;
      EXPECT_EQ(d.kind, e.kind) << e.name;
      EXPECT_EQ(d.channels, e.channels) << e.name;
    }
    EXPECT_TRUE(found) << e.name;
  }
}

TEST_F(ServerTest, TwoOutputsOnTwoSinksStayInStep) {
  sink("left_room");
  sink("right_room");  // the follower, through the clock-following reader
  const int a = numberOf("left_room");
  const int b = numberOf("right_room");
  // A quiet tone under the chirps, so that a skip of either sink shows in its recording.
  engine.load(0, sine(440, 0.005f));
  engine.setMix(1, 0, 1);
  engine.command(0, 1, 0, 1, 0);
  ASSERT_TRUE(configure({2, a, 2, 1, 0, 0, 0, b, 2, 1, 0, 0, 0}));
  MonitorRecorder& recordA = heard("left_room");
  MonitorRecorder& recordB = heard("right_room");
  ASSERT_TRUE(within(5, [&] { return outputs.started(); }));
  // The follower corrects its speed by its error over a second: let it settle for three.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  struct Chirp {
    double sent;
    double peakLag;
  };
  std::vector<Chirp> chirps;
  for (unsigned seed = 1; seed <= 8; ++seed) {
    status();  // resets the follower's peak lag
    const double sent = monotonicMicros();
    const long long at = outputs.liveFrame() + 24000;
    ASSERT_EQ(solvane_outputs_chirp(&outputs, a, 0, static_cast<unsigned long long>(at), seed), 1);
    ASSERT_EQ(solvane_outputs_chirp(&outputs, b, 0, static_cast<unsigned long long>(at), seed), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    chirps.push_back({sent, status()[1].peakLag});
  }
  recordA.stop();
  recordB.stop();
  // A skip delays everything a sink plays after it until the reader has caught it up (by 40 %
  // in half a second), so a chirp is judged only when neither sink skipped in the half second
  // before it.
  int judged = 0;
  for (const Chirp& c : chirps) {
    const double heardA = recordA.onset(0.02f, c.sent);
    const double heardB = recordB.onset(0.02f, c.sent);
    ASSERT_GT(heardA, 0);
    ASSERT_GT(heardB, 0);
    if (recordA.skipped(heardA - 500000, heardA) || recordB.skipped(heardB - 500000, heardB)) continue;
    ++judged;
    const double apart = (heardB - heardA) / 1000;
    std::cout << "chirp heard on the two sinks " << apart << " ms apart; follower's peak lag " << c.peakLag
              << " ms\n";
    // The follower never reads what the master has not consumed yet, so it may trail by the lag
    // it reports. Beyond that, 3 ms for the two recordings' clocks (each good to about a
    // millisecond) and what the reader's gentle speed correction leaves (1.6 ms on average here).
    EXPECT_GT(apart, -3);
    EXPECT_LT(apart, std::max(0.0, c.peakLag) + 3);
  }
  EXPECT_GE(judged, 2);
}

// A play command is heard when the timeline says the frame it starts at is heard: the reported
// latency is true at every press, from right after the stream starts. The frame is found in the
// rendered main bus; the time it was heard, in the sink's recorded monitor.
TEST_P(BackendTest, PlayIsHeardWhenTheTimelineSaysAtEveryPress) {
  sink("ear");
  const int number = numberOf("ear");
  engine.load(0, sine(1000, 0.5f, 48000 * 60));
  engine.setMix(1, 0, 1);
  // A quiet tone under the presses, so that a skip of the sink shows in its recording.
  engine.load(1, sine(440, 0.003f, 48000 * 60));
  engine.setMix(1, 1, 1);
  engine.command(1, 1, 0, 1, 0);
  ASSERT_TRUE(configure({1, number, 2, 1, 0, 0, 0}));
  ASSERT_TRUE(within(5, [&] { return outputs.started(); }));
  struct Press {
    double pressed;
    double reported;  // when the timeline says the deck's first frame is heard
    double latency;   // the output's reported latency at the time, ms
  };
  std::vector<Press> presses;
  for (int k = 0; k < 20; ++k) {
    const double pressed = monotonicMicros();
    engine.command(0, 1, 0, 1, static_cast<long long>(pressed));
    // What the timeline says while the press is played out: a skip of the sink moves it later
    // for the frames after the skip only.
    struct Said {
      long long frame;
      double time;
    };
    std::vector<Said> said;
    while (monotonicMicros() - pressed < 400000) {
      long long frame = 0;
      double time = 0;
      double rate = 0;
      if (outputs.timeline().get(frame, time, rate) && (said.empty() || said.back().frame != frame)) {
        said.push_back({frame, time});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(said.empty());
    const Bus& main = outputs.bus(0);
    // The press is applied at the first block the master renders after it: at most a stalled
    // callback before the first statement seen.
    const long long first = said.front().frame - 24000;
    double reported = -1;
    for (long long f = std::max(0LL, first); f < outputs.liveFrame() && reported < 0; ++f) {
      float left = 0;
      float right = 0;
      if (!main.frame(f, left, right) || std::fabs(left) <= 0.01f) continue;
      // The last statement made before the frame was played.
      const auto before = std::find_if(said.rbegin(), said.rend(), [&](const Said& s) { return s.frame <= f; });
      const Said& at = before != said.rend() ? *before : said.front();
      reported = at.time + static_cast<double>(f - at.frame) * 1e6 / Outputs::kRate;
    }
    presses.push_back({pressed, reported, status()[0].latency});
    engine.command(0, 1, 0, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  MonitorRecorder& record = heard("ear");
  record.stop();
  // A skip of the sink moves the time everything after it is heard; the output learns it at
  // once, but the master's present clock takes it in gently (that is its job: one late report
  // must not shake the timeline). So a press is judged only when the sink did not skip in the
  // half second before it was heard.
  std::vector<double> toEar;
  for (const Press& p : presses) {
    const double heardAt = record.onset(0.01f, p.pressed - 20000);
    ASSERT_GT(heardAt, 0);
    if (record.skipped(heardAt - 500000, heardAt)) {
      std::cout << "press after a skip of the sink: not judged\n";
      continue;
    }
    ASSERT_GT(p.reported, 0) << "the deck's first frame is in the bus";
    const double measured = (heardAt - p.pressed) / 1000;
    const double expected = (p.reported - p.pressed) / 1000;
    std::cout << "command to ear: " << measured << " ms measured, " << expected << " ms reported (output latency "
              << p.latency << " ms)\n";
    EXPECT_GE(measured, expected - 2);
    EXPECT_LE(measured, expected + 2 + lateBy());
    toEar.push_back(measured);
  }
  std::cout << toEar.size() << " of " << presses.size() << " presses judged\n";
  ASSERT_GE(toEar.size(), 5u);
  std::sort(toEar.begin(), toEar.end());
  std::cout << "median command to ear: " << toEar[toEar.size() / 2] << " ms\n";
  if (native()) {
    EXPECT_LE(toEar[toEar.size() / 2], 8);
  }
}

TEST_F(ServerTest, PairDelayOnTheMasterMovesWithoutAClick) {
  const int number = readyOutput("delay_room", 220);
  ASSERT_GT(number, 0);
  engine.command(0, 1, 0, 1, 0);
  MonitorRecorder& record = heard("delay_room");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<double> moves;
  for (int delay : {1700, 300, 2900, 900, 2300, 100, 2600, 1200}) {
    moves.push_back(monotonicMicros());
    ASSERT_TRUE(configure({1, number, 2, 1, 0, 0, delay}));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  moves.push_back(monotonicMicros());
  record.stop();
  // A jump of 1-3 ms in a 220 Hz sine would step by up to 0.5 * sin(2 pi 220 * 0.0026) ~ 0.5;
  // a linear move over one callback keeps steps near the sine's own (0.5 * 2 pi 220 / 48000).
  // A busy machine sometimes makes the server skip a few milliseconds of a small real-time
  // buffer and play silence there instead. Each move is judged on its own stretch of
  // recording; a stretch with such a skip says nothing about the move and is passed over.
  const auto& x = record.left();
  int judged = 0;
  for (size_t m = 0; m + 1 < moves.size(); ++m) {
    if (record.skipped(moves[m] - 1000, moves[m + 1] + 1000)) continue;
    float largest = 0;
    for (size_t f = 1; f < x.size(); ++f) {
      const double t = record.timeOf(f);
      if (t >= moves[m] && t < moves[m + 1]) largest = std::max(largest, std::fabs(x[f] - x[f - 1]));
    }
    ++judged;
    EXPECT_LT(largest, 0.03f) << "move " << m;
    EXPECT_GT(largest, 0.01f) << "move " << m;
  }
  std::cout << judged << " of " << moves.size() - 1 << " moves played without a gap\n";
  EXPECT_GE(judged, 3);
}

TEST_F(ServerTest, SetGainFadesTheOutput) {
  ASSERT_GT(readyOutput("fade_room", 330), 0);
  engine.command(0, 1, 0, 1, 0);
  MonitorRecorder& record = heard("fade_room");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double start = monotonicMicros();
  solvane_outputs_set_gain(&outputs, 0, 0.5);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  record.stop();
  const double full = record.rms(start - 300000, start - 100000);
  const double half = record.rms(start + 200000, start + 300000);
  const double gone = record.rms(start + 600000, start + 700000);
  EXPECT_GT(full, 0.1);
  EXPECT_GT(half, 0.25 * full);
  EXPECT_LT(half, 0.75 * full);
  EXPECT_EQ(gone, 0);
}

TEST_F(ServerTest, StatusListsConfiguredOutputsThenTheFallback) {
  sink("slow_room", 44100, "s16le", 2);
  const int number = numberOf("slow_room");
  // Every stream runs at 48 kHz towards the engine (the server converts), so the converted
  // output drives the clock and no fallback is needed.
  ASSERT_TRUE(configure({1, number, 2, 1, 0, 0, 0}));
  std::vector<solvane_output_status> records(3);
  ASSERT_EQ(solvane_outputs_status(&outputs, records.data(), 3), 1);
  EXPECT_EQ(records[0].device, number);
  EXPECT_EQ(records[0].resolvedDevice, number);
  EXPECT_TRUE(records[0].running);
  EXPECT_TRUE(records[0].master);
  ASSERT_TRUE(within(2, [&] { return status()[0].latency > 0; }));
  EXPECT_LT(status()[0].latency, 100);

  // An output that cannot open leaves the clock to a fallback, listed last.
  ASSERT_TRUE(configure({1, 9, 2, 0}));
  ASSERT_EQ(solvane_outputs_status(&outputs, records.data(), 3), 2);
  EXPECT_EQ(records[0].device, 9);
  EXPECT_FALSE(records[0].running);
  EXPECT_EQ(records[1].device, -1);
  EXPECT_EQ(records[1].resolvedDevice, 0);
  EXPECT_TRUE(records[1].running);
  EXPECT_TRUE(records[1].master);
  EXPECT_EQ(records[1].lagMs, 0);
  EXPECT_EQ(records[1].peakLagMs, -1000000);
}

// A receiver on a second sink plays what it is sent: the sender's blocks, read packed and
// pushed as a JVM would carry them, are heard there sample for sample as the sender's 16-bit
// samples and in step with the sender. A control change on the sender renders its future
// again; the rewound blocks arrive with a newer generation and replace the old ones.
TEST_F(ServerTest, ReceiverPlaysTheSendersBlocksInStepAcrossRewinds) {
  sink("sender_room");
  sink("receiver_room");
  const int a = numberOf("sender_room");
  const int b = numberOf("receiver_room");
  engine.load(0, wander());
  engine.setMix(1, 0, 1);
  engine.command(0, 1, 0, 1, 0);
  // The sender plays 40 ms late, so that what it renders reaches the receiver before it is due.
  outputs.setDelay(40000);
  ASSERT_TRUE(configure({1, a, 2, 1, 0, 0, 0}));
  Outputs receiver{nullptr, under_.backend()};
  const std::vector<int32_t> layout{1, b, 2, 1, 0, 0, 0};
  ASSERT_EQ(solvane_outputs_configure(&receiver, layout.data(), layout.size()), 1);
  MonitorRecorder& sent = heard("sender_room");
  MonitorRecorder& got = heard("receiver_room");
  ASSERT_TRUE(within(5, [&] { return outputs.started(); }));

  std::atomic<bool> stop{false};
  std::atomic<int> rewinds{0};
  std::atomic<unsigned> newest{0};
  std::thread carrier([&] {
    long long next = solvane_outputs_live_block(&outputs);
    while (!stop.load()) {
      const long long rewound = solvane_outputs_take_rewound(&outputs);
      if (rewound >= 0) {
        ++rewinds;
        next = std::min(next, rewound);
      }
      for (const long long ready = solvane_outputs_blocks_ready(&outputs); next < ready; ++next) {
        unsigned char packed[2][kPackedBlockMax];
        int size[2];
        double time[2];
        unsigned generation[2];
        for (int bus : {0, 1}) {
          size[bus] = solvane_outputs_read_packed(&outputs, bus, static_cast<unsigned long long>(next), packed[bus],
                                                  &time[bus], &generation[bus]);
        }
        if (size[0] == 0 || size[1] == 0 || generation[0] != generation[1]) break;
        for (int bus : {0, 1}) {
          solvane_outputs_push_packed(&receiver, bus, static_cast<unsigned long long>(next),
                                      static_cast<int>(generation[bus]), time[bus], packed[bus], size[bus]);
        }
        newest = std::max(newest.load(), generation[0]);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The receiver's reader corrects its speed by its error over a second: let it settle.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const unsigned before = newest.load();
  const int rewindsBefore = rewinds.load();
  const double change = monotonicMicros();
  engine.setMix(1, 0, 0.5f);  // deck 1's fader halfway down
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  stop = true;
  carrier.join();
  sent.stop();
  got.stop();
  receiver.stopAll();
  EXPECT_GT(rewinds.load(), rewindsBefore);
  EXPECT_GT(newest.load(), before) << "the rewound blocks came with a newer generation";

  // The sender's samples after the 16-bit step, as the receiver holds them.
  std::vector<float> step(sent.left().size());
  std::transform(sent.left().begin(), sent.left().end(), step.begin(), [](float x) {
    return static_cast<float>(std::nearbyint(std::clamp(x, -1.0f, 1.0f) * 32767) / 32768);
  });
  const auto& there = got.left();
  // The sender's frame heard at a time (the recordings' frames are in time order).
  auto senderFrameAt = [&](double t) {
    size_t lo = 0;
    size_t hi = step.size();
    while (lo + 1 < hi) {
      const size_t mid = (lo + hi) / 2;
      (sent.timeOf(mid) <= t ? lo : hi) = mid;
    }
    return static_cast<long long>(lo);
  };
  // The receiver's reader interpolates between two neighbouring samples at a position that
  // advances by 1 +- 0.5 % a frame, so its sample k lies between the sender's samples k + lag
  // and k + lag + 1, with lag moving by one now and then. The path of lags that explains the
  // most samples is found by dynamic programming over a window (a move costs as much as three
  // unexplained samples, so that chance fits cannot buy one); what it leaves unexplained is off.
  // A few samples have been seen a tenth of a 16-bit step outside their pair: a quarter of a
  // step is allowed, where a stale or missing block is off by hundreds.
  constexpr float kSlack = 0.25f / 32768;
  auto between = [&](size_t k, long long j) {
    if (j < 0 || static_cast<size_t>(j + 1) >= step.size()) return false;
    const float x = step[static_cast<size_t>(j)];
    const float y = step[static_cast<size_t>(j + 1)];
    return there[k] >= std::min(x, y) - kSlack && there[k] <= std::max(x, y) + kSlack;
  };
  // Reading 0.5 % fast or slow, the lag moves by 24 frames in a window.
  constexpr int kLags = 81;  // the window's first lag +- 40 frames
  constexpr int kMove = 3;
  struct Path {
    int cost;
    int off;
  };
  auto unexplained = [&](size_t k0, size_t count, long long lag0) {
    std::vector<Path> paths(kLags, Path{0, 0});
    std::vector<Path> next(kLags);
    for (size_t k = k0; k < k0 + count; ++k) {
      for (int s = 0; s < kLags; ++s) {
        Path best = paths[static_cast<size_t>(s)];
        for (int from : {s - 1, s + 1}) {
          if (from < 0 || from >= kLags) continue;
          const Path& p = paths[static_cast<size_t>(from)];
          if (p.cost + kMove < best.cost) best = {p.cost + kMove, p.off};
        }
        if (!between(k, static_cast<long long>(k) + lag0 + s - kLags / 2)) {
          // A move in the last frames of the window would not pay for itself: those are not judged.
          best = {best.cost + 1, best.off + (k + kMove < k0 + count ? 1 : 0)};
        }
        next[static_cast<size_t>(s)] = best;
      }
      paths.swap(next);
    }
    return std::min_element(paths.begin(), paths.end(), [](const Path& x, const Path& y) { return x.cost < y.cost; })
        ->off;
  };
  constexpr size_t kWindow = 4800;    // 100 ms
  constexpr long long kSearch = 2400;  // 50 ms either way: a reader still settling
  int judged = 0;
  int inStep = 0;
  int afterTheChange = 0;
  for (size_t k0 = 0; k0 + kWindow < there.size(); k0 += kWindow) {
    const double t0 = got.timeOf(k0);
    if (t0 < change - 1500000 || t0 > change + 3000000) continue;
    // A skip of the receiver's sink makes its reader jump (with a crossfade) to where it should be.
    if (got.skipped(t0 - 100000, t0 + 100000) || sent.skipped(t0, t0 + 100000)) continue;
    // Align the window by the least difference, near where the clocks say.
    const long long guess = senderFrameAt(t0) - static_cast<long long>(k0);
    long long lag = guess;
    double least = 1e30;
    for (long long l = guess - kSearch; l <= guess + kSearch; ++l) {
      double sum = 0;
      for (size_t k = k0; k < k0 + kWindow && sum < least; k += 4) {
        const long long j = static_cast<long long>(k) + l;
        sum += j >= 0 && static_cast<size_t>(j) < step.size() ? std::fabs(there[k] - step[static_cast<size_t>(j)]) : 1;
      }
      if (sum < least) {
        least = sum;
        lag = l;
      }
    }
    const int off = unexplained(k0, kWindow, lag);
    const double apart = (t0 - sent.timeOf(static_cast<size_t>(static_cast<long long>(k0) + lag))) / 1000;
    std::cout << "window at " << (t0 - change) / 1000 << " ms from the change: the receiver " << apart
              << " ms after the sender, " << off << " samples off\n";
    ++judged;
    // Until 2 s after the change the receiver held the old generation's blocks, rendered ahead.
    if (t0 > change && t0 < change + 2000000) ++afterTheChange;
    // A handful of samples per window sometimes lie outside their pair by more than the slack,
    // for a reason not found yet; a stale or missing block puts thousands outside.
    EXPECT_LE(off, 4);
    inStep += std::fabs(apart) < 3 ? 1 : 0;
    // A skip makes the skipping sink late until its clock has taken the skip in, which takes
    // seconds: where neither skipped in the two seconds before, the two must be in step.
    if (got.skipped(t0 - 2000000, t0) || sent.skipped(t0 - 2000000, t0)) continue;
    EXPECT_LT(std::fabs(apart), 3);
  }
  EXPECT_GE(judged, 5);
  // On a busy machine a sink skips now and then; most of the time the two are in step.
  EXPECT_GE(inStep * 4, judged * 3) << inStep << " of " << judged << " windows within 3 ms";
  EXPECT_GE(afterTheChange, 1);
}

// Carry between two engines that play on sinks of the server: the sender plays the carry scene,
// its carry is taken while its master renders in real time, and a held engine holding the same
// tracks starts from it, its first frame heard when the sender hears it. Every block the
// taker renders from the carried block on is the sender's, sample for sample.
TEST_F(ServerTest, ACarriedEngineRendersTheSendersBlocks) {
  const CarryScene scene;
  sink("sender_room");
  sink("taker_room");
  scene.load(engine);
  ASSERT_TRUE(configure({1, numberOf("sender_room"), 2, 1, 0, 0, 0}));
  ASSERT_TRUE(within(5, [&] { return outputs.started(); }));
  CarryScene::start(engine);
  Engine taker(48000);
  Outputs taking(&taker, under_.backend());
  scene.load(taker);
  const std::vector<int32_t> layout{1, numberOf("taker_room"), 2, 1, 0, 0, 0};
  ASSERT_EQ(solvane_outputs_configure(&taking, layout.data(), layout.size()), 1);
  solvane_outputs_hold(&taking);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));

  solvane_outputs_want_carry(&outputs);
  void* blob = nullptr;
  long long size = 0;
  ASSERT_TRUE(within(2, [&] { return (size = solvane_outputs_take_carry(&outputs, &blob)) > 0; }));
  long long block = 0;
  std::memcpy(&block, static_cast<unsigned char*>(blob) + 24, sizeof block);
  long long f0 = 0;
  double t0 = 0, rate = 0;
  ASSERT_TRUE(outputs.timeline().get(f0, t0, rate));
  // Frame 240 * block is heard on the sender at `heard`; the taker is heard within 100 ms.
  const double heard = t0 + static_cast<double>(block * 240 - f0) * 1e6 / rate;
  const long long r = solvane_outputs_start_from(&taking, static_cast<unsigned char*>(blob), size, 0,
                                                 static_cast<unsigned long long>(block * 240), heard, 48000, 100000);
  solvane_carry_free(blob);
  ASSERT_GE(r, block * 240);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  const long long ready = std::min(solvane_outputs_blocks_ready(&outputs), solvane_outputs_blocks_ready(&taking));
  ASSERT_GT(ready - block, 200);
  long long compared = 0;
  for (long long n = block; n < ready; ++n) {
    for (int bus : {0, 1}) {
      short sent[kBlockSamples], got[kBlockSamples];
      unsigned g0 = 0, g1 = 0;
      ASSERT_TRUE(outputs.ahead()->readBlock(outputs.bus(bus), n, sent, g0)) << n;
      ASSERT_TRUE(taking.ahead()->readBlock(taking.bus(bus), n, got, g1)) << n;
      ASSERT_TRUE(std::equal(sent, sent + kBlockSamples, got)) << "block " << n << " bus " << bus;
      EXPECT_EQ(g1, g0 + (1u << 20));
      ++compared;
    }
  }
  EXPECT_GT(compared, 400);
  // The taker's timeline hears the sender's frames when the sender does, up to how far the
  // first callback's present time (which set its delay once) was off the settled clock: 7 ms
  // was seen once in twelve runs.
  long long f1 = 0;
  double t1 = 0, rate1 = 0;
  ASSERT_TRUE(outputs.timeline().get(f0, t0, rate));
  ASSERT_TRUE(taking.timeline().get(f1, t1, rate1));
  EXPECT_NEAR(t1 - static_cast<double>(f1 - f0) * 1e6 / 48000, t0, 15000);
  taking.stopAll();
}

}  // namespace
}  // namespace solvane::testing
