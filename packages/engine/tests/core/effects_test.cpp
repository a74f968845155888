// Effects measured from rendered output: beat effects, channel effects, delay units, reverb
// and the channel echo.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/controls.h"
#include "engine_fixture.h"

namespace solvane::testing {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr long long kBeat = 24000;  // frames per beat at 120 bpm
constexpr double kRamp = 144;       // 3 ms

class Effects : public EngineFixture {
 protected:
  // Deck d plays t from frame 0 of the next render, fader at 1; it alone feeds the beat effects.
  void play(int d, Track* t) {
    engine->load(d, t);
    engine->setMix(kFader, d, 1);
    engine->command(d, 1, 0, 1, 0);
    for (int i = 0; i < kDecks; ++i) engine->setMix(kBeatFxOn, i, i == d ? 1.0f : 0.0f);
  }
  void press(int kind, bool on) { engine->command(0, 14, kind, on ? 1.0f : 0.0f, 0); }
  Track* constant(float value) {
    return signalTrack(48000 * 20, [value](long long, int) { return value; });
  }
  // A 1 kHz burst of amplitude 0.5 over [from, from + length) track frames.
  Track* burst(long long from, long long length = 2000) {
    return signalTrack(48000 * 20, [from, length](long long i, int) {
      return i >= from && i < from + length ? 0.5 * std::sin(2 * kPi * 1000 * static_cast<double>(i - from) / 48000) : 0.0;
    });
  }
  // Renders up to output frame `to`, appending to out.
  void renderTo(long long to, std::vector<float>& out, std::vector<float>* cue = nullptr) {
    const long long have = static_cast<long long>(out.size() / 2);
    std::vector<float> c;
    std::vector<float> more = render(to - have, cue != nullptr ? &c : nullptr);
    out.insert(out.end(), more.begin(), more.end());
    if (cue != nullptr) cue->insert(cue->end(), c.begin(), c.end());
  }
  static double rms(const std::vector<float>& v, long long from, long long to) {
    double s = 0;
    for (long long i = from; i < to; ++i) s += static_cast<double>(v[2 * i]) * v[2 * i];
    return std::sqrt(s / static_cast<double>(to - from));
  }
};

TEST_F(Effects, GateFollowsTheFirstMovingDeckWithFadeIns) {
  // Deck 0 has a grid but stands still; deck 2's grid is 100 ms off deck 1's.
  engine->load(0, constant(0.2f));
  Track* two = signalTrack(48000 * 20, [](long long, int) { return 0.1; }, 48000, 120, 100);
  play(1, constant(0.2f));
  play(2, two);
  for (int d = 0; d < kDecks; ++d) engine->setMix(kBeatFxOn, d, d < 3 ? 1.0f : 0.0f);
  std::vector<float> out;
  const long long start = kBeat + 1200;
  renderTo(start, out);
  const double dry = out[2 * (start - 1)];
  ASSERT_NEAR(dry, 0.3, 1e-3);
  press(static_cast<int>(FxKind::kGate), true);
  renderTo(start + 2 * kBeat, out);
  // Quarter-beat periods of deck 1 (which started at frame 0): open for the first half, with
  // 3 ms ramps in and out; the unit's own wet fades in over its first 3 ms.
  for (long long f = start; f < start + 2 * kBeat; ++f) {
    const double x = static_cast<double>(f % 6000);
    const double gate = x < 3000 ? std::min(1.0, x / kRamp) : std::max(0.0, 1 - (x - 3000) / kRamp);
    const double wet = std::min(1.0, static_cast<double>(f - start) / kRamp);
    ASSERT_NEAR(out[2 * f], dry * (1 + (gate - 1) * wet), 2e-3) << "frame " << f;
    ASSERT_EQ(out[2 * f], out[2 * f + 1]) << "frame " << f;
  }
}

TEST_F(Effects, ReleasedChannelEffectEndsOnItsBeat) {
  struct Case {
    long long heldFrames;  // from the start to the release
    long long endsAfter;   // frames from the start until the fade-out begins
  };
  for (const Case c : {Case{7200, kBeat}, Case{48720, 48720}}) {  // 0.3 and 2.03 beats
    engine = std::make_unique<Engine>(48000);
    play(0, constant(0.4f));
    engine->setMix(kFxKind, 0, 1);  // silence
    std::vector<float> out;
    const long long start = 4800;
    renderTo(start, out);
    engine->setMix(kFxOn, 0, 1);
    renderTo(start + c.heldFrames, out);
    EXPECT_EQ(out[2 * (start + c.heldFrames - 1)], 0.0f);
    engine->setMix(kFxOn, 0, 0);
    renderTo(start + 3 * kBeat, out);
    long long back = -1;
    for (long long f = start + c.heldFrames; f < start + 3 * kBeat && back < 0; ++f) {
      if (out[2 * f] > 0.2f) back = f;  // half way through the 3 ms fade-out of the effect
    }
    EXPECT_NEAR(static_cast<double>(back - start), static_cast<double>(c.endsAfter) + kRamp / 2, 3)
        << "held " << c.heldFrames;
    EXPECT_FALSE(state().fx.units[1].active);
  }
}

TEST_F(Effects, StopSlowsToSilenceOverFourBeatsUntilReleased) {
  // A ramp, so the output tells which track frame is being heard.
  const long long frames = 48000 * 10;
  play(0, signalTrack(frames, [frames](long long i, int) { return 0.6 * static_cast<double>(i) / frames; }));
  engine->setMix(kBeatFxBeats, 0, 1);
  std::vector<float> out;
  const long long start = 2400;
  renderTo(start, out);
  press(static_cast<int>(FxKind::kStop), true);
  const double total = 4.0 * kBeat;
  renderTo(start + 6 * kBeat, out);
  auto ramp = [frames](double x) { return 0.6 * x / static_cast<double>(frames) * 32767 / 32768; };
  for (const long long n : {1000LL, 24000LL, 48000LL, 72000LL, 90000LL, 95000LL}) {
    const double heard = static_cast<double>(start + n) - static_cast<double>(n) * static_cast<double>(n) / (2 * total);
    const double g = std::min(1.0, (1 - static_cast<double>(n) / total) / 0.05);
    EXPECT_NEAR(out[2 * (start + n)], ramp(heard) * g, 2e-4) << "frame " << n;
  }
  for (long long f = start + 96000; f < start + 6 * kBeat; ++f) ASSERT_EQ(out[2 * f], 0.0f) << "frame " << f;
  press(static_cast<int>(FxKind::kStop), false);
  renderTo(start + 8 * kBeat, out);
  EXPECT_GT(out[2 * (start + 8 * kBeat - 1)], 0.1f);  // sound is back
}

TEST_F(Effects, LoopRepeatsItsFirstBeatWhileHeldThenDecays) {
  const long long start = 4800;
  // A tone that stops within the first beat after the press: from then on only the loop sounds.
  play(0, signalTrack(48000 * 20, [start](long long i, int) {
         return i < start + kBeat - 2400 ? 0.5 * std::sin(2 * kPi * 1000 * static_cast<double>(i) / 48000) : 0.0;
       }));
  engine->setMix(kBeatFxBeats, 0, 1);
  std::vector<float> out;
  renderTo(start, out);
  press(static_cast<int>(FxKind::kLoop), true);
  renderTo(start + 5 * kBeat, out);
  press(static_cast<int>(FxKind::kLoop), false);
  renderTo(start + 9 * kBeat, out);
  for (int m = 1; m < 6; ++m) {
    double worst = 0;
    for (long long j = 200; j < kBeat - 200; ++j) {
      // The first beat is heard dry: e is x for a delay unit, and its line reads silence.
      worst = std::max(worst, static_cast<double>(std::fabs(out[2 * (start + m * kBeat + j)] - 0.9f * out[2 * (start + j)])));
    }
    EXPECT_LT(worst, 2e-4) << "repetition " << m;
  }
  // After the release each repetition is 0.6 of the one before, less the feedback filters'
  // loss at 1 kHz (about 3 %).
  for (int m = 6; m < 9; ++m) {
    const double ratio = rms(out, start + m * kBeat + 200, start + (m + 1) * kBeat - 200) /
                         rms(out, start + (m - 1) * kBeat + 200, start + m * kBeat - 200);
    EXPECT_GT(ratio, 0.56) << "repetition " << m;
    EXPECT_LT(ratio, 0.6) << "repetition " << m;
  }
}

TEST_F(Effects, DelayUnitsRepeatAfterTheirLength) {
  struct Case {
    int kind;
    double repeats[3];  // levels of the first three repetitions against the burst
  };
  const double filters = 0.58 / 0.6;  // the feedback filters at 1 kHz
  for (const Case c : {Case{static_cast<int>(FxKind::kSingle), {0.9, 0, 0}}, Case{static_cast<int>(FxKind::kEcho), {0.8, 0.8 * 0.6 * filters, 0.8 * 0.36 * filters * filters}}}) {
    engine = std::make_unique<Engine>(48000);
    const long long at = 9600;
    play(0, burst(at));
    engine->setMix(kBeatFxBeats, 0, 0.5f);  // 12000 frames
    std::vector<float> out;
    renderTo(2400, out);
    press(c.kind, true);
    renderTo(at + 4 * 12000, out);
    const double level = rms(out, at + 200, at + 1800);
    ASSERT_GT(level, 0.3);
    for (int m = 1; m <= 3; ++m) {
      const double r = rms(out, at + m * 12000 + 200, at + m * 12000 + 1800) / level;
      EXPECT_NEAR(r, c.repeats[m - 1], 0.01 + 0.02 * c.repeats[m - 1]) << "kind " << c.kind << " repetition " << m;
    }
  }
}

// On a nearly stopped clock deck a beat is minutes long: the delay of a delay unit stays within
// 8 s like every capture read, instead of reading the 12 s line where it wrapped.
TEST_F(Effects, DelayUnitsOnANearlyStoppedClockRepeatAfterEightSeconds) {
  engine->load(0, track(48000 * 40));  // the clock deck: a grid, stopped, at 0.05 % speed
  engine->setMix(kTempo, 0, -0.9995f);
  const long long at = 48000 * 17;      // after the line has run longer than the beat
  play(1, signalTrack(48000 * 40, [at](long long i, int) {
    return i >= at && i < at + 2000 ? 0.5 * std::sin(2 * kPi * 1000 * static_cast<double>(i - at) / 48000) : 0.0;
  }, 48000, 0));  // no grid
  for (int d = 0; d < 2; ++d) engine->setMix(kBeatFxOn, d, 1);
  std::vector<float> out;
  renderTo(2400, out);
  press(static_cast<int>(FxKind::kSingle), true);
  renderTo(at + 48000 * 9, out);
  const double level = rms(out, at + 200, at + 1800);
  ASSERT_GT(level, 0.3);
  // Where the 15.6 s delay wrapped on the 12 s line, it repeated after 3.6 s.
  EXPECT_LT(rms(out, at + 2400, at + 48000 * 8 - 200), 1e-6);
  EXPECT_NEAR(rms(out, at + 48000 * 8 + 200, at + 48000 * 8 + 1800) / level, 0.9, 0.02);
}

TEST_F(Effects, LongLengthsAreHalvedUnderEightSeconds) {
  struct Case {
    int kind;
    double bpm;
    float beats;
    double length;
  };
  for (const Case c : {Case{3, 60, 8, 2}, Case{3, 120, 8, 4}, Case{static_cast<int>(FxKind::kStop), 60, 8, 4}, Case{static_cast<int>(FxKind::kGate), 60, 8, 8},
                       Case{static_cast<int>(FxKind::kGate), 30, 8, 4}}) {
    engine = std::make_unique<Engine>(48000);
    play(0, signalTrack(48000 * 20, [](long long, int) { return 0.1; }, 48000, c.bpm));
    engine->setMix(kBeatFxBeats, 0, c.beats);
    render(480);
    press(c.kind, true);
    render(480);
    const FxUnit& u = state().fx.units[c.kind];
    EXPECT_EQ(u.period, c.length) << "kind " << c.kind << " at " << c.bpm;
    EXPECT_DOUBLE_EQ(u.periodFrames, (c.kind == static_cast<int>(FxKind::kStop) ? 4 : 1) * c.length * 60 / c.bpm * 48000);
  }
}

TEST_F(Effects, EchoAmountSetsWetAndFeedback) {
  struct Case {
    float amount;
    double wet, feedback;
  };
  for (const Case c : {Case{1, 0.9, 0.75}, Case{0.25f, 0.45, 0.3375}}) {
    engine = std::make_unique<Engine>(48000);
    const long long at = 4800;
    play(0, burst(at));
    engine->setMix(kFxBeats, 0, 0.5f);  // 12000 frames
    engine->setMix(kFxAmount, 0, c.amount);
    engine->setMix(kFxOn, 0, 1);  // kind 7 by default: the channel echo
    std::vector<float> out;
    renderTo(at + 3 * 12000, out);
    const double level = rms(out, at + 200, at + 1800);
    const double first = rms(out, at + 12000 + 200, at + 12000 + 1800);
    const double second = rms(out, at + 24000 + 200, at + 24000 + 1800);
    EXPECT_NEAR(first / level, c.wet, 0.005) << "amount " << c.amount;
    EXPECT_NEAR(second / first, c.feedback, 0.005) << "amount " << c.amount;  // the filters pass 1 kHz
  }
}

TEST_F(Effects, EchoLengthChangesCrossfadeOrGlide) {
  play(0, constant(0.0f));
  engine->setMix(kFxOn, 0, 1);
  render(2400);
  const Echo& e = state().echoes[0];
  ASSERT_EQ(e.delay, kBeat);
  // Half the length: a 20 ms crossfade.
  engine->setMix(kFxBeats, 0, 0.5f);
  render(480);
  EXPECT_EQ(e.delay, kBeat / 2);
  EXPECT_EQ(e.previous, kBeat);
  EXPECT_NEAR(e.progress, 480.0 / 960, 1e-9);
  render(480);
  EXPECT_GE(e.progress, 1.0);
  // A tempo drift of 0.1 %: the delay glides by 0.003 frames per frame.
  engine->setMix(kTempo, 0, 0.001f);
  render(2400);
  const double wanted = kBeat / 2 / (1 + static_cast<double>(0.001f));
  EXPECT_NEAR(e.delay, kBeat / 2 - 2400 * 0.003, 1e-6);
  EXPECT_GE(e.progress, 1.0);
  render(4800);
  EXPECT_NEAR(e.delay, wanted, 1e-6);
}

TEST_F(Effects, EchoCrossfadeIsHeard) {
  // A steady tone echoed at one beat, then at half a beat: for 20 ms both reads are heard.
  const long long at = 4800;
  play(0, burst(at, 48000 * 4));
  engine->setMix(kFxAmount, 0, 1);
  engine->setMix(kFxOn, 0, 1);
  std::vector<float> out;
  renderTo(at + 2 * kBeat, out);
  engine->setMix(kFxBeats, 0, 0.5f);
  renderTo(at + 2 * kBeat + 2400, out);
  // The sample-to-sample step stays that of a tone: no click at the change.
  double step = 0;
  for (long long f = at + 2 * kBeat - 240; f < at + 2 * kBeat + 2399; ++f) {
    step = std::max(step, static_cast<double>(std::fabs(out[2 * f + 2] - out[2 * f])));
  }
  double before = 0;
  for (long long f = at + kBeat + 2400; f < at + 2 * kBeat - 240; ++f) {
    before = std::max(before, static_cast<double>(std::fabs(out[2 * f + 2] - out[2 * f])));
  }
  EXPECT_LT(step, 1.5 * before);
}

TEST_F(Effects, IdleStageIsThePlainSum) {
  // Four decks alone and together: the bus is exactly their sum, also after a unit has run
  // and its tail has died away.
  const float levels[kDecks] = {0.05f, 0.1f, 0.03f, 0.12f};
  auto gen = [](int d) {
    return [d](long long i, int ch) { return 0.1 * std::sin(0.01 * static_cast<double>(i * (d + 1) + ch)); };
  };
  auto run = [&](unsigned mask, bool withUnit) {
    engine = std::make_unique<Engine>(48000);
    for (int d = 0; d < kDecks; ++d) {
      if ((mask >> d) & 1) {
        play(d, signalTrack(48000 * 4, gen(d)));
        engine->setMix(kFader, d, levels[d] * 5);
      }
    }
    for (int d = 0; d < kDecks; ++d) engine->setMix(kBeatFxOn, d, 1);
    std::vector<float> out;
    if (withUnit) {
      press(static_cast<int>(FxKind::kSingle), true);
      renderTo(2400, out);
      press(static_cast<int>(FxKind::kSingle), false);
    }
    renderTo(48000 * 2, out);
    return out;
  };
  for (const bool withUnit : {false, true}) {
    const std::vector<float> all = run(0xf, withUnit);
    std::vector<float> sum(all.size(), 0.0f);
    for (int d = 0; d < kDecks; ++d) {
      const std::vector<float> one = run(1u << d, withUnit);
      for (size_t i = 0; i < sum.size(); ++i) sum[i] += one[i];
    }
    // From when the single delay's tail (40 lengths of 6000 frames) has ended.
    for (long long i = 2 * (2400 + 40 * 6000 + 240); i < static_cast<long long>(sum.size()); ++i) {
      ASSERT_EQ(all[i], sum[i]) << "sample " << i << (withUnit ? " after a unit" : "");
    }
    if (!withUnit) {
      for (size_t i = 0; i < sum.size(); ++i) ASSERT_EQ(all[i], sum[i]) << "sample " << i;
    }
  }
}

TEST_F(Effects, CuePassKeepsItsOwnState) {
  const long long at = 4800;
  play(0, burst(at));
  engine->setMix(kCue, 0, 1);  // the channel's cue equals its output
  engine->setMix(kBeatFxBeats, 0, 0.5f);
  press(static_cast<int>(FxKind::kEcho), true);
  std::vector<float> out, cue;
  renderTo(at + 4 * 12000, out, &cue);
  EXPECT_GT(rms(out, at + 12000 + 200, at + 12000 + 1800), 0.2);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], cue[i], 1e-6) << "sample " << i;
  // Without the cue switch the headphones hear nothing, not even the repetitions.
  engine = std::make_unique<Engine>(48000);
  play(0, burst(at));
  engine->setMix(kBeatFxBeats, 0, 0.5f);
  press(static_cast<int>(FxKind::kEcho), true);
  out.clear();
  cue.clear();
  renderTo(at + 4 * 12000, out, &cue);
  EXPECT_GT(rms(out, at + 12000 + 200, at + 12000 + 1800), 0.2);
  for (float x : cue) ASSERT_EQ(x, 0.0f);
}

