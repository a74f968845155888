#include "output/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "output/bus.h"
#include "output/timeline.h"

namespace solvane {
namespace {

constexpr int kFrames = 480;
constexpr double kRate = 48000;

// Frame f of the bus holds f / 1e6 on the left and a constant 0.5 on the right, so a sample
// tells where it was read.
class ReaderTest : public ::testing::Test {
 protected:
  ReaderTest() {
    timeline.set(0, 0, kRate);
    fill(200000);
  }

  void fill(long long upTo) {
    std::vector<float> frames;
    for (long long f = bus.written(); f < upTo; ++f) {
      frames.push_back(static_cast<float>(f) / 1e6f);
      frames.push_back(0.5f);
    }
    bus.write(frames.data(), static_cast<int>(frames.size() / 2));
  }

  // One call for `frames` frames whose first is heard when bus frame `target` is due.
  std::vector<float> read(double target, int frames = kFrames, double deviceRate = kRate) {
    std::vector<float> out(static_cast<size_t>(frames) * 2, 0.0f);
    reader.read(bus, timeline, target / kRate * 1e6, deviceRate, out.data(), frames, 2, 0, -1, -1, 0);
    return out;
  }

  Bus bus{false};
  Timeline timeline;
  Reader reader;
};

TEST_F(ReaderTest, PlacesItselfOnTheTargetAndFadesIn) {
  const auto out = read(48000);
  EXPECT_NEAR(out[0], 0.048f / 64, 1e-6);
  EXPECT_NEAR(out[2 * 63], 0.048063f, 1e-6);
  EXPECT_NEAR(out[2 * 63 + 1], 0.5f, 1e-6);
  EXPECT_DOUBLE_EQ(reader.position, 48000 + kFrames);
}

TEST_F(ReaderTest, CorrectsSmallErrorsBySpeed) {
  // Error in ms between where the reader is and where it should be (positive: behind),
  // and the speed it then plays at: 1 + error / rate, clamped to +-0.5 %.
  const struct {
    double errorMs;
    double speed;
  } cases[] = {{3, 1.003}, {10, 1.005}, {15, 1.005}, {-10, 0.995}, {-3, 0.997}, {0, 1.0}};
  for (const auto& c : cases) {
    reader.reset();
    read(48000);
    const double start = reader.position;
    read(start + c.errorMs * kRate / 1000);
    EXPECT_NEAR(reader.position - start, kFrames * c.speed, 1e-6) << c.errorMs;
    EXPECT_EQ(reader.crossfadeLeft, 0);
  }
}

TEST_F(ReaderTest, JumpsOnLargeErrorsWithACrossfadeWhenPlayingFully) {
  read(48000);
  const double start = reader.position;
  const double target = start + 30 * kRate / 1000;
  const auto out = read(target);
  EXPECT_DOUBLE_EQ(reader.position, target + kFrames);
  // The first frame is still all old stream, the 64th all new.
  EXPECT_NEAR(out[0], start / 1e6, 1e-6);
  EXPECT_NEAR(out[2 * 64], (target + 64) / 1e6, 1e-6);
}

TEST_F(ReaderTest, JumpsWithAFadeInWhileStillFadingIn) {
  read(48000, 16);  // only 16 of the 64 fade-in frames played
  const double target = reader.position + 30 * kRate / 1000;
  const auto out = read(target);
  EXPECT_DOUBLE_EQ(reader.position, target + kFrames);
  EXPECT_NEAR(out[1], 0.5f / 64, 1e-6);
}

TEST_F(ReaderTest, SettleAllowsAJumpForSmallErrors) {
  read(48000);
  const double start = reader.position;
  reader.settle = true;
  read(start + 5);
  EXPECT_DOUBLE_EQ(reader.position, start + 5 + kFrames);
  EXPECT_FALSE(reader.settle);
}

TEST_F(ReaderTest, FollowsADeviceAtAnotherRate) {
  read(48000, 441, 44100);
  EXPECT_NEAR(reader.position, 48000 + 441 * kRate / 44100, 1e-6);
}

TEST_F(ReaderTest, FadesOutWhenDataStopsAndBackInWhenItReturns) {
  // The bus ends at 200000; the reader's target runs on in real time past it.
  double target = 200000 - 2000;
  std::vector<float> right;
  for (int call = 0; call < 20; ++call, target += kFrames) {
    const auto out = read(target);
    for (int k = 0; k < kFrames; ++k) right.push_back(out[2 * k + 1]);
  }
  // After the first fade-in, somewhere the data ran out: from there it is silent within 64 frames.
  size_t firstQuiet = right.size();
  for (size_t k = 64; k < right.size(); ++k) {
    if (right[k] < 0.5f - 1e-6f) {
      firstQuiet = k;
      break;
    }
  }
  ASSERT_LT(firstQuiet + 64, right.size());
  EXPECT_EQ(right[firstQuiet + 64], 0.0f);
  EXPECT_EQ(right.back(), 0.0f);

  fill(260000);
  right.clear();
  for (int call = 0; call < 4; ++call, target += kFrames) {
    const auto out = read(target);
    for (int k = 0; k < kFrames; ++k) right.push_back(out[2 * k + 1]);
  }
  size_t firstSound = 0;
  while (firstSound < right.size() && right[firstSound] == 0.0f) ++firstSound;
  ASSERT_LT(firstSound + 64, right.size());
  EXPECT_NEAR(right[firstSound], 0.5f / 64, 1e-6);
  EXPECT_NEAR(right[firstSound + 63], 0.5f, 1e-6);
}

TEST_F(ReaderTest, StarvesMoreThanASecondBehindAndNeverWithoutATimeline) {
  read(48000);
  read(200000 + kRate * 1.1);
  EXPECT_TRUE(reader.starved);
  EXPECT_EQ(reader.position, -1);

  Reader fresh;
  Timeline none;
  std::vector<float> out(kFrames * 2, 0.0f);
  fresh.read(bus, none, 1e6, kRate, out.data(), kFrames, 2, 0, -1, -1, 0);
  EXPECT_EQ(fresh.position, -1);
  for (float x : out) EXPECT_EQ(x, 0.0f);
}

TEST_F(ReaderTest, LimitKeepsItBehindAFrame) {
  std::vector<float> out(kFrames * 2, 0.0f);
  reader.read(bus, timeline, 1e6, kRate, out.data(), kFrames, 2, 0, 30000, -1, 0);
  // The target (48000) lies beyond the limit: it plays the latest it may, and reports the lag.
  EXPECT_LT(reader.position, 30000);
  EXPECT_NEAR(reader.lag.load(), (48000 - (30000 - kFrames * 1.005 - 2)) / 48.0, 1e-6);
}

}  // namespace
}  // namespace solvane
