// The tape recorder over an engine rendering ahead on the virtual device: the test plays the
// device and the application, moves controls at chosen moments and steps the recorder every
// quarter second of engine time, as the application would.
#include "tape/tape_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "core/controls.h"
#include "tape/heard_decks.h"
#include "tape/start_snapshot.h"
#include "virtual_fixture.h"

namespace solvane::testing {
namespace {

constexpr int64_t kStep = 12000;       // 250 ms
constexpr int64_t kEightBeats = 192000;  // at the fixture tracks' 120 bpm
constexpr int64_t kSolo = 96000;       // four beats, the time the new deck must play alone

// A command or control move the test made, as the log shows it.
struct Move {
  LogType type;
  int32_t target;
  int32_t code;
  int32_t param;
  float value;
};

bool operator==(const Move& a, const Move& b) {
  return a.type == b.type && a.target == b.target && a.code == b.code && a.param == b.param && a.value == b.value;
}

void PrintTo(const Move& m, std::ostream* os) {
  *os << "{type " << static_cast<int>(m.type) << ", target " << m.target << ", code " << m.code << ", param " << m.param
      << ", value " << m.value << "}";
}

std::vector<Move> movesOf(const Tape& tape) {
  std::vector<Move> moves;
  for (const Logged& op : tape.ops) {
    if (op.type == LogType::kCommand || op.type == LogType::kControl || op.type == LogType::kLoad) {
      moves.push_back({op.type, op.target, op.code, op.param, op.value});
    }
  }
  return moves;
}

int faderId(int deck) { return controlIndex(kFader, deck); }

class TapeRecorderTest : public VirtualEngine {
 protected:
  void SetUp() override {
    ASSERT_TRUE(configure({1, 1, 2, 1, 0, 0, 0}));
    recorder = std::make_unique<TapeRecorder>(engine);
  }

  // Plays the device for `frames` of heard time, stepping the recorder every kStep.
  void run(int64_t frames, bool suppress = false) {
    const int64_t until = engine.heardFrame() + frames;
    while (engine.heardFrame() < until) stepOnce(suppress);
  }

  // One step of the recorder, a quarter second after the last; returns the step's frame.
  int64_t stepOnce(bool suppress = false) {
    const int64_t next = engine.heardFrame() + kStep;
    while (engine.heardFrame() < next) call();
    recorder->step(suppress);
    return engine.heardFrame();
  }

  // Steps until `done` holds after a step; the frame of that step, or -1 after `limit` frames.
  int64_t stepUntil(const std::function<bool()>& done, int64_t limit = 48000 * 30) {
    const int64_t until = engine.heardFrame() + limit;
    while (engine.heardFrame() < until) {
      const int64_t now = stepOnce();
      if (done()) return now;
    }
    return -1;
  }

  // What the listener hears now, told apart from the recorder.
  unsigned heardNow() {
    unsigned loaded = 0;
    const unsigned moving = engine.heardMoving(loaded);
    Inputs in;
    EXPECT_TRUE(engine.heardControls(in));
    return heardDecks(in, moving, loaded);
  }

  void fader(int deck, float value) { engine.setMix(kFader, deck, value); }

  // Deck 0 plays alone, long enough for eight beats of history before the transition.
  void deckZeroAlone(Track* next) {
    play(0, sine(440, 0.3f));
    play(1, next);
    fader(1, 0);
    run(48000 * 6);
    ASSERT_EQ(heardNow(), 1u);
    ASSERT_EQ(recorder->soloDeck, 0);
  }

  struct Transition {
    int64_t fadeIn = -1;  // the step that first heard both decks
    int64_t alone = -1;   // the step that first heard deck 1 alone
    int64_t end = -1;     // the step that cut the tape
  };

  // Deck 1 faded in, a hot cue set on it, deck 0 faded out, deck 1 alone until the tape is cut.
  Transition transition(int from = 0, int to = 1) {
    Transition t;
    fader(to, 0.8f);
    t.fadeIn = stepUntil([&] { return heardNow() == ((1u << from) | (1u << to)); });
    run(48000 * 2);
    engine.command(to, 6, 0, 1000, 0);
    run(48000 * 2);
    fader(from, 0);
    t.alone = stepUntil([&] { return heardNow() == (1u << to); });
    const size_t before = recorder->tapes.size();
    t.end = stepUntil([&] { return recorder->tapes.size() != before || !recorder->capturing; });
    return t;
  }

