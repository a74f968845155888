// The control log and keyframes: what one application of inputs writes, what a full ring
// drops, how a reader that falls behind catches up, and the heard views.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "control_log_peer.h"
#include "core/controls.h"
#include "engine_fixture.h"
#include "tape/heard_decks.h"

namespace solvane::testing {
namespace {

class ControlLogTest : public EngineFixture {
 protected:
  ControlLogTest() { engine->logTo(true); }

  // Everything logged since the last call.
  std::vector<Logged> drain(bool* lost = nullptr) {
    std::vector<Logged> out;
    Logged r;
    bool l = false;
    while (engine->takeLogged(r, l)) out.push_back(r);
    if (lost != nullptr) *lost = l;
    return out;
  }

  // One block's application of inputs, heard at `now`, whether or not anything waits.
  void apply(double now = kNow) {
    mixer().applyInputs(now);
    mixer().publish(state());
  }
};

Logged clockAt(int64_t frame, int64_t time) { return {frame, LogType::kClock, 0, 0, 0, 0, time}; }

TEST_F(ControlLogTest, NothingIsWrittenWithLoggingOff) {
  Engine quiet(48000);
  Mixer& m = mixerOf(quiet);
  quiet.setMix(kFader, 0, 0.5f);
  m.applyInputs(kNow);
  std::vector<float> out(2 * 48000);
  m.renderFrames(out.data(), nullptr, 48000);
  Logged r;
  Keyframe k;
  bool lost = false;
  EXPECT_FALSE(quiet.takeLogged(r, lost));
  EXPECT_FALSE(quiet.takeKeyframe(k, lost));
  EXPECT_FALSE(lost);

  // Switched off again, the rings stay but nothing more is written.
  EXPECT_FALSE(engine->logTo(false));
  engine->setMix(kFader, 0, 0.5f);
  apply();
  EXPECT_TRUE(drain().empty());
}

TEST_F(ControlLogTest, AQuietBlockGivesOneClockRecordAndLatencyOnlyWhenItsWholeValueChanges) {
  engine->setOutputLatency(25000.7);
  apply(kNow + 0.4);
  EXPECT_EQ(drain(), (std::vector<Logged>{clockAt(0, 10000000), {0, LogType::kLatency, 0, 0, 0, 0, 25000}}));
  render(240);
  drain();
  const struct {
    double latency;
    bool logged;
  } cases[] = {{25000.7, false}, {25000.2, false}, {25001.0, true}, {25001.9, false}, {0, true}};
  for (const auto& c : cases) {
    engine->setOutputLatency(c.latency);
    apply(kNow + 5000.6);
    std::vector<Logged> expected{clockAt(state().clock, 10005001)};
    if (c.logged) expected.push_back({state().clock, LogType::kLatency, 0, 0, 0, 0, static_cast<int64_t>(c.latency)});
    EXPECT_EQ(drain(), expected) << c.latency;
  }
}

TEST_F(ControlLogTest, OneApplicationLogsCommandsLoadsAndControlsInOrderAtOneFrame) {
  Track* first = loaded(0);
  drain();
  render(480);
  Track* second = track(100);
  engine->command(0, 1, 0, 1, 777);         // play
  engine->command(1, 18, 0, 1, 0);          // stops the output: not logged
  engine->load(1, second);                  // logged as a load with the track's id
  engine->command(0, 14, 3, 1, 0);          // a beat effect press is a command
  engine->command(2, 6, 2, 250.5f, 888);    // taken while paused: no press time
  engine->setMix(kCrossfader, 0, -0.25f);
  engine->setMix(kFader, 2, 0.5f);          // ids 18 and 36: ascending
  engine->setMix(kFader, 2, 0.5f);          // the same value again: one change
  block(kNow + 10000);
  // No latency record: it was logged with the first clock and has not changed.
  const std::vector<Logged> expected = {
      clockAt(480, 10010000),
      {480, LogType::kCommand, 0, 1, 0, 1, 777},
      {480, LogType::kLoad, 1, 0, 0, 0, second->id()},
      {480, LogType::kCommand, 0, 14, 3, 1, 0},
      {480, LogType::kCommand, 2, 6, 2, 250.5f, 0},
      {480, LogType::kControl, controlIndex(kFader, 2), 0, 0, 0.5f, 0},
      {480, LogType::kControl, controlIndex(kCrossfader, 0), 0, 0, -0.25f, 0},
  };
  std::vector<Logged> got = drain();
  EXPECT_EQ(got, expected);
  EXPECT_EQ(voice(0).track, first);

  // A track taken without its command (the queue was full) is a load of its own; an unload
  // logs id 0.
  engine->command(1, 18, 0, 0, 0);
  for (int i = 0; i < 1023; ++i) engine->command(3, 0, 0, 0, 0);
  engine->load(0, nullptr);
  block(kNow + 20000);
  got = drain();
  ASSERT_EQ(got.size(), 1u + 1023u + 1u);
  EXPECT_EQ(got.back(), (Logged{480, LogType::kLoad, 0, 0, 0, 0, 0}));
}

TEST_F(ControlLogTest, AFullLogDropsRecordsAndTellsTheReaderOnce) {
  for (int i = 0; i < ControlLog::kRecords; ++i) mixer().log({i, LogType::kControl, 1, 0, 0, 0, 0});
  mixer().log({99999, LogType::kControl, 2, 0, 0, 0, 0});  // no room: dropped
  Logged r;
  bool lost = false;
  ASSERT_TRUE(engine->takeLogged(r, lost));
  EXPECT_TRUE(lost);
  EXPECT_EQ(r.frame, 0);
  lost = false;
  ASSERT_TRUE(engine->takeLogged(r, lost));
  EXPECT_FALSE(lost) << "the loss is told once";
  EXPECT_EQ(r.frame, 1);
  mixer().log({77777, LogType::kControl, 3, 0, 0, 0, 0});  // the two read made room
  mixer().log({77778, LogType::kControl, 3, 0, 0, 0, 0});
  mixer().log({77779, LogType::kControl, 3, 0, 0, 0, 0});  // full again
  std::vector<Logged> rest = drain(&lost);
  EXPECT_TRUE(lost);
  ASSERT_EQ(rest.size(), static_cast<size_t>(ControlLog::kRecords));
  EXPECT_EQ(rest[rest.size() - 3].frame, ControlLog::kRecords - 1);
  EXPECT_EQ(rest.back().frame, 77778);
  lost = false;
  EXPECT_FALSE(engine->takeLogged(r, lost));
  EXPECT_FALSE(lost);
}

TEST_F(ControlLogTest, ReplayedOperationsAreLoggedAfterOneReplayClockPerBatch) {
  render(960);
  apply(kNow + 20000);
  drain();
  const int64_t heard = std::llround(mixer().pressClock().base() + PressClock::kLead);
  mixer().relogReplay(true);
  mixer().logRan({0, LogType::kCommand, 1, 2, 0, 1, 123});
  mixer().logRan({0, LogType::kControl, 5, 0, 0, 0.25f, 0});
  mixer().replayBatchDone();
  mixer().logRan({0, LogType::kControl, 6, 0, 0, 0.5f, 0});
  mixer().relogReplay(false);
  mixer().logRan({0, LogType::kControl, 7, 0, 0, 0.5f, 0});  // not re-logging
  EXPECT_EQ(drain(), (std::vector<Logged>{{960, LogType::kReplayClock, 0, 0, 0, 0, heard},
                                          {960, LogType::kCommand, 1, 2, 0, 1, 123},
                                          {960, LogType::kControl, 5, 0, 0, 0.25f, 0},
                                          {960, LogType::kReplayClock, 0, 0, 0, 0, heard},
                                          {960, LogType::kControl, 6, 0, 0, 0.5f, 0}}));
  engine->logTo(false);
  mixer().relogReplay(true);  // the log is off: nothing to re-log into
  mixer().logRan({0, LogType::kControl, 7, 0, 0, 0.5f, 0});
  engine->logTo(true);
  EXPECT_TRUE(drain().empty());
}

TEST_F(ControlLogTest, KeyframesEveryIntervalCarryTheStateAndTheTracksFacts) {
  Track* t = signalTrack(48000 * 3, [](long long i, int) { return 0.1 * std::sin(0.01 * static_cast<double>(i)); },
                         44100, 126, 35);
  engine->load(2, t);
  engine->command(2, 1, 0, 1, 0);
  // Starved: a track still being decoded, not far enough for the next pieces.
  Track* partial = Track::create(48000 * 10, 48000, 120, 0);
  std::vector<int16_t> pcm(2 * 3000);
  partial->append(pcm.data(), 3000);
  engine->load(1, partial);
  engine->command(1, 1, 0, 1, 0);
  render(240);
  const std::vector<Logged> records = drain();
  render(48000 * 2 - 240);
  std::vector<Keyframe> keys;
  auto k = std::make_unique<Keyframe>();
  bool lost = false;
  while (engine->takeKeyframe(*k, lost)) keys.push_back(*k);
  EXPECT_FALSE(lost);
  ASSERT_EQ(keys.size(), 4u);  // at frames 0, 24000, 48000, 72000
  for (size_t i = 0; i < keys.size(); ++i) {
    const Keyframe& key = keys[i];
    EXPECT_EQ(key.frame, 24000 * static_cast<int64_t>(i));
    EXPECT_EQ(key.state.clock, key.frame);
    EXPECT_FALSE(key.tapeStart);
    EXPECT_EQ(key.trackId[2], t->id());
    EXPECT_EQ(key.rate[2], 44100);
    EXPECT_EQ(key.bpm[2], 126);
    EXPECT_EQ(key.firstBeat[2], 35);
    EXPECT_TRUE(key.finished[2]);
    EXPECT_EQ(key.available[2], 48000 * 3);
    EXPECT_EQ(key.state.voices[2].track, t);
    EXPECT_EQ(key.trackId[1], partial->id());
    EXPECT_FALSE(key.finished[1]);
    EXPECT_EQ(key.trackId[0], 0);
    EXPECT_EQ(key.rate[0], 0);
    EXPECT_EQ(key.starved[0], 0);
    EXPECT_EQ(key.starved[2], 0);
  }
  // Frame 0 was keyframed after the first application of inputs, every later one after 100
  // more blocks, each applying inputs once.
  EXPECT_EQ(keys[0].logCount, static_cast<int64_t>(records.size()));
  EXPECT_EQ(keys[0].starved[1], 0);
  EXPECT_GT(keys[1].starved[1], 0) << "deck 1 ran short before frame 24000";
  EXPECT_GE(keys[3].starved[1], keys[1].starved[1]);
  EXPECT_GT(keys[1].state.voices[2].position, keys[0].state.voices[2].position);
  partial->finish();
  engine->load(1, nullptr);
  block();
  engine->status(1);
  partial->release();
}

TEST_F(ControlLogTest, KeyframesTakenOffTheBlockGridComeAtTheStartOfTheSpanThatReachesTheInterval) {
  // Odd render sizes (as no output ever asks) are not cut at the interval: the keyframe comes
  // at the start of the span that crosses it.
  std::vector<float> out(2 * 30000);
  mixer().applyInputs(kNow);
  for (int n : {23999, 2, 24000, 30000}) mixer().renderFrames(out.data(), nullptr, n);
  auto k = std::make_unique<Keyframe>();
  bool lost = false;
  std::vector<int64_t> frames;
  while (engine->takeKeyframe(*k, lost)) frames.push_back(k->frame);
  EXPECT_EQ(frames, (std::vector<int64_t>{0, 23999, 24001, 48001}));
}

TEST_F(ControlLogTest, AReaderThatMissedTenKeyframesIsToldAndGetsTheLastSeven) {
  for (int64_t i = 0; i < 10; ++i) {
    state().clock = 1000 * i;
    mixer().keyframe(i == 4);
  }
  auto k = std::make_unique<Keyframe>();
  bool lost = false;
  std::vector<int64_t> frames;
  ASSERT_TRUE(engine->takeKeyframe(*k, lost));
  EXPECT_TRUE(lost);
  frames.push_back(k->frame);
  lost = false;
  while (engine->takeKeyframe(*k, lost)) frames.push_back(k->frame);
  EXPECT_FALSE(lost);
  EXPECT_EQ(frames, (std::vector<int64_t>{3000, 4000, 5000, 6000, 7000, 8000, 9000}));
}

TEST(ControlLogSlots, AKeyframeCaughtMidWriteOnlyDelaysTheRead) {
  ControlLog log;
  log.logTo(true);
  auto state = std::make_unique<State>();
  const int64_t starved[kDecks] = {0, 0, 0, 0};
  for (int64_t i = 0; i < 7; ++i) {
    state->clock = 100 * i;
    log.writeKeyframe(*state, starved, false);
  }
  // The writer has moved on to keyframe 8, whose slot is keyframe 0's, while the count the
  // reader goes by still says seven.
  ControlLogForTests::markWriting(log, 8);
  auto k = std::make_unique<Keyframe>();
  bool lost = false;
  EXPECT_FALSE(log.takeKeyframe(*k, lost));
  EXPECT_FALSE(lost);
  ControlLogForTests::markWriting(log, 8);  // the slot is whole again
  ASSERT_TRUE(log.takeKeyframe(*k, lost));
  EXPECT_FALSE(lost);
  EXPECT_EQ(k->frame, 0);
}

TEST_F(ControlLogTest, AControlMovedWhileATapePlaysIsTakenFromTheTape) {
  auto marked = [&](int id) { return (state().changedControls[id / 32] >> (id % 32)) & 1; };
  const int fader = controlIndex(kFader, 1);
  const int filter = controlIndex(kFilter, 1);
  engine->setMix(kFader, 1, 0.3f);  // no tape: nothing is taken
  block();
  EXPECT_FALSE(marked(fader));
  EXPECT_FALSE(engine->tapeTaken(fader));

  state().tapeId = 7;
  controlSet(state().inputs, filter, 0.25f);  // as a replay moves it
  engine->setMix(kFader, 1, 0.6f);
  engine->setMix(kFilter, 1, 0.25f + 5e-7f);  // within 1e-6 of what the tape set
  block();
  EXPECT_TRUE(marked(fader));
  EXPECT_TRUE(engine->tapeTaken(fader));
  EXPECT_FALSE(marked(filter));
  EXPECT_FALSE(engine->tapeTaken(filter));

  mixer().takeNow(filter);  // marks the state only
  EXPECT_TRUE(marked(filter));
  EXPECT_FALSE(engine->tapeTaken(filter));
  for (int id : {-1, kControls}) {
    mixer().takeNow(id);
    EXPECT_FALSE(engine->tapeTaken(id));
  }
}

TEST_F(ControlLogTest, HeardViewsFollowThePublishedState) {
  loaded(0);
  loaded(2);
  engine->command(2, 1, 0, 1, 0);
  engine->command(3, 1, 0, 1, 0);  // no track: not moving
  engine->setMix(kFader, 2, 0.4f);
  block();
  unsigned loadedDecks = 0;
  EXPECT_EQ(engine->heardMoving(loadedDecks), 0b0100u);
  EXPECT_EQ(loadedDecks, 0b0101u);
  Inputs in;
  ASSERT_TRUE(engine->heardControls(in));
  EXPECT_EQ(in.deck[2].fader, 0.4f);
}

TEST(HeardDecks, AudibleThroughMasterFaderAndCrossfader) {
  struct Case {
    const char* name;
    float master, fader, side, crossfader;
    unsigned moving, loaded, heard;
  };
  // Deck 1 alone is set up each time; `side` is its crossfader assignment.
  const Case cases[] = {
      {"plain", 1, 0.8f, 0, 0, 0b10, 0b10, 0b10},
      {"unassigned at either end", 1, 0.8f, 0, 1, 0b10, 0b10, 0b10},
      {"unassigned at the other end", 1, 0.8f, 0, -1, 0b10, 0b10, 0b10},
      {"left side, crossfader right", 1, 0.8f, -1, 1, 0b10, 0b10, 0},
      {"left side, crossfader nearly right", 1, 0.8f, -1, 0.99f, 0b10, 0b10, 0b10},
      {"right side, crossfader left", 1, 0.8f, 1, -1, 0b10, 0b10, 0},
      {"right side, crossfader right", 1, 0.8f, 1, 1, 0b10, 0b10, 0b10},
      {"master down", 0, 0.8f, 0, 0, 0b10, 0b10, 0},
      {"fader down", 1, 0, 0, 0, 0b10, 0b10, 0},
      {"not moving", 1, 0.8f, 0, 0, 0, 0b10, 0},
      {"not loaded", 1, 0.8f, 0, 0, 0b10, 0, 0},
  };
  for (const Case& c : cases) {
    Inputs in;
    in.master = c.master;
    in.deck[1].fader = c.fader;
    in.side[1] = c.side;
    in.crossfader = c.crossfader;
    EXPECT_EQ(heardDecks(in, c.moving, c.loaded), c.heard) << c.name;
  }
}

}  // namespace
}  // namespace solvane::testing
