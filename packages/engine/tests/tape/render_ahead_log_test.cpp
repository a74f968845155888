// The control log under the render-ahead stage: a rewind shows as a clock record at a frame
// before keyframes already written, and the keyframes rendered again follow it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/controls.h"
#include "virtual_fixture.h"

namespace solvane::testing {
namespace {

using RenderAheadLog = VirtualEngine;

TEST_F(RenderAheadLog, ARewindLogsAClockBeforeKeyframesAlreadyTaken) {
  engine.logTo(true);
  ASSERT_TRUE(configure({1, 1, 2, 1, 0, 0, 0}));
  play(0, sine(440, 0.5f));
  fillAhead();
  fillAhead();  // past the first keyframes

  struct Seen {
    int64_t sequence;  // log records before it
    Logged record;
  };
  std::vector<Seen> clocks;
  std::vector<Keyframe> keys;
  int64_t taken = 0;
  auto drain = [&] {
    Logged r;
    bool lost = false;
    while (engine.takeLogged(r, lost)) {
      if (r.type == LogType::kClock) clocks.push_back({taken, r});
      ++taken;
    }
    auto k = std::make_unique<Keyframe>();
    while (engine.takeKeyframe(*k, lost)) keys.push_back(*k);
    EXPECT_FALSE(lost);
  };
  drain();
  ASSERT_FALSE(keys.empty());
  const int64_t lastKey = keys.back().frame;
  ASSERT_GT(lastKey, outputs.liveFrame()) << "rendered ahead of what is heard";
  const size_t keysBefore = keys.size();

  engine.setMix(kFader, 0, 0.3f);
  call();
  drain();
  ASSERT_FALSE(clocks.empty());
  const Seen& rewind = clocks.back();
  EXPECT_LT(rewind.record.frame, lastKey);
  EXPECT_EQ(rewind.record.frame % 240, 0);
  EXPECT_GE(rewind.record.frame, outputs.liveFrame() - 240);
  // Keyframes are rendered again after the clock: past it in the log, some at the same frames.
  call(2);
  fillAhead();
  drain();
  ASSERT_GT(keys.size(), keysBefore);
  for (size_t i = keysBefore; i < keys.size(); ++i) {
    EXPECT_GT(keys[i].frame, rewind.record.frame);
    EXPECT_GT(keys[i].logCount, rewind.sequence);
    EXPECT_EQ(keys[i].frame % ControlLog::kKeyframeFrames, 0);
  }
  EXPECT_LE(keys[keysBefore].frame, lastKey) << "the keyframes after the rewind point come again";
}

}  // namespace
}  // namespace solvane::testing
