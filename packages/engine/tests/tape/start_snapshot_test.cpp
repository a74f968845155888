// The start snapshot: its layout, a busy state through it and back, the arrays it refuses,
// the kept fixture, and a second engine that carries on from a snapshot of the first.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/controls.h"
#include "engine_fixture.h"
#include "fixture_files.h"
#include "fixture_tapes.h"
#include "tape/start_snapshot.h"

namespace solvane::testing {
namespace {

// Where members sit in the array, counted by hand from the layout: the version, four voices of
// 316 values (1 + 316 d), four echoes of 29 (1265 + 29 d), the four held units (1381 + d), the
// applied inputs (1385) and the taken ones (1528), twelve units of 20 (1671 + 20 u), the main
// and cue passes of 55 (1911, 1966), and the tail (2021-2027).
constexpr size_t voiceAt(int d, size_t member) { return 1 + 316 * static_cast<size_t>(d) + member; }
constexpr size_t echoAt(int d, size_t member) { return 1265 + 29 * static_cast<size_t>(d) + member; }
constexpr size_t unitAt(int u, size_t member) { return 1671 + 20 * static_cast<size_t>(u) + member; }
constexpr size_t passAt(int p, size_t member) { return 1911 + 55 * static_cast<size_t>(p) + member; }

TEST(StartSnapshot, MembersSitWhereTheLayoutPutsThem) {
  const auto s = handMadeState();
  const std::vector<double> a = tapeStart(*s);
  ASSERT_EQ(a.size(), kStartValues);
  const struct {
    const char* member;
    size_t at;
    double value;
  } cases[] = {
      {"version", 0, 1.0},
      {"voice 1 position", voiceAt(1, 0), 2000.5},
      {"voice 3 held hot cue", voiceAt(3, 4), 6},
      {"voice 0 hand speed", voiceAt(0, 16), 0.75},
      {"voice 2 last hand point slot", voiceAt(2, 147), 3000 + 0.125 * 63},
      {"voice 1 hand ring count", voiceAt(1, 149), 41},
      {"voice 2 lead", voiceAt(2, 171), 0},
      {"voice 3 stream low-band count", voiceAt(3, 173), 703},
      {"voice 0 marker index", voiceAt(0, 184), 7},
      {"voice 1 stream on", voiceAt(1, 185), 1},
      {"voice 2 edge mode", voiceAt(2, 202), 2},
      {"voice 0 isolator section 0 b0", voiceAt(0, 208), 1000.1},
      {"voice 0 isolator section 0 second state right", voiceAt(0, 208 + 8), 1000.04},
      {"voice 1 filter a2", voiceAt(1, 293 + 4), 2000.95},
      {"voice 3 trim", voiceAt(3, 304), 4.5},
      {"voice 3 stem 7 gain", voiceAt(3, 315), 1.1},
      {"echo 2 write position", echoAt(2, 0), 50002},
      {"echo 1 amount (not kept)", echoAt(1, 6), 0},
      {"echo 0 feedback", echoAt(0, 8), 0.6},
      {"echo 3 low-pass first state right", echoAt(3, 16), 0.003},
      {"echo 3 idle for ever", echoAt(3, 28), 0x1p63},
      {"held unit of deck 2", 1383, 11},
      {"held unit of deck 3 (none)", 1384, -1},
      {"inputs: deck 3 trim", 1385 + 39, 0},
      {"inputs: crossfader", 1385 + 40, -0.4},
      {"inputs: deck 1 stem mask", 1385 + 47, 254},
      {"taken: crossfader", 1528 + 40, 0.099999994},  // the float nearest to -0.4f + 0.5f, shortest
      {"taken: beat effect switch of deck 3", 1528 + 142, 0},
      {"unit 9 pressing deck (none)", unitAt(9, 9), -1},
      {"unit 11 elapsed frames", unitAt(11, 19), 48011},
      {"cue pass delay record 2 idle", passAt(1, 29), 79},
      {"main pass write position", passAt(0, 30), 96000},
      {"cue pass kind-5 write index", passAt(1, 32), 301},
      {"cue pass reverb gain 7", passAt(1, 54), 0.72},
      {"master gain", 2021, 0.81},
      {"press clock base", 2023, 123456789.5},
      {"frames since the press clock was taken", 2025, 4321},
      {"clock", 2026, 480000},
      {"latency", 2027, 23456.75},
  };
  for (const auto& c : cases) EXPECT_EQ(a[c.at], c.value) << c.member;
}

// A busy engine: four decks playing, one looping, one key-locked, one under the hand, strips
// moved, the channel echo and two beat units running.
class BusyEngine : public EngineFixture {
 protected:
  void SetUp() override {
    for (int d = 0; d < kDecks; ++d) {
      engine->load(d, signalTrack(48000 * 20, [d](long long i, int ch) {
        return 0.3 * std::sin(0.003 * (d + 1) * static_cast<double>(i) + ch) + (i % 12000 < 40 ? 0.3 : 0.0);
      }, d == 3 ? 44100 : 48000, 120 + d));
      engine->command(d, 1, 0, 1, 0);
    }
    render(4800);
    engine->command(0, 9, 64, 0, 0);      // a beat loop
    engine->setMix(kTempo, 1, 0.06f);     // key lock: a stretch stream
    engine->command(2, 4, 0, 1, at(0));   // the hand
    engine->setMix(kHigh, 3, -0.4f);
    engine->setMix(kFilter, 3, 0.3f);
    engine->setMix(kTrim, 3, 3);
    engine->setMix(kFxOn, 0, 1);          // deck 0's channel echo
    engine->command(0, 14, 11, 1, 0);     // reverb and a modulated delay held
    engine->command(1, 14, 5, 1, 0);
    engine->setMix(kCrossfader, 0, 0.2f);
    for (int b = 0; b < 60; ++b) {
      engine->command(2, 3, 0, b % 20 < 10 ? 0.003f : -0.002f, at(b));
      render(240);
    }
  }

