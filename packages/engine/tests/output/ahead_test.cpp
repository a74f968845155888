// The render-ahead stage under a virtual device: rewinds, generations, snapshots, levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/controls.h"
#include "virtual_fixture.h"

namespace solvane::testing {
namespace {

class AheadTest : public VirtualEngine {
 protected:
  void SetUp() override {
    ASSERT_TRUE(configure({1, 1, 2, 1, 0, 0, 0}));  // endpoint 1, stereo, main on 0-1
    play(0, sine(440, 0.5f));
    fillAhead();
  }

  // The left channel the endpoint played at bus frame f (the output has played from frame 0).
  float heardLeft(long long f) { return device.captured(1)[static_cast<size_t>(2 * f)]; }
};

TEST_F(AheadTest, ChangeIsHeardFromTheNextBlockBoundary) {
  const long long present = outputs.liveFrame();
  const long long boundary = (present + 239) / 240 * 240;
  std::vector<float> before;
  for (long long f = present; f < boundary + 2400; ++f) before.push_back(busLeft(f));
  const unsigned generation = ahead().generation();
  const long long written = outputs.bus(0).written();
  ASSERT_EQ(ahead().takeRewound(), -1);

  engine.setMix(1, 0, 0);  // deck 1's fader down
  call();
  EXPECT_EQ(ahead().generation(), generation + 1);
  EXPECT_LT(outputs.bus(0).written(), written);
  EXPECT_LT(outputs.bus(1).written(), written);
  EXPECT_EQ(ahead().takeRewound(), boundary / 240);
  EXPECT_EQ(ahead().takeRewound(), -1);

  call(30);
  ASSERT_GT(outputs.liveFrame(), boundary + 2400);
  for (long long f = present; f < boundary; ++f) ASSERT_EQ(heardLeft(f), before[static_cast<size_t>(f - present)]) << f;
  bool changedInFirstBlock = false;
  for (long long f = boundary; f < boundary + 240; ++f) {
    changedInFirstBlock = changedInFirstBlock || heardLeft(f) != before[static_cast<size_t>(f - present)];
  }
  EXPECT_TRUE(changedInFirstBlock);
  // The fader is down: the end of what was rendered before is now silent.
  EXPECT_NE(before.back(), 0.0f);
  EXPECT_EQ(heardLeft(boundary + 2399), 0.0f);
}

// What is rendered again after a rewind is what was rendered before, also for a deck whose
// time-stretch stream is running across the rewind point.
TEST_F(AheadTest, RenderingAgainAfterARewindRepeatsTheStretchedDeck) {
  engine.setMix(kTempo, 0, 0.08f);
  call(30);
  fillAhead();
  ASSERT_TRUE(mixerOf(engine).state().voices[0].streamOn);
  const long long present = outputs.liveFrame();
  std::vector<float> before;
  for (long long f = present; f < present + 48000; ++f) before.push_back(busLeft(f));
  engine.setMix(kFader, 2, 0.5f);  // an empty deck: the mix stays as it was
  call();
  ASSERT_GE(ahead().takeRewound(), 0);
  fillAhead();
  for (long long f = present; f < present + 48000; ++f) {
    ASSERT_EQ(busLeft(f), before[static_cast<size_t>(f - present)]) << f - present;
  }
}

TEST_F(AheadTest, TwoChangesInOneCallbackRewindOnce) {
  const unsigned generation = ahead().generation();
  engine.setMix(2, 0, -1);
  engine.setMix(4, 0, 0.5f);
  call();
  EXPECT_EQ(ahead().generation(), generation + 1);
  EXPECT_GE(ahead().takeRewound(), 0);
  EXPECT_EQ(ahead().takeRewound(), -1);
}

TEST_F(AheadTest, RendersNothingExtraWithin4800FramesOfAChange) {
  engine.setMix(3, 0, 0.2f);
  const long long changedAt = outputs.liveFrame();
  bool extraAfterQuiet = false;
  for (int i = 0; i < 100; ++i) {
    const long long present = outputs.liveFrame();
    call();
    const long long needed = (present + kCallback + 239) / 240 * 240;
    if (present - changedAt < Ahead::kQuietFrames) {
      ASSERT_EQ(ahead().rendered(), needed) << present - changedAt;
    } else {
      extraAfterQuiet = extraAfterQuiet || ahead().rendered() > needed;
    }
  }
  EXPECT_TRUE(extraAfterQuiet);
}

TEST_F(AheadTest, ReadBlockGivesTheGenerationUntilTheBlockIsRewound) {
  const long long block = outputs.liveFrame() / 240 + 20;
  short samples[480];
  unsigned generation = 0;
  ASSERT_TRUE(ahead().readBlock(outputs.bus(0), block, samples, generation));
  EXPECT_EQ(generation, ahead().generation());
  EXPECT_NE(samples[0] | samples[100] | samples[200], 0);
  EXPECT_FALSE(ahead().readBlock(outputs.bus(0), ahead().rendered() / 240, samples, generation));
  EXPECT_FALSE(ahead().readBlock(outputs.bus(0), -1, samples, generation));

  engine.setMix(1, 0, 0.3f);
  call();
  // Re-rendered only up to what this callback needed: the block is gone until rendered again.
  EXPECT_FALSE(ahead().readBlock(outputs.bus(0), block, samples, generation));
  call(200);
  ASSERT_TRUE(ahead().readBlock(outputs.bus(0), block, samples, generation));
  EXPECT_EQ(generation, ahead().generation());
}

// Snapshots name tracks without holding references. A track replaced on a deck is retired at
// the boundary the stage rewinds to, and freed by the next collect; every snapshot restored or
// published afterwards was taken after that boundary. Under AddressSanitizer, a snapshot still
// naming the freed track would show as a use after free here.
TEST_F(AheadTest, AReplacedTrackIsFreedWhileSnapshotsRenderOn) {
  // A track only the engine holds once it is loaded.
  Track* replaced = Track::create(48000 * 10, 48000, 120, 0);
  const std::vector<int16_t> pcm(48000 * 10 * 2, 9000);
  replaced->append(pcm.data(), 48000 * 10);
  replaced->finish();
  play(1, replaced);
  replaced->release();
  call(30);
  fillAhead();
  play(1, sine(550, 0.5f));
  call();
  ASSERT_EQ(replaced->references(), 1) << "retired, not yet collected";
  engine.collect();  // freed
  for (int action = 0; action < 6; ++action) {
    engine.setMix(kHigh, 1, action % 2 == 0 ? -0.5f : 0.0f);  // rewinds
    call(40);
    EXPECT_TRUE(engine.status(1).running);
  }
  fillAhead();
}

TEST_F(AheadTest, LevelsOfWhatIsHeard) {
  unsigned char levels[6] = {};
  long long frame = 0;
  double time = 0;
  double rate = 0;
  ASSERT_TRUE(outputs.timeline().get(frame, time, rate));
  ASSERT_TRUE(outputs.levels(time, levels));
  EXPECT_GT(levels[0], 150);  // deck 1 plays a sine at half scale
  EXPECT_EQ(levels[1], 0);
  EXPECT_GT(levels[4], 100);
  EXPECT_GT(levels[5], 100);
  EXPECT_FALSE(outputs.levels(time - 1e9, levels));
}

}  // namespace
}  // namespace solvane::testing