TEST_F(Effects, ReverbTailDecaysAndGoesIdle) {
  const long long at = 4800;
  play(0, burst(at, 4800));
  std::vector<float> out;
  press(static_cast<int>(FxKind::kReverb), true);
  renderTo(at + 4800, out);
  press(static_cast<int>(FxKind::kReverb), false);
  // Decay time T = 8 quarter beats = 1 s: 60 dB per second.
  renderTo(at + 48000 * 3, out);
  const long long end = at + 4800 + 24000;  // past the fade-out at the next beat
  const double early = rms(out, end, end + 4800);
  const double later = rms(out, end + 24000, end + 28800);
  ASSERT_GT(early, 1e-4);
  const double db = 20 * std::log10(later / early);
  EXPECT_GT(db, -40);
  EXPECT_LT(db, -20);
  const ReverbState& rv = state().fx.main.reverb;
  EXPECT_EQ(rv.tail, 1.2 * 48000);
  EXPECT_GT(static_cast<double>(rv.idle), rv.tail);
  for (long long f = at + 48000 * 3 - 4800; f < at + 48000 * 3; ++f) ASSERT_EQ(out[2 * f], 0.0f);
}

// A channel effect pressed while a beat press of the same kind is starting takes its own deck
// into the unit, and keeps only that deck once the beat press lets go.
TEST_F(Effects, ChannelPressJoiningAStartingBeatPressRoutesItsDeck) {
  play(1, constant(0.1f));
  play(0, constant(0.2f));  // deck 0 alone feeds the beat effects
  std::vector<float> out;
  const long long start = 4800;
  renderTo(start, out);
  ASSERT_NEAR(out[2 * (start - 1)], 0.3, 1e-3);
  press(1, true);  // silence, by beat press and by deck 1's channel effect in the same block
  engine->setMix(kFxKind, 1, 1);
  engine->setMix(kFxOn, 1, 1);
  renderTo(start + kBeat, out);
  EXPECT_NEAR(out[2 * (start + kBeat - 1)], 0.0, 1e-6) << "both decks silenced";
  press(1, false);
  renderTo(start + 2 * kBeat, out);
  EXPECT_NEAR(out[2 * (start + 2 * kBeat - 1)], 0.2, 1e-3) << "only the holding deck stays silenced";
}