  long long at(int block) const { return static_cast<long long>(kNow) + 5000LL * block; }
};

TEST_F(BusyEngine, ABusyStateComesBackExactly) {
  state().voices[0].lastOut[0] = std::numeric_limits<float>::quiet_NaN();  // written as 0
  const State& s = state();
  ASSERT_TRUE(s.voices[1].streamOn);
  ASSERT_TRUE(s.voices[2].hand);
  ASSERT_TRUE(s.voices[0].loopActive());
  ASSERT_TRUE(s.fx.units[11].active && s.fx.units[5].active);
  ASSERT_EQ(s.echoes[0].idle, 0);
  const std::vector<double> a = tapeStart(s);
  ASSERT_EQ(a.size(), kStartValues);

  auto back = std::make_unique<State>();
  ASSERT_TRUE(tapeStart(a, *back));
  // Every value read back writes the value it was read from, but the streams are off.
  std::vector<double> streamsOff = a;
  for (int d = 0; d < kDecks; ++d) streamsOff[voiceAt(d, 185)] = 0;
  EXPECT_NE(streamsOff, a);
  EXPECT_EQ(tapeStart(*back), streamsOff);
  // And member by member, a sample of every part.
  const Voice& v = back->voices[2];
  EXPECT_EQ(v.position, s.voices[2].position);
  EXPECT_TRUE(v.hand);
  EXPECT_EQ(v.handCount, s.voices[2].handCount);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(v.handPoints[k].time, s.voices[2].handPoints[k].time);
  EXPECT_EQ(v.lastEvent, s.voices[2].lastEvent);
  EXPECT_EQ(back->voices[0].loopStart, s.voices[0].loopStart);
  EXPECT_EQ(back->voices[0].loopBeats, 64);
  EXPECT_EQ(back->voices[0].lastOut[0], 0.0f);
  EXPECT_EQ(back->voices[0].lastOut[1], s.voices[0].lastOut[1]);
  EXPECT_EQ(back->voices[1].shift.outputCount, s.voices[1].shift.outputCount);
  EXPECT_EQ(back->voices[1].shift.highStrength, s.voices[1].shift.highStrength);
  EXPECT_EQ(back->voices[1].streamAt, s.voices[1].streamAt);
  EXPECT_EQ(back->voices[3].strip.filter.b0, s.voices[3].strip.filter.b0);
  EXPECT_EQ(back->voices[3].strip.isolatorState[4][1].s2, s.voices[3].strip.isolatorState[4][1].s2);
  EXPECT_EQ(back->voices[3].strip.trim, s.voices[3].strip.trim);
  EXPECT_EQ(back->echoes[0].write, s.echoes[0].write);
  EXPECT_EQ(back->echoes[0].low[1].s1, s.echoes[0].low[1].s1);
  EXPECT_EQ(back->echoes[0].progress, static_cast<float>(s.echoes[0].progress));  // kept as a float
  EXPECT_EQ(back->fx.units[11].elapsedFrames, s.fx.units[11].elapsedFrames);
  EXPECT_EQ(back->fx.units[5].pressingDeck, s.fx.units[5].pressingDeck);
  EXPECT_EQ(back->fx.main.reverb.gains[3], s.fx.main.reverb.gains[3]);
  EXPECT_EQ(back->fx.cue.modWrite, s.fx.cue.modWrite);
  EXPECT_EQ(std::memcmp(&back->inputs, &s.inputs, sizeof(Inputs)), 0);
  EXPECT_EQ(std::memcmp(&back->taken, &s.taken, sizeof(Inputs)), 0);
  EXPECT_EQ(back->press.base(), s.press.base());
  EXPECT_EQ(back->press.framesSinceApply(), s.press.framesSinceApply());
  EXPECT_EQ(back->clock, s.clock);
  // What the array does not carry stays as a new State has it.
  const State fresh;
  for (int d = 0; d < kDecks; ++d) {
    EXPECT_FALSE(back->voices[d].streamOn) << d;
    EXPECT_EQ(back->voices[d].track, nullptr);
    EXPECT_EQ(back->copies[d].track, nullptr);
    EXPECT_EQ(back->copies[d].echo.idle, fresh.copies[d].echo.idle);
  }
  EXPECT_EQ(back->fade, fresh.fade);
}

// Arrays a reader refuses, each leaving its target as it was.
TEST_F(BusyEngine, RefusedArraysLeaveTheTargetAlone) {
  const std::vector<double> good = tapeStart(state());
  struct Case {
    const char* name;
    size_t at;  // the value changed, or the new length when `resize`
    double value;
    bool resize;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"2027 values", 2027, 0, true},
      {"2029 values", 2029, 0, true},
      {"no values", 0, 0, true},
      {"version 1.0000001", 0, 1.0000001, false},
      {"a NaN in a voice", voiceAt(2, 100), nan, false},
      {"a NaN as the last value", 2027, nan, false},
      {"an infinite float member", echoAt(1, 7), std::numeric_limits<double>::infinity(), false},
      {"a negative position", voiceAt(0, 0), -1, false},
      {"held hot cue 8", voiceAt(1, 4), 8, false},
      {"held hot cue -2", voiceAt(1, 4), -2, false},
      {"lead 4", voiceAt(2, 171), 4, false},
      {"edge mode 3", voiceAt(3, 202), 3, false},
      {"negative loop length", voiceAt(0, 192), -64, false},
      {"hand ring head 64", voiceAt(0, 148), 64, false},
      {"hand ring head -1", voiceAt(0, 148), -1, false},
      {"hand ring count 65", voiceAt(0, 149), 65, false},
      {"stream write index 2048", voiceAt(1, 178), 2048, false},
      {"stream low-band sub-index 8", voiceAt(1, 181), 8, false},
      // The shifter keeps six frame records (one more than before attacks split a frame): indices
      // up to 5 read, so arrays written with 0 … 4 still do.
      {"stream low-band record 6", voiceAt(1, 182), 6, false},
      {"stream high-band record 6", voiceAt(1, 183), 6, false},
      {"stream marker index 8", voiceAt(1, 184), 8, false},
      {"echo write position -1", echoAt(0, 0), -1, false},
      {"echo first frame beyond its write position", echoAt(0, 1), 1e12, false},
      {"echo first frame -1", echoAt(2, 1), -1, false},
      {"echo delay -1", echoAt(1, 2), -1, false},
      {"echo crossfade 1.5", echoAt(3, 4), 1.5, false},
      {"unit clock deck 4", unitAt(3, 12), 4, false},
      {"unit clock deck -2", unitAt(3, 12), -2, false},
      {"unit pressing deck 4", unitAt(0, 9), 4, false},
      {"main pass kind-5 index 512", passAt(0, 32), 512, false},
      {"cue pass write position -1", passAt(1, 30), -1, false},
      {"held unit 12", 1381, 12, false},
      {"held unit -2", 1382, -2, false},
  };
  const State& target = state();
  std::vector<unsigned char> before(sizeof(State));
  std::memcpy(before.data(), &target, sizeof(State));
  for (const Case& c : cases) {
    std::vector<double> a = good;
    if (c.resize) {
      a.resize(c.at, 0.0);
    } else {
      a[c.at] = c.value;
    }
    EXPECT_FALSE(tapeStart(a, state())) << c.name;
    EXPECT_EQ(std::memcmp(before.data(), &target, sizeof(State)), 0) << c.name;
  }
  EXPECT_FALSE(tapeStart(nullptr, kStartValues, state()));
  // The unchanged array still reads.
  EXPECT_TRUE(tapeStart(good, state()));
}

// The kept array of the hand-made state: a change of the format fails here.
TEST(StartSnapshot, KeptFixtureStillReadsAndWritesTheSame) {
  const std::vector<double> kept = readFixture("start");
  ASSERT_EQ(kept.size(), kStartValues);
  const auto made = handMadeState();
  EXPECT_EQ(tapeStart(*made), kept);
  auto read = std::make_unique<State>();
  ASSERT_TRUE(tapeStart(kept, *read));
  EXPECT_EQ(read->voices[3].hotCues[7], 4017);
  EXPECT_EQ(read->voices[1].shift.furthest, 721);
  EXPECT_FALSE(read->voices[1].streamOn);
  EXPECT_EQ(read->echoes[3].idle, kLongIdle);
  EXPECT_EQ(read->fx.heldUnit[1], kNoDeck);
  EXPECT_EQ(read->fx.units[4].pressingDeck, kNoDeck);
  EXPECT_EQ(read->taken.crossfader, -0.4f + 0.5f);
  EXPECT_EQ(read->press.base(), 123456789.5);
  EXPECT_TRUE(read->press.hasBase());
}

}  // namespace
}  // namespace solvane::testing

