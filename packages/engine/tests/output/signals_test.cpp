// The level encoding, the test burst, the published timeline and the present clock.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "output/chirp.h"
#include "output/level_byte.h"
#include "output/present_clock.h"
#include "output/timeline.h"

namespace solvane {
namespace {

TEST(LevelByte, HalfDecibelStepsFromMinus96) {
  // round(2 * (20 log10(x) + 96)), worked out by hand.
  const struct {
    float x;
    int expected;
  } cases[] = {
      {1.0f, 192},
      {0.5f, 180},  // -6.02 dB -> 179.96
      {0.0f, 0},
      {1e-5f, 0},     // below -96 dB
      {1.6e-5f, 1},   // -95.92 dB rounds to 0 and is clamped up to 1
      {37.0f, 255},   // +31.4 dB -> 254.7
      {100.0f, 255},  // +40 dB clamps
      {-1.0f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 255},
  };
  for (const auto& c : cases) EXPECT_EQ(levelByte(c.x), c.expected) << c.x;
}

TEST(LevelByte, PowerOfAByteInvertsIt) {
  EXPECT_EQ(levelPower(0), 0.0);
  EXPECT_NEAR(levelPower(192), 1.0, 1e-12);
  EXPECT_EQ(levelByte(static_cast<float>(std::sqrt(levelPower(150)))), 150);
}

TEST(Chirp, KnownSamples) {
  // From an independent SplitMix64 evaluation of the burst formula in Python.
  const struct {
    unsigned seed;
    long long index;
    double expected;
  } cases[] = {
      {0, 6000, -0.24831846356391907}, {7, 0, 0.0},
      {7, 1, -8.513297291840581e-06},  {7, 120, -0.04329898953437804},
      {1, 300, 0.02943393588066101},   {12345, 11999, 0.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(chirpSample(c.seed, c.index), c.expected, 1e-7) << c.seed << " " << c.index;
}

TEST(Chirp, BurstShape) {
  EXPECT_EQ(chirpSample(3, -1), 0.0f);
  EXPECT_EQ(chirpSample(3, kChirpFrames), 0.0f);
  EXPECT_EQ(chirpSample(3, 500), chirpSample(3, 500));
  EXPECT_NE(chirpSample(3, 500), chirpSample(4, 500));
  auto rms = [](long long from, long long to) {
    double sum = 0;
    for (long long i = from; i < to; ++i) sum += chirpSample(9, i) * chirpSample(9, i);
    return std::sqrt(sum / static_cast<double>(to - from));
  };
  // Rises over the first 240 frames, falls over the last 240; uniform noise at 0.25 between.
  EXPECT_LT(rms(0, 60), rms(60, 120));
  EXPECT_LT(rms(60, 120), rms(180, 240));
  EXPECT_LT(rms(11940, 12000), rms(11760, 11820));
  EXPECT_NEAR(rms(240, 11760), 0.25 / std::sqrt(3.0), 0.005);
  for (long long i = 0; i < kChirpFrames; ++i) ASSERT_LE(std::fabs(chirpSample(9, i)), 0.25f);
}

TEST(Timeline, InvalidUntilSetAndWithoutAPositiveRate) {
  Timeline timeline;
  long long frame = -1;
  double time = -1;
  double rate = -1;
  EXPECT_FALSE(timeline.get(frame, time, rate));
  timeline.set(4800, 123456.5, 48000);
  ASSERT_TRUE(timeline.get(frame, time, rate));
  EXPECT_EQ(frame, 4800);
  EXPECT_EQ(time, 123456.5);
  EXPECT_EQ(rate, 48000);
  timeline.set(9600, 1, 0);
  EXPECT_FALSE(timeline.get(frame, time, rate));
}

TEST(PresentClock, SmoothsSmallErrorsAndTakesLargeOnes) {
  PresentClock clock;
  EXPECT_EQ(clock.update(0, 1000000, 48000), 1000000);
  // 480 frames later the prediction is +10000 µs; a report 1000 µs late moves it by 2 %.
  EXPECT_DOUBLE_EQ(clock.update(480, 1011000, 48000), 1010020);
  // A report 6 ms off the prediction is taken as it comes.
  EXPECT_DOUBLE_EQ(clock.update(960, 1026020, 48000), 1026020);
  clock.invalidate();
  EXPECT_EQ(clock.update(1440, 5, 48000), 5);
}

}  // namespace
}  // namespace solvane
