// Live tape replay with the engine rendering ahead on a virtual device: the test is the device
// and the application. A hand-made tape replays on the live decks from the moment the "from"
// deck crosses the tape's anchor.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "core/command.h"
#include "core/controls.h"
#include "core/published_tape.h"
#include "hand_tape.h"
#include "tape/tape_script.h"
#include "virtual_fixture.h"

namespace solvane::testing {
namespace {

constexpr double kAnchor = 48000;  // where the tape's "from" deck was at its first frame
constexpr int64_t kLength = 96000;

int fader(int deck) { return controlIndex(kFader, deck); }
int high(int deck) { return controlIndex(kHigh, deck); }
Logged control(int64_t frame, int id, float value) { return tapeControl(frame, id, value); }
Logged command(int64_t frame, int deck, CommandCode code, float value) { return tapeCommand(frame, deck, code, value); }

TEST(LiveTape, RefusesWhatItCannotReplay) {
  const Tape good = handTape({control(4800, fader(1), 0.5f)});
  Tape sameDecks = good;
  sameDecks.toDeck = 0;
  Tape shortStart = good;
  shortStart.start.pop_back();
  Tape lateClock = handTape({{240, LogType::kClock, 0, 0, 0, 0, 10}});
  lateClock.clock = std::numeric_limits<int64_t>::max() - 5;
  struct Case {
    const char* what;
    const Tape& tape;
    int from, to;
  };
  const Case cases[] = {
      {"live decks alike", good, 2, 2},   {"a live deck past 3", good, 0, 4},
      {"a live deck below 0", good, -1, 1}, {"the tape's decks alike", sameDecks, 0, 1},
      {"a start that does not read", shortStart, 0, 1}, {"times beyond the clock", lateClock, 0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(liveTape(c.tape, c.from, c.to, -1), nullptr) << c.what;
}

TEST(LiveTape, MapsTheDecksAndMakesTimesAbsolute) {
  Tape tape = handTape({{240, LogType::kClock, 0, 0, 0, 0, 100}, {240, LogType::kCommand, 1, 1, 0, 1, -20},
                        {480, LogType::kCommand, 1, 1, 0, 0, 0}, {720, LogType::kReplayClock, 0, 0, 0, 0, 300}});
  const auto script = liveTape(tape, 3, 2, -1);
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->ops[0].arg, tape.clock + 100);
  EXPECT_EQ(script->ops[1].arg, tape.clock - 20);
  EXPECT_EQ(script->ops[2].arg, 0) << "no press time stays none";
  EXPECT_EQ(script->ops[3].arg, tape.clock + 300);
  EXPECT_EQ(script->deckMap[0], 3);
  EXPECT_EQ(script->deckMap[1], 2);
  EXPECT_EQ(script->deckMap[2], -1);
  EXPECT_EQ(script->anchorDeck, 3);
  EXPECT_EQ(script->anchorPos, kAnchor);
  EXPECT_EQ(script->length, kLength);
  EXPECT_TRUE(script->live);

  // The tape's "from" deck sat left (side -1): a live "from" deck on the right mirrors it; one
  // with no side does not. With the tape's "from" deck off the crossfader, its "to" deck's side
  // decides, negated.
  struct Side {
    float tapeFrom, tapeTo, live;
    bool mirror;
  };
  for (const Side& c : {Side{-1, 1, 1, true}, Side{-1, 1, -1, false}, Side{-1, 1, 0, false}, Side{0, 1, 1, true},
                        Side{0, -1, 1, false}, Side{0, 0, 1, false}}) {
    State start;
    start.inputs.side[0] = c.tapeFrom;
    start.inputs.side[1] = c.tapeTo;
    tape.start = tapeStart(start);
    const auto mirrored = liveTape(tape, 0, 1, c.live);
    ASSERT_NE(mirrored, nullptr);
    EXPECT_EQ(mirrored->mirror, c.mirror) << c.tapeFrom << " " << c.tapeTo << " " << c.live;
  }
}

class Replay : public VirtualEngine {
 protected:
  void SetUp() override {
    ASSERT_TRUE(configure({1, 1, 2, 1, 0, 0, 0}));
    engine.load(0, sine(440, 0.3f));
    engine.load(1, sine(660, 0.3f));
    call(3);
  }

  int playTape(const Tape& tape, int from = 0, int to = 1) {
    auto script = liveTape(tape, from, to, engine.heardInputs().side[from]);
    return script != nullptr ? engine.playTape(std::move(script)) : 0;
  }

  int status(int id) {
    int64_t elapsed = 0;
    return engine.tapeStatus(static_cast<unsigned>(id), elapsed);
  }
  // Plays until what is heard reaches `frame` of the engine's clock.
  void hearUntil(int64_t frame) {
    for (int i = 0; i < 200000 && outputs.liveFrame() < frame; ++i) call();
    ASSERT_GE(outputs.liveFrame(), frame);
  }
  float heard(int id) { return controlGet(engine.heardInputs(), id); }
  const State& state() { return mixerOf(engine).state(); }
};


TEST_F(Replay, OperationsLandOnTheirFramesFromTheAnchorOn) {
  engine.logTo(true);
  const Tape tape = handTape({
      control(4800, fader(1), 0.7f),
      control(4800, high(1), 0.2f),
      command(9600, 1, CommandCode::kPlay, 1),
      control(14400, fader(1), 0.9f),
  });
  const int id = playTape(tape);
  ASSERT_GT(id, 0);
  EXPECT_EQ(status(id), PublishedTape::kWaiting);
  call(3);
  EXPECT_EQ(status(id), PublishedTape::kWaiting) << "deck 0 has not moved";
  const int64_t t0 = outputs.liveFrame();
  engine.command(0, 1, 0, 1, 0);

  std::vector<Logged> log;
  auto drain = [&] {
    Logged r;
    bool lost = false;
    while (engine.takeLogged(r, lost)) log.push_back(r);
    auto k = std::make_unique<Keyframe>();
    while (engine.takeKeyframe(*k, lost)) {
    }
    ASSERT_FALSE(lost);
  };
  hearUntil(t0 + 48000 + 4800 + 2400);
  drain();
  int64_t played = -1;
  for (const Logged& r : log) {
    if (r.type == LogType::kCommand && r.target == 0 && r.code == 1) played = r.frame;
  }
  ASSERT_GE(played, 0);
  EXPECT_EQ(status(id), PublishedTape::kPlaying);
  EXPECT_FLOAT_EQ(heard(fader(1)), 0.7f);
  EXPECT_FLOAT_EQ(heard(high(1)), 0.2f);
  EXPECT_FALSE(engine.status(1).running);

  hearUntil(played + static_cast<int64_t>(kAnchor) + kLength + 480);
  drain();
  EXPECT_EQ(status(id), PublishedTape::kPast);
  EXPECT_FLOAT_EQ(heard(fader(1)), 0.9f);
  EXPECT_TRUE(engine.status(1).running);
  // Deck 1 started where the tape had it, and has played since its play command.
  const double expected = (96000.0 + (kLength - 9600) + 480) / 48.0;
  EXPECT_NEAR(engine.status(1).position, expected, 400 / 48.0);

  // Each operation re-logged at the anchor's frame plus its own, after a replay clock.
  const int64_t start = played + static_cast<int64_t>(kAnchor);
  for (const Logged& op : tape.ops) {
    auto same = [&](const Logged& r) {
      return r.type == op.type && r.target == op.target && r.value == op.value && r.code == op.code;
    };
    auto it = std::find_if(log.rbegin(), log.rend(), same);
    ASSERT_NE(it, log.rend()) << op.frame;
    EXPECT_EQ(it->frame, start + op.frame) << op.frame;
    auto clock = std::find_if(it, log.rend(), [](const Logged& r) { return r.type != LogType::kControl && r.type != LogType::kCommand; });
    ASSERT_NE(clock, log.rend());
    EXPECT_EQ(clock->type, LogType::kReplayClock);
    EXPECT_EQ(clock->frame, it->frame);
  }
}

// The anchor starts a replay only when the deck plays forward over it; the replay then waits.
TEST_F(Replay, OnlyAForwardPassOverTheAnchorStartsIt) {
  struct Case {
    const char* what;
    double before;      // where deck 0 is when the tape is handed over, ms
    double seekTo;      // then a seek, ms, or -1
    bool play;
    bool starts;
  };
  const Case cases[] = {
      {"plays over it", 500, -1, true, true},
      {"already past it", 1500, -1, true, false},
      {"seeks over it by more than 24000 frames", 500, 1800, false, false},
      {"seeks back over it", 1500, 200, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine.command(0, static_cast<int>(CommandCode::kSeek), 0, static_cast<float>(c.before), 0);
    call(3);
    const int id = playTape(handTape({control(4800, fader(1), 0.5f)}));
    call(3);
    if (c.seekTo >= 0) engine.command(0, static_cast<int>(CommandCode::kSeek), 0, static_cast<float>(c.seekTo), 0);
    if (c.play) engine.command(0, 1, 0, 1, 0);
    hearUntil(outputs.liveFrame() + 48000 * 2);
    EXPECT_EQ(status(id), c.starts ? PublishedTape::kPlaying : PublishedTape::kWaiting);
    engine.command(0, 1, 0, 0, 0);
    EXPECT_EQ(engine.playTape(nullptr), 0);
    call(3);
  }
}

TEST_F(Replay, TheUserTakesOneControlWhileTheRestReplays) {
  std::vector<Logged> ops;
  for (int i = 1; i <= 8; ++i) {
    ops.push_back(control(i * 9600, fader(1), 0.1f * static_cast<float>(i)));
    ops.push_back(control(i * 9600, high(1), -0.1f * static_cast<float>(i)));
  }
  const int id = playTape(handTape(ops));
  const int64_t t0 = outputs.liveFrame();
  engine.command(0, 1, 0, 1, 0);
  hearUntil(t0 + 48000 + 3 * 9600 + 480);
  ASSERT_EQ(status(id), PublishedTape::kPlaying);
  EXPECT_FALSE(engine.tapeTaken(fader(1)));
  engine.setMix(kFader, 1, 0.05f);
  hearUntil(t0 + 48000 + 8 * 9600 + 480);
  EXPECT_TRUE(engine.tapeTaken(fader(1)));
  EXPECT_FALSE(engine.tapeTaken(high(1)));
  EXPECT_FLOAT_EQ(heard(fader(1)), 0.05f) << "the tape left the fader alone";
  EXPECT_FLOAT_EQ(heard(high(1)), -0.8f) << "the other controls went on";
}

TEST_F(Replay, ATapeLoadHandsTheDeckBack) {
  const Logged load{9600, LogType::kLoad, 1, 0, 0, 0, 0};
  const int id = playTape(handTape({control(4800, fader(1), 0.5f), load, control(14400, fader(1), 0.9f),
                                    command(14400, 1, CommandCode::kPlay, 1), control(14400, high(0), 0.3f)}));
  const int64_t t0 = outputs.liveFrame();
  engine.command(0, 1, 0, 1, 0);
  hearUntil(t0 + 48000 + 14400 + 2400);
  ASSERT_EQ(status(id), PublishedTape::kPlaying);
  EXPECT_FLOAT_EQ(heard(fader(1)), 0.5f);
  EXPECT_FALSE(engine.status(1).running) << "no command reaches a blocked deck";
  EXPECT_FLOAT_EQ(heard(high(0)), 0.3f) << "the other deck is still replayed";
  EXPECT_EQ(state().blockedDecks, 2);
}

TEST_F(Replay, CrossfaderMovesAreMirroredWhenTheLiveDecksSitOnTheOtherSides) {
  // Live "from" deck 1 sits right; the tape's "from" deck 0 sat left.
  engine.command(1, static_cast<int>(CommandCode::kSeek), 0, static_cast<float>(kAnchor / 48 - 500), 0);
  const int crossfader = controlIndex(kCrossfader, 0);
  const int id = playTape(handTape({control(4800, crossfader, 0.6f)}), 1, 0);
  engine.command(1, 1, 0, 1, 0);
  hearUntil(outputs.liveFrame() + 24000 + 4800 + 2400);
  ASSERT_EQ(status(id), PublishedTape::kPlaying);
  EXPECT_FLOAT_EQ(heard(crossfader), -0.6f);
  EXPECT_FLOAT_EQ(heard(fader(1)), 0.8f) << "the live from deck keeps its own controls' values";
  EXPECT_FLOAT_EQ(heard(fader(0)), 0.0f) << "the live to deck took the tape's to deck's";
}

TEST_F(Replay, AStopMakesTheOldIdUnknownOnceTakenOver) {
  const int id = playTape(handTape({control(4800, fader(1), 0.5f)}));
  call(3);
  EXPECT_EQ(status(id), PublishedTape::kWaiting);
  EXPECT_EQ(engine.playTape(nullptr), 0);
  hearUntil(outputs.liveFrame() + 4800);
  EXPECT_EQ(status(id), 0);
  EXPECT_EQ(status(0), 0);
  // A second tape replaces a first one never taken over: only the second plays.
  const int first = playTape(handTape({control(4800, fader(1), 0.3f)}));
  const int second = playTape(handTape({control(4800, fader(1), 0.6f)}));
  EXPECT_EQ(status(first), 0);
  engine.command(0, 1, 0, 1, 0);
  hearUntil(outputs.liveFrame() + 48000 + 9600);
  EXPECT_EQ(status(second), PublishedTape::kPlaying);
  EXPECT_FLOAT_EQ(heard(fader(1)), 0.6f);
}

// What the main output played while a tape replays; a control nobody hears moved now and
// then, or not, makes the render stage rewind, or not.
class ReplayRun : public Replay {
 public:
  void TestBody() override {}
  std::vector<float> played(bool rewind) {
    SetUp();
    std::vector<Logged> ops;
    for (int i = 1; i <= 12; ++i) {
      ops.push_back(control(i * 4321, fader(1), 0.07f * static_cast<float>(i)));
      if (i == 3) ops.push_back(command(i * 4321, 1, CommandCode::kPlay, 1));
    }
    playTape(handTape(ops));
    engine.command(0, 1, 0, 1, 0);
    for (int i = 0; i < 1000; ++i) {
      call();
      // Deck 3 holds nothing: its fader changes no sound, but the stage rewinds for it.
      if (rewind && i % 97 == 0) engine.setMix(kFader, 3, static_cast<float>(i % 2));
    }
    return device.captured(1);
  }
};

TEST(ReplayRewinds, ARewoundReplayRunsTheSameOperationsAgain) {
  const std::vector<float> plain = ReplayRun().played(false);
  const std::vector<float> rewound = ReplayRun().played(true);
  ASSERT_EQ(plain.size(), rewound.size());
  size_t differing = 0;
  for (size_t i = 0; i < plain.size(); ++i) differing += plain[i] != rewound[i];
  EXPECT_EQ(differing, 0u);
}

}  // namespace
}  // namespace solvane::testing
