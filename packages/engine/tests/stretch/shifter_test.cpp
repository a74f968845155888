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

}  // namespace
}  // namespace solvane
