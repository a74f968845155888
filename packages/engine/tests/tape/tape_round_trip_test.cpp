// The round trip a DJ's transition makes: performed on one engine, cut into a tape by the
// recorder, stored as the application's arrays, and replayed live on another engine that holds
// the same tracks on other decks. Both engines render ahead on virtual devices with the same
// timing, so from the anchor on their main outputs can be compared sample by sample.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/controls.h"
#include "core/published_tape.h"
#include "jni/tape_api.h"
#include "tape/tape_info.h"
#include "tape/tape_recorder.h"
#include "tape/tape_script.h"
#include "virtual_fixture.h"

namespace solvane::testing {
namespace {

constexpr int kStepEvery = 140;  // callbacks between recorder steps: about 300 ms

// A tape through the arrays the application stores, and back.
std::unique_ptr<Tape> throughArrays(const Tape& tape) {
  TapeInfo info;
  solvane_tape_get_info(&tape, &info);
  double header[kInfoValues];
  infoToValues(info, header);
  auto array = [&](int64_t (*fill)(const Tape*, double*, int64_t)) {
    std::vector<double> values(static_cast<size_t>(fill(&tape, nullptr, 0)));
    fill(&tape, values.data(), static_cast<int64_t>(values.size()));
    return values;
  };
  const std::vector<double> start = array(solvane_tape_start), ops = array(solvane_tape_ops),
                            loads = array(solvane_tape_loads);
  const TapeInfo read = infoFromValues(header);
  return std::unique_ptr<Tape>(solvane_tape_create_loads(&read, start.data(), static_cast<int64_t>(start.size()),
                                                         ops.data(), static_cast<int64_t>(ops.size()),
                                                         loads.data(), static_cast<int64_t>(loads.size())));
}

// One engine on a virtual device with a recorder stepped every few hundred milliseconds. Decks
// `from` and `to` hold the two tracks; `from` starts playing alone at the same callback in
// every run, so that the engines' frames line up.
class Desk : public VirtualEngine {
 public:
  Desk(int from, int to) : from_(from), to_(to) {
    EXPECT_TRUE(configure({1, 1, 2, 1, 0, 0, 0}));
    engine.load(from, sine(440, 0.25f, 48000 * 40));
    engine.load(to, sine(587, 0.25f, 48000 * 40));
    engine.setMix(kFader, to, 0);
    call(3);
    engine.command(from, 1, 0, 1, 0);
  }
  void TestBody() override {}
  using VirtualEngine::device;
  using VirtualEngine::engine;

  // Plays `callbacks` device callbacks, stepping the recorder, with `act` called before each.
  template <class Act>
  void play(int callbacks, Act act) {
    for (int i = 0; i < callbacks; ++i, ++calls_) {
      act(calls_);
      call();
      if (calls_ % kStepEvery == 0) recorder.step(false);
    }
  }

  // The transition the DJ performs: deck `to` started and faded in while the other's low band
  // goes down, then the other faded out; each move a block apart from the next.
  void perform() {
    play(3000, [&](int i) {
      if (i == 2800) engine.command(to_, 1, 0, 1, 0);
      if (i >= 2800 && i < 3000 && i % 20 == 0) engine.setMix(kFader, to_, 0.08f * static_cast<float>((i - 2780) / 20));
    });
    play(1800, [&](int i) {
      if (i == 3100) engine.setMix(kLow, from_, -0.6f);
      if (i == 3150) engine.setMix(kFilter, to_, 0.2f);
      if (i >= 3200 && i < 3400 && i % 20 == 0) engine.setMix(kFader, from_, 0.8f - 0.08f * static_cast<float>((i - 3180) / 20));
      if (i == 3400) engine.command(from_, 1, 0, 0, 0);
    });
  }

  int from_;
  int to_;
  int calls_ = 0;
  TapeRecorder recorder{engine};
};

TEST(TapeRoundTrip, AReplayedTransitionSoundsAsTheOriginalFromTheAnchorOn) {
  Desk original(0, 1);
  original.perform();
  Tape recorded;
  ASSERT_TRUE(original.recorder.take(recorded)) << "the transition was cut into a tape";
  EXPECT_EQ(recorded.fromDeck, 0);
  EXPECT_EQ(recorded.toDeck, 1);
  const std::unique_ptr<Tape> stored = throughArrays(recorded);
  ASSERT_NE(stored, nullptr);

  // The same tracks on decks 2 and 3 (also on the left and right sides); deck 2 starts where
  // deck 0 did and the tape takes over the rest.
  Desk replay(2, 3);
  auto script = liveTape(*stored, 2, 3, replay.engine.heardInputs().side[2]);
  ASSERT_NE(script, nullptr);
  EXPECT_FALSE(script->mirror);
  const int id = replay.engine.playTape(std::move(script));
  ASSERT_GT(id, 0);
  replay.play(4800, [](int) {});
  int64_t elapsed = 0;
  EXPECT_EQ(replay.engine.tapeStatus(static_cast<unsigned>(id), elapsed), PublishedTape::kPast);

  // From the anchor (the start keyframe, heard a device latency later) to the tape's end.
  const std::vector<float>& heard = original.device.captured(1);
  const std::vector<float>& again = replay.device.captured(1);
  ASSERT_EQ(heard.size(), again.size());
  const auto first = static_cast<size_t>(recorded.startFrame);
  const auto last = static_cast<size_t>(recorded.startFrame + recorded.length);
  ASSERT_LE(last * 2, heard.size());
  double worst = 0;
  size_t differing = 0;
  double energy = 0;
  for (size_t f = first; f < last; ++f) {
    for (int c = 0; c < 2; ++c) {
      const double d = std::fabs(static_cast<double>(heard[2 * f + c]) - again[2 * f + c]);
      worst = std::max(worst, d);
      differing += d > 0;
      energy += static_cast<double>(heard[2 * f + c]) * heard[2 * f + c];
    }
  }
  std::printf("round trip over %zu frames: %zu samples differ, worst by %.3g\n", last - first, differing, worst);
  EXPECT_GT(energy, 0) << "the transition was heard";
  EXPECT_EQ(differing, 0u);
  // The whole transition lies in what was compared.
  EXPECT_GT(recorded.mixStart, 0);
  EXPECT_LT(recorded.mixEnd, recorded.length);

  // The replay's own recording holds the replayed moves, re-logged on the decks they moved.
  Tape relogged;
  ASSERT_TRUE(replay.recorder.take(relogged)) << "the replayed transition was cut into a tape too";
  EXPECT_EQ(relogged.fromDeck, 2);
  EXPECT_EQ(relogged.toDeck, 3);
  auto faderMoves = [](const Tape& tape, int deck) {
    std::vector<float> values;
    for (const Logged& op : tape.ops) {
      if (op.type == LogType::kControl && op.target == controlIndex(kFader, deck)) values.push_back(op.value);
    }
    return values;
  };
  EXPECT_EQ(faderMoves(relogged, 3), faderMoves(recorded, 1));
  EXPECT_EQ(faderMoves(relogged, 2), faderMoves(recorded, 0));
  EXPECT_FALSE(faderMoves(recorded, 1).empty());
  long long replayClocks = 0;
  for (const Logged& op : relogged.ops) replayClocks += op.type == LogType::kReplayClock;
  EXPECT_GT(replayClocks, 0);
}

}  // namespace
}  // namespace solvane::testing