  std::unique_ptr<TapeRecorder> recorder;
};

TEST_F(TapeRecorderTest, ATransitionFromOneDeckAloneToAnotherBecomesOneTape) {
  deckZeroAlone(sine(330, 0.3f));
  const Transition t = transition();
  ASSERT_GT(t.fadeIn, 0);
  ASSERT_GT(t.alone, t.fadeIn);
  EXPECT_GE(t.end - t.alone, kSolo) << "deck 1 alone for four beats";
  EXPECT_LT(t.end - t.alone, kSolo + 2 * kStep) << "cut at the first step after that";
  ASSERT_EQ(recorder->tapes.size(), 1u);
  EXPECT_FALSE(recorder->capturing);
  EXPECT_EQ(recorder->soloDeck, 1);

  Tape tape;
  ASSERT_TRUE(recorder->take(tape));
  EXPECT_FALSE(recorder->take(tape));
  const int64_t start = (t.fadeIn - kEightBeats) / ControlLog::kKeyframeFrames * ControlLog::kKeyframeFrames;
  EXPECT_EQ(tape.startFrame, start) << "the latest keyframe at or before eight beats before the fade-in";
  EXPECT_EQ(tape.rate, 48000);
  EXPECT_EQ(tape.fromDeck, 0);
  EXPECT_EQ(tape.toDeck, 1);
  EXPECT_EQ(tape.mixStart, t.fadeIn - start);
  EXPECT_EQ(tape.mixEnd, t.alone - start);
  EXPECT_EQ(tape.length, t.end - start);
  EXPECT_EQ(tape.decks, 3);
  EXPECT_EQ(tape.start.size(), kStartValues);
  EXPECT_EQ(tape.trackRate[0], 48000);
  EXPECT_EQ(tape.bpm[1], 120);
  EXPECT_GT(tape.position[0], 0);
  EXPECT_LE(tape.minPosition[0], tape.position[0]);
  EXPECT_GT(tape.maxPosition[0], tape.position[0] + 4000) << "deck 0 played on through the tape";

  const std::vector<Move> made = {
      {LogType::kControl, faderId(1), 0, 0, 0.8f},
      {LogType::kCommand, 1, 6, 0, 1000},
      {LogType::kControl, faderId(0), 0, 0, 0},
  };
  EXPECT_EQ(movesOf(tape), made);
  int64_t last = 0;
  for (const Logged& op : tape.ops) {
    EXPECT_GT(op.frame, 0);
    EXPECT_LE(op.frame, tape.length);
    EXPECT_GE(op.frame, last);
    last = op.frame;
    // Each clock is heard about as long after the first frame as its frame lies after it.
    if (op.type == LogType::kClock) {
      EXPECT_NEAR(static_cast<double>(op.arg), static_cast<double>(op.frame) * 1e6 / 48000, 20000);
    }
  }
  EXPECT_TRUE(tape.loads.empty());
}

TEST_F(TapeRecorderTest, ADeckFadedInAndOutAgainWithinTwoSecondsGivesNoTape) {
  deckZeroAlone(sine(330, 0.3f));
  fader(1, 0.8f);
  ASSERT_GT(stepUntil([&] { return recorder->capturing; }), 0);
  run(24000);
  fader(1, 0);
  const int64_t alone = stepUntil([&] { return heardNow() == 1u; });
  ASSERT_GT(alone, 0);
  run(72000);
  EXPECT_TRUE(recorder->capturing) << "1.5 s of deck 0 alone again is not yet the end";
  run(48000);
  EXPECT_FALSE(recorder->capturing);
  EXPECT_EQ(recorder->soloDeck, 0);
  EXPECT_TRUE(recorder->tapes.empty());
}

TEST_F(TapeRecorderTest, SilenceForAMinuteAbandonsTheCapture) {
  deckZeroAlone(sine(330, 0.3f));
  fader(0, 0);
  const int64_t silent = stepUntil([&] { return recorder->capturing; });
  ASSERT_GT(silent, 0);
  EXPECT_EQ(recorder->silentSince, silent);
  run(2880000 - kStep);
  EXPECT_TRUE(recorder->capturing) << "not yet a minute";
  run(2 * kStep);
  EXPECT_FALSE(recorder->capturing);
  EXPECT_EQ(recorder->soloDeck, -1);
  EXPECT_TRUE(recorder->tapes.empty());
}

TEST_F(TapeRecorderTest, SuppressKeepsTheRecorderIdle) {
  deckZeroAlone(sine(330, 0.3f));
  fader(1, 0.8f);
  run(48000, true);
  EXPECT_FALSE(recorder->capturing);
  EXPECT_EQ(recorder->soloDeck, -1);
}

TEST_F(TapeRecorderTest, AManualRecordingRunsFromTheRequestToTheStop) {
  deckZeroAlone(sine(330, 0.3f));
  recorder->record(true);
  const int64_t requested = stepOnce();
  EXPECT_TRUE(recorder->recording);
  const int64_t start = requested / ControlLog::kKeyframeFrames * ControlLog::kKeyframeFrames;
  EXPECT_EQ(recorder->startAt, start) << "the nearest keyframe at or before the request";
  EXPECT_EQ(recorder->fromDeck, 0);
  fader(1, 0.6f);
  run(48000 * 3);
  fader(0, 0);
  run(48000);
  recorder->record(false);
  const int64_t stopped = stepOnce();
  EXPECT_FALSE(recorder->recording);
  EXPECT_FALSE(recorder->capturing);
  EXPECT_EQ(recorder->soloDeck, 1);
  Tape tape;
  ASSERT_TRUE(recorder->take(tape));
  EXPECT_EQ(tape.startFrame, start);
  EXPECT_EQ(tape.length, stopped - start);
  EXPECT_EQ(tape.fromDeck, 0);
  EXPECT_EQ(tape.toDeck, 1);
  EXPECT_EQ(tape.mixStart, requested - start);
  EXPECT_EQ(tape.mixEnd, tape.length);
  const std::vector<Move> made = {{LogType::kControl, faderId(1), 0, 0, 0.6f}, {LogType::kControl, faderId(0), 0, 0, 0}};
  EXPECT_EQ(movesOf(tape), made);
}

// A recording needs a kept keyframe at or after its request (or just before it). Right after
// the history was lost there is none until the engine renders the next one, and the tape then
// starts after the request.
TEST_F(TapeRecorderTest, AStopBeforeAnyKeyframeAfterTheRequestGivesNoTape) {
  for (const bool rendered : {false, true}) {
    SCOPED_TRACE(rendered ? "a keyframe came" : "no keyframe came");
    recorder = std::make_unique<TapeRecorder>(engine);
    play(0, sine(440, 0.3f));
    play(1, sine(330, 0.3f));
    run(48000);
    call(static_cast<int>(48000 * 6 / kCallback));  // the keyframe ring laps the reader
    recorder->step(false);
    ASSERT_TRUE(recorder->keys.empty());
    recorder->record(true);
    recorder->step(false);
    ASSERT_TRUE(recorder->recording);
    EXPECT_EQ(recorder->startAt, -1);
    if (rendered) run(48000 * 3);  // past the first keyframe rendered after the request
    recorder->record(false);
    recorder->step(false);
    EXPECT_FALSE(recorder->recording);
    Tape tape;
    ASSERT_EQ(recorder->take(tape), rendered);
    if (rendered) {
      // The tape starts at the first keyframe after the request; its marks stay inside it.
      EXPECT_GT(tape.startFrame, recorder->requestedAt);
      EXPECT_EQ(tape.mixStart, 0);
      EXPECT_EQ(tape.mixEnd, tape.length);
    }
  }
}

TEST_F(TapeRecorderTest, ARewindReplacesTheKeyframesRenderedAhead) {
  deckZeroAlone(sine(330, 0.3f));
  const int64_t ahead = recorder->keys.back().frame;
  ASSERT_GT(ahead, engine.heardFrame() + 24000) << "keyframes rendered ahead of what is heard";
  fader(0, 0.5f);
  call();
  recorder->step(false);
  ASSERT_FALSE(recorder->clocks.empty());
  const int64_t rewound = recorder->clocks.back().frame;
  ASSERT_LT(rewound, ahead);
  run(48000);
  // Every kept keyframe after the rewind is one rendered with the new fader.
  int after = 0;
  for (const TapeRecorder::Key& k : recorder->keys) {
    if (k.frame < rewound || k.start.empty()) continue;
    State state;
    ASSERT_TRUE(tapeStart(k.start, state)) << k.frame;
    EXPECT_EQ(state.inputs.deck[0].fader, 0.5f) << k.frame;
    ++after;
  }
  EXPECT_GE(after, 3);
}

TEST_F(TapeRecorderTest, AClockRecordWithdrawsTheReplayedRecordsItRewoundOver) {
  const Logged records[] = {
      {.frame = 24000, .type = LogType::kClock, .arg = 500000},
      {.frame = 24000, .type = LogType::kControl, .target = 3, .value = 0.5f},
      {.frame = 24240, .type = LogType::kReplayClock, .arg = 505000},
      {.frame = 24240, .type = LogType::kControl, .target = 4, .value = 0.25f},
      {.frame = 24480, .type = LogType::kClock, .arg = 510000},
      {.frame = 24480, .type = LogType::kReplayClock, .arg = 510000},
      {.frame = 24480, .type = LogType::kCommand, .target = 1, .code = 1, .value = 1},
      {.frame = 24720, .type = LogType::kControl, .target = 5, .value = 0.75f},
      // The stage rewinds to 24480: what was replayed from there on is rendered again.
      {.frame = 24480, .type = LogType::kClock, .arg = 510000},
  };
  for (const Logged& r : records) recorder->keep(r);
  ASSERT_EQ(recorder->log.size(), 6u);
  EXPECT_EQ(recorder->log[4], records[4]);
  EXPECT_EQ(recorder->log[5], records[8]);
  EXPECT_EQ(recorder->withdrawable, 0);
  EXPECT_EQ(recorder->taken, 9);
  // Clocks before the newest are of no use without keyframes.
  ASSERT_EQ(recorder->clocks.size(), 2u);
  EXPECT_EQ(recorder->clocks.front().sequence, 4);
  EXPECT_EQ(recorder->clocks.back().sequence, 8);
}

// Transitions back and forth, each right after the last: every one is cut with its own look-back,
// and the queue keeps the newest four.
TEST_F(TapeRecorderTest, TheFifthAndSixthTapesPushOutTheOldest) {
  deckZeroAlone(sine(330, 0.3f));
  engine.command(0, 9, 256, 0, 0);  // four beats looped: the tracks last the whole test
  engine.command(1, 9, 256, 0, 0);
  std::vector<int64_t> ends;
  std::vector<int64_t> starts;
  for (int i = 0; i < 6; ++i) {
    const Transition t = transition(i % 2, 1 - i % 2);
    ASSERT_EQ(recorder->soloDeck, 1 - i % 2) << i;
    ends.push_back(t.end);
    starts.push_back((t.fadeIn - kEightBeats) / ControlLog::kKeyframeFrames * ControlLog::kKeyframeFrames);
    if (i < 5) {
      EXPECT_EQ(recorder->tapes.size(), std::min<size_t>(static_cast<size_t>(i) + 1, 4)) << i;
    }
  }
  ASSERT_EQ(recorder->tapes.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    Tape tape;
    ASSERT_TRUE(recorder->take(tape));
    EXPECT_EQ(tape.startFrame + tape.length, ends[i + 2]) << i;
    EXPECT_EQ(tape.startFrame, starts[i + 2]) << i;
    EXPECT_EQ(tape.fromDeck, static_cast<int>(i % 2)) << i;
  }
}

TEST_F(TapeRecorderTest, LostHistoryResetsTheRecorderButKeepsQueuedTapes) {
  deckZeroAlone(sine(330, 0.3f));
  transition();
  ASSERT_EQ(recorder->tapes.size(), 1u);
  fader(0, 0.8f);
  ASSERT_GT(stepUntil([&] { return recorder->capturing; }), 0);
  // No step for six seconds: the eight-keyframe ring laps the reader.
  call(static_cast<int>(48000 * 6 / kCallback));
  recorder->step(false);
  EXPECT_FALSE(recorder->capturing);
  EXPECT_EQ(recorder->soloDeck, -1);
  EXPECT_TRUE(recorder->keys.empty());
  EXPECT_TRUE(recorder->log.empty());
  EXPECT_TRUE(recorder->clocks.empty());
  EXPECT_EQ(recorder->tapes.size(), 1u);
  // It starts over from what comes next.
  run(48000);
  EXPECT_FALSE(recorder->keys.empty());
}

// What spoils a tape: a deck that ran out of decoded audio, or a grid changed inside it; the
// same transition without either gives one.
TEST_F(TapeRecorderTest, AStarvedDeckOrAChangedGridRejectsTheTape) {
  struct Case {
    const char* name;
    bool starve;
    bool regrid;
  };
  // Only the first second of twenty decoded.
  Track* partial = Track::create(48000 * 20, 48000, 120, 0);
  std::vector<int16_t> pcm(48000 * 2, 3000);
  partial->append(pcm.data(), 48000);
  for (const Case c : {Case{"sound", false, false}, Case{"starved", true, false}, Case{"grid changed", false, true}}) {
    SCOPED_TRACE(c.name);
    recorder = std::make_unique<TapeRecorder>(engine);
    Track* next = c.starve ? partial : sine(330, 0.3f);
    deckZeroAlone(next);
    fader(1, 0.8f);
    ASSERT_GT(stepUntil([&] { return recorder->capturing; }), 0);
    run(48000 * 2);
    if (c.regrid) next->setGrid(121, 0);
    fader(0, 0);
    ASSERT_GT(stepUntil([&] { return heardNow() == 2u; }), 0);
    run(kSolo + kStep);
    EXPECT_FALSE(recorder->capturing);
    EXPECT_EQ(recorder->soloDeck, 1);
    EXPECT_EQ(recorder->tapes.size(), c.starve || c.regrid ? 0u : 1u);
    fader(0, 0.8f);
    engine.command(0, 7, 0, 0, 0);
    run(48000);
  }
  partial->release();
}

// Long mixing, a transition every three minutes: the history and the kept snapshots stay
// bounded. Both decks loop four beats, so short tracks play on. Seven minutes rather than an hour
// keep the run short (rendering runs at about 30 times real time, slower under the sanitizers);
// after the first transition every three minutes repeat the same history.
TEST_F(TapeRecorderTest, LongMixingKeepsTheHistoryBounded) {
  play(0, sine(440, 0.3f, 48000 * 4));
  play(1, sine(330, 0.3f, 48000 * 4));
  engine.command(0, 9, 256, 0, 0);
  engine.command(1, 9, 256, 0, 0);
  fader(1, 0);
  size_t keys = 0, log = 0, clocks = 0;
  int64_t kept = 0;
  int tapes = 0;
  auto watch = [&](int64_t frames) {
    const int64_t until = engine.heardFrame() + frames;
    while (engine.heardFrame() < until) {
      stepOnce();
      keys = std::max(keys, recorder->keys.size());
      log = std::max(log, recorder->log.size());
      clocks = std::max(clocks, recorder->clocks.size());
      kept = std::max(kept, recorder->keptNumbers());
      Tape tape;
      while (recorder->take(tape)) ++tapes;
    }
  };
  for (int from = 0; from < 2; ++from) {
    watch(48000 * 180);
    fader(1 - from, 0.8f);
    watch(48000 * 4);
    fader(from, 0);
  }
  watch(48000 * 50);
  std::printf("peak over seven minutes: %zu keys, %zu records, %zu clocks, %lld snapshot values; %d tapes\n", keys, log,
              clocks, static_cast<long long>(kept), tapes);
  EXPECT_EQ(tapes, 2);
  // Keyframes of 40 s of history, the 2 s rendered ahead, and while a transition is captured its
  // 4 s look-back and its own 6 s; snapshots at most for the 42 s kept while idle.
  EXPECT_LE(keys, 105u);
  EXPECT_LE(clocks, keys + 1);
  EXPECT_LE(log, 200u) << "a few records for each move, none older than the oldest keyframe";
  EXPECT_LE(kept, static_cast<int64_t>(kStartValues) * 85);
}

}  // namespace
}  // namespace solvane::testing