namespace solvane::testing {
namespace {

using StreamingTest = VirtualEngine;

TEST_F(StreamingTest, WithoutStreamingOnlyWhatIsPlayedIsRendered) {
  ASSERT_TRUE(configure({1, 1, 2, 1, 0, 0, 0}));
  solvane_outputs_set_streaming(&outputs, 0);
  call(200);
  EXPECT_EQ(ahead().rendered(), (outputs.liveFrame() + 239) / 240 * 240);
  solvane_outputs_set_streaming(&outputs, 1);
  call(10);
  EXPECT_GT(ahead().rendered(), outputs.liveFrame() + 4 * kCallback);
}

// After rewinds, a frame or block of the buses is readable only while its slot holds what was
// rendered for it: never the discarded future, nor a slot a later lap of the ring took. Every
// action re-renders the same audio, so what the master played is what each frame must hold.
using AheadRewinds = VirtualEngine;

TEST_F(AheadRewinds, ReadableFramesAndBlocksAreTheirOwn) {
  ASSERT_TRUE(configure({1, 1, 2, 1, 0, 0, 0}));
  play(0, ramp());
  const std::vector<float>& played = device.captured(1);
  short block[2 * kBlockFrames];
  for (int action = 0; action < 8; ++action) {
    // Two seconds ahead, then an action; the ring laps in the course of the test.
    call(1500);
    fillAhead();
    engine.setMix(kFader, 2, action % 2 == 0 ? 0.5f : 0.8f);  // an empty deck: the mix stays
    call();
    const long long live = outputs.liveFrame();
    int readable = 0;
    for (long long f = std::max(0LL, live - kBusFrames); f < live; ++f) {
      float left = 0, right = 0;
      if (!outputs.bus(0).frame(f, left, right)) continue;
      ++readable;
      ASSERT_EQ(left, played[static_cast<size_t>(2 * f)]) << "frame " << f << " after action " << action;
    }
    if (live > 48000 * 11) {
      EXPECT_GT(readable, 48000 * 10.5) << "the longest delay stays readable";
    }
    for (long long b = std::max(0LL, live / kBlockFrames - kBusBlocks); b < live / kBlockFrames; ++b) {
      unsigned generation = 0;
      if (!ahead().readBlock(outputs.bus(0), b, block, generation)) continue;
      const float heard = played[static_cast<size_t>(2 * (b * kBlockFrames + 17))];
      ASSERT_EQ(block[2 * 17], static_cast<short>(std::nearbyint(heard * 32767))) << "block " << b;
    }
  }
}

}  // namespace
}  // namespace solvane::testing
