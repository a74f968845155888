// Rendering through the engine, the test playing the audio thread; properties of the output.
#include <cmath>
#include <numeric>

#include "core/controls.h"
#include "core/deck_render.h"
#include "core/soft_clip.h"
#include "core/sync.h"
#include "engine_fixture.h"
#include "stretch/shifter.h"

namespace solvane::testing {
namespace {

constexpr double kPi = 3.14159265358979323846;

class Render : public EngineFixture {
 protected:
  // Deck 0's signal before its strip: the deck stage alone, with buffers of the test's own.
  void renderDeckInto(float* out, int frames) {
    const RenderContext ctx{48000, mixer().pressClock(), state().inputs};
    renderDeck(voice(0), 0, baseRate(state().voices, 0), *shifter, *buffers, frames, ctx);
    std::copy(buffers->deck, buffers->deck + 2 * frames, out);
  }

  // Deck d playing a constant value, neutral strip, fader at 1.
  void playConstant(int d, float value, long long frames = 48000 * 10) {
    Track* t = signalTrack(frames, [value](long long, int) { return value; });
    engine->load(d, t);
    engine->setMix(1, d, 1);
    engine->command(d, 1, 0, 1, 0);
  }

  // RMS of channel 0 over [from, to) frames.
  static double rms(const std::vector<float>& x, long long from, long long to) {
    double s = 0;
    for (long long i = from; i < to; ++i) s += static_cast<double>(x[2 * i]) * x[2 * i];
    return std::sqrt(s / static_cast<double>(to - from));
  }