// When a beat press lets go of a unit that a channel effect still holds, the unit goes back to
// that deck's depth (2 x amount).
TEST_F(Effects, UnitReturnsToTheHoldingDecksDepthAfterABeatPress) {
  play(0, constant(0.2f));
  engine->setMix(kFxKind, 0, static_cast<int>(FxKind::kGate));
  engine->setMix(kFxAmount, 0, 0.1f);  // depth 0.2: the gate dips by a fifth
  std::vector<float> out;
  const long long start = 4800;
  renderTo(start, out);
  engine->setMix(kFxOn, 0, 1);
  auto deepest = [&](long long from) {
    float low = 1;
    for (long long f = from; f < from + kBeat; ++f) low = std::min(low, out[2 * f]);
    return low;
  };
  renderTo(start + 2 * kBeat, out);
  EXPECT_NEAR(deepest(start + kBeat), 0.8 * 0.2, 1e-3);
  press(static_cast<int>(FxKind::kGate), true);
  renderTo(start + 4 * kBeat, out);
  EXPECT_NEAR(deepest(start + 3 * kBeat), 0.0, 1e-3) << "a beat press gates fully";
  press(static_cast<int>(FxKind::kGate), false);
  renderTo(start + 6 * kBeat, out);
  EXPECT_NEAR(deepest(start + 5 * kBeat), 0.8 * 0.2, 1e-3);
}

}  // namespace
}  // namespace solvane::testing