namespace solvane::testing {
namespace {

// Two engines with the same tracks; the second takes over from a snapshot of the first.
class CarryOn : public ::testing::Test {
 protected:
  static constexpr double kNow = 10e6;

  CarryOn() {
    for (int d = 0; d < 3; ++d) {
      const long long frames = 48000 * 30;
      Track* t = Track::create(frames, d == 1 ? 44100 : 48000, 118 + 3 * d, 20.0 * d);
      std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
      for (long long i = 0; i < frames; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
          const double x = 0.3 * std::sin(0.002 * (d + 2) * static_cast<double>(i) + ch) + (i % 9000 < 30 ? 0.2 : 0);
          pcm[static_cast<size_t>(2 * i + ch)] = static_cast<int16_t>(std::lrint(x * 32767));
        }
      }
      t->append(pcm.data(), frames);
      t->finish();
      tracks_.push_back(t);
      for (Engine* e : {&first, &second}) e->load(d, t);
    }
    for (Engine* e : {&first, &second}) block(*e, 0);
  }
  ~CarryOn() override {
    for (Track* t : tracks_) t->release();
  }

  // The boundary is heard at its time on the device clock, which jitters by a few ms.
  static void block(Engine& e, int64_t clock) {
    Mixer& m = mixerOf(e);
    const double jitter = static_cast<double>(clock / 240 % 7 - 3) * 1000;
    if (m.inputsChanged()) m.applyInputs(kNow + static_cast<double>(clock) * 1e6 / 48000 + jitter);
    m.publish(m.state());
  }

