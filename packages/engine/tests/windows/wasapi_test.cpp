// The WASAPI backend: its decisions on their own, with the values any device might report, then
// under Wine against the private sound server of the test command (sound-server), whose sinks
// are render endpoints and whose monitors are capture endpoints.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

#include "core/engine.h"
#include "core/track.h"
#include "endpoint_recorder.h"
#include "jni/output_api.h"
#include "output/monotonic.h"
#include "output/outputs.h"
#include "output/system_backend.h"
#include "output/wasapi_devices.h"
#include "output/wasapi_mode.h"
#include "output/wasapi_stream.h"
#include "platform/wide_text.h"

namespace solvane::testing {
namespace {

using namespace wasapi;

struct PeriodCase {
  const char* name;
  EnginePeriods periods;  // default, fundamental, minimum, maximum
  uint32_t expected;
};

// Each expected period is worked out by hand from the rule: twice the minimum, rounded up to a
// multiple of the fundamental, never below the minimum, capped at the maximum.
TEST(WasapiMode, LowLatencyPeriodFromTheEnginePeriods) {
  const PeriodCase cases[] = {
      {"a 48 kHz device allowing 2 ms", {480, 48, 96, 480}, 192},
      {"rounded up to the fundamental", {480, 128, 144, 1024}, 384},
      {"capped at the maximum", {480, 32, 160, 256}, 256},
      {"a fundamental of the whole minimum", {480, 480, 480, 480}, 480},
      {"no minimum: not tried", {480, 48, 0, 480}, 0},
      {"no fundamental stated: twice the minimum", {480, 0, 100, 480}, 200},
  };
  for (const PeriodCase& c : cases) EXPECT_EQ(lowLatencyPeriod(c.periods), c.expected) << c.name;
}

struct FormatCase {
  MixFormat mix;
  int outputChannels;
  bool lowLatency;
  bool opens;
};

TEST(WasapiMode, LowLatencyOnlyForTheDevicesOwnFloatAtTheOutputsWidth) {
  const FormatCase cases[] = {
      {{48000, 2, true}, 2, true, true},    {{44100, 2, true}, 2, false, true},
      {{48000, 2, false}, 2, false, true},  {{48000, 6, true}, 2, false, true},
      {{48000, 1, true}, 1, true, true},    {{48000, 2, true}, 4, false, false},
      {{48000, 1, true}, 2, false, true},   {{96000, 8, true}, 8, false, true},
      {{48000, 1, false}, 4, false, false},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mix.rate << " Hz " << c.mix.channels << " ch " << (c.mix.float32 ? "float" : "int")
                                    << " for " << c.outputChannels << " channels");
    EXPECT_EQ(lowLatencyCandidate(c.mix, c.outputChannels), c.lowLatency);
    EXPECT_EQ(channelsFit(c.mix.channels, c.outputChannels), c.opens);
  }
}

TEST(WasapiMode, ChannelMasksOfTheConvertedFormat) {
  const uint32_t masks[] = {0, 0x4, 0x3, 0, 0x33, 0, 0x3F, 0, 0x63F, 0, 0};
  for (int channels = 0; channels < static_cast<int>(std::size(masks)); ++channels) {
    EXPECT_EQ(channelMask(channels), masks[channels]) << channels << " channels";
  }
}

struct KindCase {
  const wchar_t* enumerator;
  uint32_t formFactor;
  int kind;
};

TEST(WasapiMode, DeviceKindsFromTheEnumeratorThenTheFormFactor) {
  const KindCase cases[] = {
      {L"", kSpeakers, 0},
      {L"HDAUDIO", kSpeakers, 0},
      {L"", kHeadphones, 1},
      {L"", kHeadset, 1},
      {L"USB", kSpeakers, 2},
      {L"usb", kHeadphones, 2},
      {L"USBAUDIO", kHeadphones, 1},  // the whole name must be "USB"
      {L"BTHENUM", kHeadphones, 3},   // a Bluetooth headphone is listed as Bluetooth
      {L"bthhfenum", kHeadset, 3},
      {L"", kDigitalAudioDisplayDevice, 4},
      {L"", kLineLevel, 5},
      {L"", kSpdif, 5},
      {L"", kRemoteNetworkDevice, 5},
      {L"", kUnknownFormFactor, 5},
      {L"", 77, 5},
  };
  for (const KindCase& c : cases) {
    EXPECT_EQ(deviceKind(c.enumerator, c.formFactor), c.kind)
        << "enumerator \"" << utf8Of(c.enumerator) << "\", form factor " << c.formFactor;
  }
}

// Times in µs; 48 frames are 1000 µs.
TEST(WasapiMode, PresentTimeFromTheQueueTheClockAndTheLatency) {
  const ClockReading reading{96000, 1000000};  // the device had played 96000 frames by 1 s
  struct Case {
    const char* name;
    uint32_t padding;
    double now;
    const ClockReading* reading;
    long long written;
    double latency;
    double expected;
  };
  const Case cases[] = {
      {"without a reading: queue plus stream latency", 480, 2000000, nullptr, 0, 3000, 2013000},
      {"without a reading or latency: the queue", 480, 2000000, nullptr, 0, 0, 2010000},
      {"a reading dates the next frame", 480, 2000000, &reading, 96000 + 48000 + 960, 3000, 2020000},
      {"never sooner than the queue says", 480, 2000000, &reading, 96000 + 48000, 3000, 2010000},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(presentTime(c.padding, c.now, c.reading, c.written, c.latency), c.expected) << c.name;
  }
}

TEST(WasapiWatcher, AnswersItsInterfacesAndCountsOnlyConsolePlaybackChanges) {
  IMMNotificationClient& watcher = defaultWatcher();
  void* out = nullptr;
  EXPECT_EQ(watcher.QueryInterface(__uuidof(IUnknown), &out), S_OK);
  EXPECT_EQ(out, &watcher);
  EXPECT_EQ(watcher.QueryInterface(__uuidof(IMMNotificationClient), &out), S_OK);
  EXPECT_EQ(watcher.QueryInterface(__uuidof(IMMDeviceEnumerator), &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(watcher.AddRef(), 1u);
  EXPECT_EQ(watcher.Release(), 1u);

  const int before = defaultGeneration.load();
  EXPECT_EQ(watcher.OnDefaultDeviceChanged(eCapture, eConsole, L"{capture}"), S_OK);
  EXPECT_EQ(watcher.OnDefaultDeviceChanged(eRender, eMultimedia, L"{render}"), S_OK);
  EXPECT_EQ(watcher.OnDefaultDeviceChanged(eRender, eCommunications, L"{render}"), S_OK);
  EXPECT_EQ(watcher.OnDeviceAdded(L"{render}"), S_OK);
  EXPECT_EQ(watcher.OnDeviceRemoved(L"{render}"), S_OK);
  EXPECT_EQ(watcher.OnDeviceStateChanged(L"{render}", DEVICE_STATE_UNPLUGGED), S_OK);
  EXPECT_EQ(watcher.OnPropertyValueChanged(L"{render}", PROPERTYKEY{}), S_OK);
  EXPECT_EQ(defaultGeneration.load(), before);
  EXPECT_EQ(watcher.OnDefaultDeviceChanged(eRender, eConsole, L"{render}"), S_OK);
  EXPECT_EQ(defaultGeneration.load(), before + 1);
}

// Under Wine: every sink a render endpoint named by its description, and a pseudo endpoint
// "PulseAudio" that follows the server's default, listed first.
class WasapiServer : public ::testing::Test {
 protected:
  ~WasapiServer() override { outputs.stopAll(); }

  static int numberOf(const std::string& name) {
    for (const OutputDevice& d : systemOutputs()) {
      if (d.name == name) return d.number;
    }
    return 0;
  }

  bool configure(const std::vector<int32_t>& layout) {
    return solvane_outputs_configure(&outputs, layout.data(), layout.size()) == 1;
  }

  template <class Predicate>
  static bool within(double seconds, Predicate predicate) {
    const double end = monotonicMicros() + seconds * 1e6;
    while (!predicate()) {
      if (monotonicMicros() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  static size_t count(const std::string& text, const std::string& line) {
    size_t found = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++found;
    return found;
  }

  Track* sine(double hz, float amplitude, long long frames = 48000 * 20) {
    Track* t = Track::create(frames, 48000, 120, 0);
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    for (long long i = 0; i < frames; ++i) {
      const double x = amplitude * 32767 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 48000);
      pcm[static_cast<size_t>(2 * i)] = pcm[static_cast<size_t>(2 * i + 1)] = static_cast<int16_t>(std::lrint(x));
    }
    t->append(pcm.data(), frames);
    t->finish();
    track_.reset(t);
    return t;
  }

  Engine engine{48000};
  Outputs outputs{&engine, systemBackend()};

 private:
  struct Release {
    void operator()(Track* t) const { t->release(); }
  };
  std::unique_ptr<Track, Release> track_;
};

TEST_F(WasapiServer, DevicesAreNumberedAndListedWithNamesAndKindsDefaultFirst) {
  const std::vector<OutputDevice> list = systemOutputs();
  ASSERT_GE(list.size(), 4u);
  EXPECT_TRUE(list[0].isDefault);
  int defaults = 0;
  for (const OutputDevice& d : list) {
    defaults += d.isDefault ? 1 : 0;
    EXPECT_GE(d.number, 1) << d.name;
    // Wine reports every sink with the speakers form factor and no enumerator.
    EXPECT_EQ(d.kind, 0) << d.name;
  }
  EXPECT_EQ(defaults, 1);
  struct Sink {
    const char* name;
    int channels;
  };
  for (const Sink& sink : {Sink{"solvane_default", 2}, Sink{"Second room", 2}, Sink{"Mono speaker", 1}}) {
    const auto found = std::find_if(list.begin(), list.end(), [&](const OutputDevice& d) { return d.name == sink.name; });
    ASSERT_NE(found, list.end()) << sink.name;
    EXPECT_EQ(found->channels, sink.channels) << sink.name;
  }
  // The numbers stay with their endpoints.
  const std::vector<OutputDevice> again = systemOutputs();
  ASSERT_EQ(again.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(again[i].number, list[i].number) << list[i].name;
    EXPECT_EQ(numberFor(idOfNumber(list[i].number)), list[i].number) << list[i].name;
  }
}

// Wine refuses the low-latency calls (E_NOTIMPL): a float 48 kHz sink plays converted, woken by
// its event at the device period.
TEST_F(WasapiServer, ConvertedModeRunsEventDriven) {
  const int second = numberOf("Second room");
  ASSERT_GT(second, 0);
  ::testing::internal::CaptureStderr();
  WasapiStream stream(outputs, OutputSpec{second, 2, {}});
  ASSERT_TRUE(stream.open());
  const double opened = monotonicMicros();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(stream.running());
  const double perSecond = static_cast<double>(stream.wakeups.load()) / ((monotonicMicros() - opened) / 1e6);
  stream.close();
  EXPECT_FALSE(stream.running());
  const std::string log = ::testing::internal::GetCapturedStderr();
  std::cout << log << perSecond << " wake-ups a second\n";
  EXPECT_FALSE(stream.lowLatency.load());
  const std::string opening = "output " + std::to_string(second) + " (device " + std::to_string(second) + "): 48000 Hz 2 ch mix, ";
  EXPECT_EQ(count(log, opening), 1u) << log;
  EXPECT_EQ(count(log, " frames, converted"), 1u) << log;
  EXPECT_EQ(count(log, "stopped asking"), 0u) << log;
  // A 10 ms period; far fewer would be a stream waiting on time-outs, far more one not waiting.
  EXPECT_GT(perSecond, 50);
  EXPECT_LT(perSecond, 200);
}

TEST_F(WasapiServer, StereoOutputOnAMonoDevicePlaysConverted) {
  const int mono = numberOf("Mono speaker");
  ASSERT_GT(mono, 0);
  ::testing::internal::CaptureStderr();
  WasapiStream stream(outputs, OutputSpec{mono, 2, {}});
  ASSERT_TRUE(stream.open());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(stream.running());
  stream.close();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, "48000 Hz 1 ch mix, "), 1u) << log;
  EXPECT_EQ(count(log, " frames, converted"), 1u) << log;
}

// Each failure names its step with the HRESULT, once however often the output is reopened, and
// again only when the error changes.
TEST_F(WasapiServer, FailuresAreLoggedOncePerDistinctErrorWithTheirStep) {
  const int second = numberOf("Second room");
  ASSERT_GT(second, 0);
  const int missing = 60;  // beyond every endpoint Wine lists here
  ASSERT_TRUE(idOfNumber(missing).empty());
  ::testing::internal::CaptureStderr();
  for (int attempt = 0; attempt < 3; ++attempt) {
    WasapiStream wide(outputs, OutputSpec{second, 4, {}});
    EXPECT_FALSE(wide.open());
    EXPECT_FALSE(wide.running());
    WasapiStream nowhere(outputs, OutputSpec{missing, 2, {}});
    EXPECT_FALSE(nowhere.open());
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string device = "output " + std::to_string(second);
  EXPECT_EQ(count(log, device + " has 2 channels, not 4\n"), 3u) << log;
  EXPECT_EQ(count(log, device + ": channels failed (0x80070057)\n"), 1u) << log;
  EXPECT_EQ(count(log, "output 60: find the device failed (0x80070057)\n"), 1u) << log;
  // A success clears the error: the next failure is logged again.
  ::testing::internal::CaptureStderr();
  WasapiStream good(outputs, OutputSpec{second, 2, {}});
  EXPECT_TRUE(good.open());
  good.close();
  WasapiStream wide(outputs, OutputSpec{second, 4, {}});
  EXPECT_FALSE(wide.open());
  EXPECT_EQ(count(::testing::internal::GetCapturedStderr(), device + ": channels failed (0x80070057)\n"), 1u);
}

TEST_F(WasapiServer, DefaultChangeStopsDefaultFollowersAndMaintainReopensThem) {
  const int second = numberOf("Second room");
  ASSERT_GT(second, 0);
  ASSERT_TRUE(configure({2, 0, 2, 1, 0, 0, 0, second, 2, 1, 0, 0, 0}));
  ASSERT_TRUE(within(5, [&] { return outputs.started(); }));
  std::vector<Outputs::Status> s = outputs.status();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_TRUE(s[0].running);
  EXPECT_TRUE(s[1].running);
  // No notification arrives under Wine: the handler is called as the system would call it.
  defaultWatcher().OnDefaultDeviceChanged(eRender, eConsole, L"{another}");
  s = outputs.status();
  EXPECT_FALSE(s[0].running);
  EXPECT_TRUE(s[1].running);
  outputs.maintain();
  EXPECT_TRUE(within(5, [&] { return outputs.status()[0].running; }));
}

TEST_F(WasapiServer, AnOutputOnTheDefaultAndOneOnASecondSinkPlayInStep) {
  const int second = numberOf("Second room");
  ASSERT_GT(second, 0);
  EndpointRecorder recordA(L"Monitor of solvane_default");
  EndpointRecorder recordB(L"Monitor of Second room");
  ASSERT_TRUE(recordA.recording());
  ASSERT_TRUE(recordB.recording());
  // A quiet tone under the chirps.
  engine.load(0, sine(440, 0.005f));
  engine.setMix(1, 0, 1);
  engine.command(0, 1, 0, 1, 0);
  ASSERT_TRUE(configure({2, 0, 2, 1, 0, 0, 0, second, 2, 1, 0, 0, 0}));
  ASSERT_TRUE(within(5, [&] { return outputs.started(); }));
  // Wine's device clock settles within two seconds (the first runs at two thirds of the real
  // rate); the follower then corrects its speed by its error over a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(5000));
  std::vector<double> sent;
  std::vector<double> peakLags;
  for (unsigned seed = 1; seed <= 5; ++seed) {
    outputs.status();  // resets the follower's peak lag
    sent.push_back(monotonicMicros());
    const long long at = outputs.liveFrame() + 24000;
    ASSERT_EQ(solvane_outputs_chirp(&outputs, 0, 0, static_cast<unsigned long long>(at), seed), 1);
    ASSERT_EQ(solvane_outputs_chirp(&outputs, second, 0, static_cast<unsigned long long>(at), seed), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const Outputs::Status follower = outputs.status()[1];
    peakLags.push_back(follower.peakLag);
    std::cout << "follower lag " << follower.lag << " ms, peak " << follower.peakLag << " ms, latency "
              << follower.latency << " ms; master latency " << outputs.status()[0].latency << " ms\n";
  }
  recordA.stop();
  recordB.stop();
  // A skip delays everything a sink plays after it until the reader has caught it up, so a chirp
  // is judged only when neither sink skipped in the half second before it.
  struct Judged {
    double apart;  // ms, second sink after the default one
    double peakLag;
  };
  std::vector<Judged> judged;
  for (size_t c = 0; c < sent.size(); ++c) {
    const double heardA = recordA.onset(0.02f, sent[c]);
    const double heardB = recordB.onset(0.02f, sent[c]);
    ASSERT_GT(heardA, 0);
    ASSERT_GT(heardB, 0);
    if (recordA.skipped(heardA - 500000, heardA) || recordB.skipped(heardB - 500000, heardB)) continue;
    judged.push_back({(heardB - heardA) / 1000, peakLags[c]});
    std::cout << "chirp heard on the two sinks " << judged.back().apart << " ms apart; follower's peak lag "
              << peakLags[c] << " ms\n";
  }
  ASSERT_GE(judged.size(), 2u);
  // Under Wine each stream has a sound-server buffer behind it that WASAPI does not report, and
  // each recording is dated when Wine hands its packets over: the two sinks sound a steady few
  // milliseconds apart, never the same twice. In step means that this offset stays: every chirp
  // lands where the others did, give or take what the follower reports it lagged and 5 ms.
  std::vector<double> aparts;
  for (const Judged& j : judged) aparts.push_back(j.apart);
  std::sort(aparts.begin(), aparts.end());
  const double offset = aparts[aparts.size() / 2];
  EXPECT_LT(std::fabs(offset), 30);
  for (const Judged& j : judged) EXPECT_LT(std::fabs(j.apart - offset), std::max(0.0, j.peakLag) + 5) << j.apart;
}

}  // namespace
}  // namespace solvane::testing