  std::unique_ptr<DeckBuffers> buffers = std::make_unique<DeckBuffers>();
  std::unique_ptr<Shifter> shifter = std::make_unique<Shifter>();
};

// A constant settles through the isolator at unity (its low band passes DC), so the last
// frame shows the master gain and the clipper exactly.
TEST_F(Render, MasterGainAndSoftClipper) {
  struct Case {
    float sample, master, crossfader, side, expected;
  } cases[] = {
      {0.8f, 0.5f, 0, -1, 0.8f * 0.25f},                   // master 0.5 is a gain of 0.25
      {0.9f, 1, 0, -1, 0.75f + 0.25f * std::tanh(0.6f)},   // 0.9 comes out of the knee
      {-0.9f, 1, 0, -1, -(0.75f + 0.25f * std::tanh(0.6f))},
      {0.5f, 1, 1, -1, 0},                                 // crossfader fully away from the side
      {0.5f, 1, 0.5f, -1, 0.5f * static_cast<float>(std::cos(0.5 * kPi / 2))},
      {0.5f, 1, -0.5f, -1, 0.5f},                          // toward its side: full gain
      {0.5f, 1, 1, 0, 0.5f},                               // side 0 ignores the crossfader
  };
  for (const Case& c : cases) {
    engine = std::make_unique<Engine>(48000);
    playConstant(0, c.sample);
    engine->setMix(11, 0, c.master);
    engine->setMix(0, 0, c.crossfader);
    engine->setMix(20, 0, c.side);
    const std::vector<float> out = render(24000);
    EXPECT_NEAR(out[2 * 23999], c.expected, 2e-4) << "sample " << c.sample << " master " << c.master << " xf "
                                                  << c.crossfader << " side " << c.side;
  }
}

// Deck levels are the RMS after trim and before the fader; main levels the RMS after the master
// gain and before the clipper.
TEST_F(Render, LevelsOfTheDecksAndTheMain) {
  playConstant(0, 0.5f);
  playConstant(1, 0.25f);
  engine->setMix(9, 1, -6.0206f);  // trim halves deck 1
  engine->setMix(1, 0, 0.5f);      // fader does not count in the deck level
  engine->setMix(11, 0, 0.5f);
  render(48000);
  const float* levels = mixer().levels();
  EXPECT_NEAR(levels[0], 0.5f, 1e-4);
  EXPECT_NEAR(levels[1], 0.125f, 1e-4);
  EXPECT_EQ(levels[2], 0.0f);
  const float main = (0.5f * 0.25f + 0.25f * 0.5f) * 0.25f;  // deck 1 at fader 1, trim 0.5
  EXPECT_NEAR(levels[4], main, 1e-4);
  EXPECT_NEAR(levels[5], main, 1e-4);
}

TEST_F(Render, CueFollowsTheFaderAndSkipsTheMaster) {
  playConstant(0, 0.4f);
  engine->setMix(1, 0, 0.5f);
  engine->setMix(11, 0, 0.2f);
  engine->setMix(8, 0, 1);  // cue on
  std::vector<float> cue;
  const std::vector<float> out = render(24000, &cue);
  EXPECT_NEAR(cue[2 * 23999], 0.4f * 0.25f, 1e-4);
  EXPECT_NEAR(out[2 * 23999], 0.4f * 0.25f * 0.04f, 1e-4);
  engine->setMix(1, 0, 0);
  const std::vector<float> silent = render(4800, &cue);
  EXPECT_EQ(cue[2 * 4799], 0.0f) << "a closed fader sends nothing to the headphones";
}

TEST_F(Render, PausedOutputFadesOutStandsStillAndFadesBackIn) {
  playConstant(0, 0.5f);
  render(24000);
  const int64_t clock = state().clock;
  engine->command(0, 18, 0, 1, 0);
  const std::vector<float> paused = render(2400);
  // 10 ms at 48 kHz: 480 frames of ramp, then silence, and the clock moved only by the ramp.
  EXPECT_NEAR(paused[2 * 239], 0.5f * (1 - 240.0f / 480), 1e-3);
  EXPECT_EQ(paused[2 * 479], 0.0f);
  for (size_t i = 2 * 480; i < paused.size(); ++i) ASSERT_EQ(paused[i], 0.0f) << i;
  EXPECT_EQ(state().clock, clock + 480);
  engine->command(0, 18, 0, 0, 0);
  const std::vector<float> resumed = render(960);
  EXPECT_NEAR(resumed[0], 0.5f / 480, 1e-4);
  EXPECT_NEAR(resumed[2 * 239], 0.5f * 240 / 480, 1e-3);
  EXPECT_NEAR(resumed[2 * 959], 0.5f, 1e-3);
}

TEST_F(Render, FinishedTrackStopsAtItsLastFrameAndReportsEndedOnce) {
  Track* t = signalTrack(1000, [](long long, int) { return 0.25f; });
  engine->load(1, t);
  engine->command(1, 1, 0, 1, 0);
  render(2400);
  EXPECT_FALSE(voice(1).playing);
  EXPECT_EQ(voice(1).position, 999);
  EXPECT_EQ(voice(1).speed, 0);
  EXPECT_TRUE(engine->status(1).ended);
  EXPECT_FALSE(engine->status(1).ended);
  render(2400);
  EXPECT_FALSE(engine->status(1).ended) << "a stopped deck does not end again";
}

// The deck's own signal, before its strip: a 5 kHz tone played at a speed that the key shift
// matches (so the stretcher stays out), above and below the anti-alias threshold.
TEST_F(Render, AntiAliasLowPassAboveOneAndAHalfTimesSpeed) {
  Track* t = signalTrack(48000 * 4, [](long long i, int) { return 0.5 * std::sin(2 * kPi * 5000 * static_cast<double>(i) / 48000.0); });
  struct Case {
    int key;
    double lowLimit, highLimit;
  } cases[] = {
      {6, 0.97, 1.01},   // 1.414x, 7.1 kHz: unfiltered
      {10, 0.6, 0.82},   // 1.782x, 8.9 kHz: the one-pole at 16000 / 1.78 Hz is about 0.74 here
  };
  for (const Case& c : cases) {
    engine = std::make_unique<Engine>(48000);
    engine->load(0, t);
    engine->setMix(12, 0, static_cast<float>(c.key));
    engine->setMix(6, 0, static_cast<float>(std::exp2(c.key / 12.0) - 1));
    engine->command(0, 1, 0, 1, 0);
    block();
    std::vector<float> out(2 * 4096);
    renderDeckInto(out.data(), 4096);
    EXPECT_FALSE(voice(0).streamOn) << "key " << c.key;
    const double level = rms(out, 1024, 4096) / (0.5 / std::sqrt(2.0));
    EXPECT_GT(level, c.lowLimit) << "key " << c.key;
    EXPECT_LT(level, c.highLimit) << "key " << c.key;
  }
}

TEST_F(Render, SlowSpeedsFadeTowardSilence) {
  Track* t = signalTrack(48000, [](long long, int) { return 0.5f; });
  engine->load(0, t);
  block();
  Voice& v = voice(0);
  v.position = 1000;
  v.coasting = true;  // coasting down to a stop: no motor, no stretcher
  v.speed = 0.04;
  std::vector<float> out(2 * 240);
  renderDeckInto(out.data(), 240);
  const double coef = 1 - std::exp(-1 / (0.02 * 48000));
  double speed = 0.04;
  for (int i = 0; i < 240; ++i) {
    speed += (0 - speed) * coef;
    const double expected = 0.5 * speed / 0.05;  // 0.5 is stored exactly as 16384
    ASSERT_NEAR(out[2 * i], expected, 1e-5) << "frame " << i;
  }
}

// Stems: the main track holds 0.4, stem k holds 0.1 * (k + 1).
class Stems : public Render {
 protected:
  void SetUp() override {
    Track* main = signalTrack(48000 * 2, [](long long, int) { return 0.4; });
    ASSERT_TRUE(main->expectStems(0b111));
    for (int k = 0; k < 3; ++k) {
      Track* s = signalTrack(44100 * 2, [k](long long, int) { return 0.1 * (k + 1); }, 44100);
      ASSERT_TRUE(main->attachStem(k, s));
    }
    engine->load(0, main);
    engine->command(0, 1, 0, 1, 0);
    block();
  }