  // n blocks of 240 frames, inputs taken at each boundary as the render-ahead stage takes them.
  static std::vector<float> render(Engine& e, int blocks) {
    std::vector<float> out(2 * 240 * static_cast<size_t>(blocks));
    Mixer& m = mixerOf(e);
    for (int b = 0; b < blocks; ++b) {
      block(e, m.state().clock);
      m.renderFrames(out.data() + 2 * 240 * b, nullptr, 240);
    }
    return out;
  }

  static long long at(Engine& e) {
    return static_cast<long long>(kNow + static_cast<double>(mixerOf(e).state().clock) * 1e6 / 48000);
  }

  Engine first{48000};
  Engine second{48000};

 private:
  std::vector<Track*> tracks_;
};

TEST_F(CarryOn, ASecondEngineRestoredFromASnapshotSoundsTheSameFromThere) {
  // The first engine plays a while at the tracks' own speeds (so no stretch stream runs): a
  // loop, the hand, strips, the crossfader.
  first.command(0, 1, 0, 1, 0);
  first.command(1, 1, 0, 1, 0);
  first.setMix(kLow, 0, -0.6f);
  first.setMix(kFilter, 1, -0.4f);
  first.setMix(kCrossfader, 0, 0.3f);
  first.command(2, 1, 0, 1, 0);
  render(first, 40);
  first.command(2, 4, 0, 1, at(first));
  for (int b = 0; b < 30; ++b) {
    first.command(2, 3, 0, 0.004f, at(first));
    render(first, 1);
  }
  first.command(2, 4, 0, 0, at(first));
  render(first, 100);
  first.command(0, 9, 128, 0, at(first));
  // A fader ride: inputs every block, so the press clock glides over the device's jitter.
  for (int b = 0; b < 40; ++b) {
    first.setMix(kFader, 1, 0.8f - 0.005f * static_cast<float>(b));
    render(first, 1);
  }
  for (int d = 0; d < kDecks; ++d) ASSERT_FALSE(mixerOf(first).state().voices[d].streamOn) << d;
  ASSERT_TRUE(mixerOf(first).state().voices[0].loopActive());
  // The snapshot, with the control values the application set so far.
  const std::vector<double> snapshot = tapeStart(mixerOf(first).state());
  for (int id = 0; id < kControls; ++id) {
    const long long ti = controlId(id);
    second.setMix(static_cast<int>(ti & 0xFFFFFFFF), static_cast<int>(ti >> 32), first.atomicControl(id));
  }
  block(second, 0);
  ASSERT_TRUE(tapeStart(snapshot, mixerOf(second).state()));
  ASSERT_FALSE(mixerOf(second).inputsChanged());

  // From there both get the same inputs at the same times.
  std::vector<float> a, b;
  for (Engine* e : {&first, &second}) {
    std::vector<float>& out = e == &first ? a : b;
    auto more = [&](int blocks) {
      const std::vector<float> r = render(*e, blocks);
      out.insert(out.end(), r.begin(), r.end());
    };
    for (int k = 0; k < 20; ++k) {
      e->setMix(kFader, 1, 0.6f + 0.005f * static_cast<float>(k));
      more(1);
    }
    e->command(1, 9, 64, 0, at(*e) - 15000);  // a loop pressed 15 ms before: set where it was heard
    more(1);
    e->command(2, 4, 0, 1, at(*e));  // the hand again
    for (int k = 0; k < 20; ++k) {
      e->command(2, 3, 0, -0.003f, at(*e));
      more(1);
    }
    e->command(2, 4, 0, 0, at(*e));
    more(60);
    e->setMix(kFader, 1, 0.5f);
    e->command(0, 9, 128, 0, at(*e));  // the loop off
    e->command(1, 7, 0, 3000, 0);
    more(200);
  }
  ASSERT_EQ(a.size(), b.size());
  size_t firstDifference = a.size();
  for (size_t i = 0; i < a.size() && firstDifference == a.size(); ++i) {
    if (a[i] != b[i]) firstDifference = i;
  }
  EXPECT_EQ(firstDifference, a.size()) << "frame " << firstDifference / 2;
  double energy = 0;
  for (float x : a) energy += static_cast<double>(x) * x;
  EXPECT_GT(energy, 1.0) << "the engines played something";
}

}  // namespace
}  // namespace solvane::testing
