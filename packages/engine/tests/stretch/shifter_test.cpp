#include "stretch/shifter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "stream_fixture.h"

namespace solvane {
namespace {

using testing::cents;
using testing::energy;
using testing::frequency;
using testing::makeTrack;
using testing::play;
using testing::sine;
using testing::sourceOf;

constexpr int kRate = 48000;

// Shared across the tests like the engine shares its one shifter between streams.
Shifter& shifter() {
  static Shifter instance;
  return instance;
}

std::unique_ptr<ShiftState> newState() { return std::make_unique<ShiftState>(); }

// Tones well inside each band, different per channel.
void chord(long long f, float& l, float& r) {
  const double t = static_cast<double>(f) / kRate;
  l = static_cast<float>(0.2 * std::sin(2 * M_PI * 220 * t) + 0.15 * std::sin(2 * M_PI * 3100 * t) +
                         0.1 * std::sin(2 * M_PI * 7300 * t));
  r = static_cast<float>(0.2 * std::sin(2 * M_PI * 330 * t + 1) + 0.1 * std::sin(2 * M_PI * 590 * t) +
                         0.15 * std::sin(2 * M_PI * 4700 * t));
}

TEST(Shifter, SpeedEqualToPitchReproducesTheSource) {
  // Without stretch every frame keeps its analysis phases, so what remains is the band split's
  // filtering (resampling kernels, crossover, low-band decimation and upsampling).
  const auto track = makeTrack(200000, kRate, chord);
  const ShiftSource src = sourceOf(*track);
  for (const double speed : {1.0, 44100.0 / 48000, 1.3}) {
    SCOPED_TRACE(speed);
    auto state = newState();
    const double start = 20000.25;
    const int frames = 30000;
    const auto out = play(shifter(), *state, src, start, speed, speed, frames);
    double error = 0, signal = 0;
    for (int n = 0; n < frames; ++n) {
      const double at = start + n * speed;
      const double t = at / kRate;
      const double el = 0.2 * std::sin(2 * M_PI * 220 * t) + 0.15 * std::sin(2 * M_PI * 3100 * t) +
                        0.1 * std::sin(2 * M_PI * 7300 * t);
      const double er = 0.2 * std::sin(2 * M_PI * 330 * t + 1) + 0.1 * std::sin(2 * M_PI * 590 * t) +
                        0.15 * std::sin(2 * M_PI * 4700 * t);
      error += (out[2 * n] - el) * (out[2 * n] - el) + (out[2 * n + 1] - er) * (out[2 * n + 1] - er);
      signal += el * el + er * er;
    }
    const double db = 10 * std::log10(error / signal);
    RecordProperty("error_db_" + std::to_string(speed), std::to_string(db));
    std::printf("speed = pitch = %.5f: error %.1f dB\n", speed, db);
    EXPECT_LT(db, -40);
  }
}

TEST(Shifter, SilenceGivesZeros) {
  const auto track = makeTrack(100000, kRate, [](long long, float& l, float& r) { l = r = 0; });
  const ShiftSource src = sourceOf(*track);
  struct Case {
    double position, speed, pitch;
  };
  // Inside the track, and before its start where nothing is valid.
  for (const Case c : {Case{30000, 1.08, 1}, Case{-50000, 1, 1.5}, Case{1000, 0.7, 0.5}}) {
    auto state = newState();
    const auto out = play(shifter(), *state, src, c.position, c.speed, c.pitch, 12000);
    int nonzero = 0;
    for (const float x : out) nonzero += x != 0;
    EXPECT_EQ(nonzero, 0) << c.position << " " << c.speed << " " << c.pitch;
  }
}

TEST(Shifter, KeyLockKeepsThePitchOfASine) {
  // The 44.1 kHz case is what a deck plays at the engine's 48 kHz.
  struct Case {
    int rate;
    double hz;
  };
  for (const Case c : {Case{48000, 440}, Case{48000, 2500}, Case{44100, 440}, Case{44100, 5000}}) {
    SCOPED_TRACE(c.hz);
    const auto track = makeTrack(250000, c.rate, sine(c.hz, 0.5, c.rate));
    const double ratio = static_cast<double>(c.rate) / kRate;
    auto state = newState();
    const auto out = play(shifter(), *state, sourceOf(*track), 10000, 1.08 * ratio, ratio, 96000);
    for (int from = 0; from + 9600 <= 96000; from += 9600) {
      const double f = frequency(out, from, from + 9600, kRate);
      EXPECT_NEAR(cents(f, c.hz), 0, 2) << "at " << from;
      const double rms = std::sqrt(energy(out, from, from + 9600) / 9600 / 2);
      EXPECT_NEAR(20 * std::log10(rms / (0.5 / std::sqrt(2))), 0, 1) << "at " << from;
    }
  }
}

TEST(Shifter, KeyShiftMovesThePitch) {
  struct Case {
    double semitones, hz;
  };
  for (const Case c : {Case{2, 440}, Case{2, 3000}, Case{-12, 440}, Case{-12, 5000}}) {
    SCOPED_TRACE(c.semitones);
    SCOPED_TRACE(c.hz);
    const auto track = makeTrack(200000, kRate, sine(c.hz, 0.5, kRate));
    auto state = newState();
    const double pitch = std::pow(2.0, c.semitones / 12);
    const auto out = play(shifter(), *state, sourceOf(*track), 20000, 1, pitch, 48000);
    const double f = frequency(out, 0, 48000, kRate);
    std::printf("%+g semitones from %g Hz: %.3f cents off\n", c.semitones, c.hz, cents(f, c.hz * pitch));
    EXPECT_NEAR(cents(f, c.hz * pitch), 0, 1);
  }
}

TEST(Shifter, KeyLockFollowsASweepAtTheDeckSpeed) {
  // A logarithmic sweep names its own position: the frequency heard at output frame n must be the
  // source's at position start + 1.08 n, which checks pitch and progress at once. The sweep
  // (2/3 octave per second) crosses the band split; phases advance with each frame's own
  // frequency, which lags a sweep by a fraction of a hop: about 1.5 cents here. In the crossover
  // both bands sound, each with its own phase offsets, and their sum wavers by a few cents more.
  constexpr double kLow = 300, kHigh = 4800, kLength = 288000;
  const double rise = std::log(kHigh / kLow) / kLength;
  const auto sweepAt = [&](double frame) { return kLow * std::exp(frame * rise); };
  const auto track = makeTrack(210000, kRate, [&](long long f, float& l, float& r) {
    const double phase = 2 * M_PI * kLow / rise * (std::exp(rise * static_cast<double>(f)) - 1) / kRate;
    l = r = static_cast<float>(0.5 * std::sin(phase));
  });
  auto state = newState();
  const double start = 60000, speed = 1.08;
  const int frames = 130000;
  const auto out = play(shifter(), *state, sourceOf(*track), start, speed, 1, frames);
  double worst = 0;
  for (int from = 0; from + 1200 <= frames; from += 2400) {
    double at;
    const double f = frequency(out, from, from + 1200, kRate, &at);
    const double off = cents(f, sweepAt(start + speed * at));
    worst = std::max(worst, std::abs(off));
    const bool crossover = f > 1100 && f < 1500;
    EXPECT_NEAR(off, 0, crossover ? 8 : 3) << "at output frame " << at << ", " << f << " Hz";
  }
  std::printf("sweep at tempo 1.08: worst %.2f cents\n", worst);
}

// A click in quiet material: one single-frame impulse over a faint tone.
struct Click {
  static constexpr long long kAt = 60000;
  static constexpr float kTone = 0.001f;
  static void signal(long long f, float& l, float& r) {
    l = r = kTone * static_cast<float>(std::sin(2 * M_PI * 300 * static_cast<double>(f) / kRate));
    if (f == kAt) l = r = 0.8f;
  }
};

TEST(Shifter, ClickIsHeardOnceWithoutPreEcho) {
  const auto track = makeTrack(120000, kRate, Click::signal);
  const ShiftSource src = sourceOf(*track);
  // The source click holds 2 x 0.8^2 = 1.28. An octave down the high band's frames are 1366 grid
  // samples apart, so the click may lie far from any frame's centre, where the analysis window
  // is small: it stays in place and alone, but quieter.
  struct Case {
    double speed, pitch, click;
  };
  for (const Case c : {Case{1.08, 1, 0.6}, Case{0.85, 1, 0.6}, Case{1, std::pow(2.0, 2 / 12.0), 0.6}, Case{1, 0.5, 0.03}}) {
    SCOPED_TRACE(c.speed);
    SCOPED_TRACE(c.pitch);
    auto state = newState();
    const double start = 30000;
    const int frames = 48000;
    const auto out = play(shifter(), *state, src, start, c.speed, c.pitch, frames);
    const int expected = static_cast<int>(std::lround((Click::kAt - start) / c.speed));
    int loudest = 0;
    for (int n = 0; n < frames; ++n) {
      if (std::abs(out[2 * n]) > std::abs(out[2 * loudest])) loudest = n;
    }
    EXPECT_NEAR(loudest, expected, 16);
    bool attack = false;
    for (const ShiftMarker& m : state->markers) {
      attack = attack || (m.kind == ShiftMarker::kAttack && std::abs(m.position - Click::kAt) <= 16);
    }
    EXPECT_TRUE(attack);
    // Before and after the click the output holds no more than the faint tone itself
    // (energy per frame of the tone in both channels: kTone^2).
    const double tone = static_cast<double>(Click::kTone) * Click::kTone;
    const double before = energy(out, expected - 3000, expected - 48) / (3000 - 48);
    const double after = energy(out, expected + 64, expected + 4000) / (4000 - 64);
    const double click = energy(out, expected - 48, expected + 64);
    std::printf("speed %.3f pitch %.3f: click %.3f, before %.2g, after %.2g per frame (tone %.2g)\n", c.speed,
                c.pitch, click, before, after, tone);
    EXPECT_GT(click, c.click);
    EXPECT_LT(before, 2 * tone);
    EXPECT_LT(after, 2 * tone);
  }
}

TEST(Shifter, AttacksCloserThan48GridSamplesGiveOneMarker) {
  // The low band's grid spacing is 4 source frames at pitch 1: 48 x 4 = 192 frames.
  struct Case {
    long long gap;
    int markers;
  };
  for (const Case c : {Case{100, 1}, Case{150, 1}, Case{1000, 2}}) {
    SCOPED_TRACE(c.gap);
    constexpr long long kFirst = 40000;
    const auto track = makeTrack(80000, kRate, [&](long long f, float& l, float& r) {
      l = r = (f == kFirst || f == kFirst + c.gap) ? 0.8f : 0.0f;
    });
    auto state = newState();
    play(shifter(), *state, sourceOf(*track), kFirst - 20000, 1, 1, 30000);
    int attacks = 0;
    for (const ShiftMarker& m : state->markers) {
      attacks += m.kind == ShiftMarker::kAttack && m.position > kFirst - 50.0 && m.position < static_cast<double>(kFirst + c.gap + 50);
    }
    EXPECT_EQ(attacks, c.markers);
  }
}

TEST(Shifter, CachedReadsMatchFreshReads) {
  // A stream continued on a shifter with warm caches and, from a copy of its state, on a fresh
  // shifter must give the same bits: the caches may only save work. The growing track also
  // checks that material read as silence past the old end is read again.
  constexpr long long kFrames = 120000;
  std::vector<int16_t> pcm(2 * kFrames);
  for (long long f = 0; f < kFrames; ++f) {
    float l, r;
    chord(f, l, r);
    pcm[2 * f] = testing::toPcm(l);
    pcm[2 * f + 1] = testing::toPcm(r);
  }
  struct Case {
    const char* name;
    bool growing, looped;
    double speed, pitch;
  };
  for (const Case c : {Case{"finished", false, false, 1.08, 1}, Case{"growing", true, false, 1.08, 1.12},
                       Case{"looped", false, true, 0.9, 1.3}}) {
    SCOPED_TRACE(c.name);
    testing::TrackPtr track(Track::create(kFrames, kRate, 0, 0));
    long long filled = c.growing ? 26000 : kFrames;
    track->append(pcm.data(), filled);
    const auto sourceNow = [&] {
      ShiftSource src = sourceOf(*track);
      if (c.looped) {
        src.loopStart = 30000;
        src.loopEnd = 34800.5;
        src.loopFade = 192;
      }
      return src;
    };
    Shifter fresh;
    auto warm = newState();
    double position = 24000;
    play(shifter(), *warm, sourceNow(), position, c.speed, c.pitch, 2000);
    position += 2000 * c.speed;
    auto copy = std::make_unique<ShiftState>(*warm);
    int differing = 0;
    for (int block = 0; block < 80; ++block) {
      if (c.growing) filled += track->append(pcm.data() + 2 * filled, std::min<long long>(600, kFrames - filled));
      const ShiftSource src = sourceNow();
      for (int n = 0; n < 240; ++n) {
        float l0, r0, l1, r1;
        shifter().next(*warm, src, position, c.speed, c.pitch, l0, r0);
        fresh.next(*copy, src, position, c.speed, c.pitch, l1, r1);
        differing += l0 != l1 || r0 != r1;
        position += c.speed;
      }
    }
    EXPECT_EQ(differing, 0);
  }
}

}  // namespace
}  // namespace solvane