  std::vector<float> deck(int frames) {
    std::vector<float> out(2 * static_cast<size_t>(frames));
    for (int done = 0; done < frames; done += 240) {
      block();
      renderDeckInto(out.data() + 2 * done, 240);
    }
    return out;
  }
};

TEST_F(Stems, AllAtFullVolumePlaysTheMainTrack) {
  const std::vector<float> out = deck(960);
  for (int i = 0; i < 960; ++i) ASSERT_NEAR(out[2 * i], 0.4f, 1e-4) << i;
}

TEST_F(Stems, MutingOneCrossfadesToTheStemMixWithin15ms) {
  deck(480);
  engine->setMix(13, 0, 0b110);  // stem 0 off
  const std::vector<float> out = deck(1440);
  EXPECT_GT(out[2 * 100], 0.3f) << "still mostly the main track";
  for (int i = 720; i < 1440; ++i) ASSERT_NEAR(out[2 * i], 0.2f + 0.3f, 2e-4) << i;  // stems 1 and 2
}

TEST_F(Render, BorrowedStemPlaysOnThePartnerBeatLockedAndFadesWhenGivenBack) {
  // Deck 0 holds a track with one stem: clicks on every beat of 120 bpm. Deck 1 plays a
  // silent 120 bpm track; the stem borrowed onto deck 1 must click on deck 1's beats.
  Track* parent = signalTrack(48000 * 8, [](long long, int) { return 0.0; });
  ASSERT_TRUE(parent->expectStems(1));
  Track* stem = signalTrack(48000 * 8, [](long long i, int) { return i % 24000 < 48 ? 0.5 : 0.0; });
  ASSERT_TRUE(parent->attachStem(0, stem));
  Track* host = signalTrack(48000 * 8, [](long long, int) { return 0.0; });
  engine->load(0, parent);
  engine->load(1, host);
  engine->setMix(1, 1, 1);
  block();
  voice(1).position = 6000;  // a quarter beat into the host's beat
  engine->command(1, 1, 0, 1, 0);
  engine->command(1, 10, 0, 0, 0);
  std::vector<float> out = render(48000);
  const Copy& c = state().copies[0];
  ASSERT_EQ(c.track, stem);
  EXPECT_TRUE(c.onBeats);
  // Host beats fall at host frames 24000k, that is at output frames 18000 + 24000k.
  for (long long beatAt : {18000LL, 42000LL}) {
    double before = 0, at = 0;
    for (long long i = beatAt - 200; i < beatAt - 50; ++i) before += std::fabs(out[2 * i]);
    for (long long i = beatAt; i < beatAt + 150; ++i) at += std::fabs(out[2 * i]);
    EXPECT_GT(at, 10 * before + 0.5) << "click at " << beatAt;
  }
  engine->command(1, 11, 0, 0, 0);
  render(720);
  EXPECT_EQ(state().copies[0].gain, 0.0f) << "faded within 15 ms";
  EXPECT_EQ(state().copies[0].track, stem) << "dropped at the next settle, not before";
  EXPECT_TRUE(mixer().inputsChanged()) << "the ended copy asks for a settle";
  block();
  EXPECT_EQ(state().copies[0].track, nullptr);
  engine->collect();
  EXPECT_EQ(stem->references(), 2) << "the test's and the parent's";
}

// A borrowed stem's trim is its own trim moved by how far the host's trim moved since the
// borrow, limited to -24..12 dB at every moment, so an excursion into the limit leaves nothing.
TEST_F(Render, BorrowedStemTrimFollowsTheHostFromAbsoluteValues) {
  struct Case {
    float ownTrim;
    std::vector<float> hostTrims;  // the host's trim moves through these, from 0
  };
  const Case cases[] = {
      {10, {6, 0}},       // into the upper limit and back
      {-20, {-12, 0}},    // into the lower limit and back
      {0, {12, -24, 0}},  // to both limits
      {4, {-3, 2}},       // within the range throughout
  };
  for (const Case& c : cases) {
    engine = std::make_unique<Engine>(48000);
    Track* parent = signalTrack(48000 * 20, [](long long, int) { return 0.0; });
    ASSERT_TRUE(parent->expectStems(1));
    ASSERT_TRUE(parent->attachStem(0, signalTrack(48000 * 20, [](long long i, int) {
      return 0.05 * std::sin(2 * kPi * 1000 * static_cast<double>(i) / 48000);
    })));
    engine->load(0, parent);
    engine->load(1, signalTrack(48000 * 20, [](long long, int) { return 0.0; }));
    engine->setMix(kTrim, 0, c.ownTrim);
    engine->command(0, 1, 0, 1, 0);
    engine->command(1, 1, 0, 1, 0);
    block();
    engine->command(1, 10, 0, 0, 0);  // after the trim is in force: commands go before controls
    block();
    engine->setMix(kFader, 0, 0);  // only the copy sounds: it keeps the partner's fader of the borrow
    // The level in dB once the trim has settled (a 30 ms glide).
    auto level = [&] {
      const std::vector<float> out = render(24000);
      return 20 * std::log10(rms(out, 19200, 24000));
    };
    const double start = level();
    for (const float host : c.hostTrims) {
      engine->setMix(kTrim, 1, host);
      const double expected = std::clamp(c.ownTrim + host, -24.0f, 12.0f) - c.ownTrim;
      EXPECT_NEAR(level() - start, expected, 0.05) << "own " << c.ownTrim << ", host at " << host;
    }
  }
}

}  // namespace
}  // namespace solvane::testing
