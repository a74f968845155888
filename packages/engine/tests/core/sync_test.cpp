// Tempo sync: leaders, rates, beat errors, bends, and two decks rendered in step.
#include <cmath>

#include "core/sync.h"
#include "engine_fixture.h"

namespace solvane::testing {
namespace {

class Sync : public EngineFixture {
 protected:
  // Deck d holds a silent track at bpm, playing, with sync engaged at the next block.
  void syncedDeck(int d, double bpm, bool playing = true) {
    Track* t = track(48000 * 20, 48000, bpm, 0);
    engine->load(d, t);
    engine->setMix(7, d, 1);
    if (playing) engine->command(d, 1, 0, 1, 0);
    block();
  }
};

TEST_F(Sync, TheSecondDeckToEngageFollowsTheFirst) {
  syncedDeck(2, 120, false);
  syncedDeck(0, 120, false);
  EXPECT_EQ(lead(state().voices, 0), 2);
  EXPECT_EQ(lead(state().voices, 2), -1) << "deck 2 engaged first and follows nobody";
  EXPECT_TRUE(engine->status(2).leader);
  EXPECT_TRUE(engine->status(0).synced);
}

TEST_F(Sync, DoubleTempoFollowerCountsDoubleAndPlaysAtTheLeadersTempo) {
  syncedDeck(0, 63);
  syncedDeck(1, 126);
  ASSERT_EQ(lead(state().voices, 1), 0);
  EXPECT_EQ(beatsPerOther(state().voices, 1), 2);
  EXPECT_EQ(syncPeriod(state().voices, 1), 2) << "phase compared over two of its beats";
  EXPECT_DOUBLE_EQ(syncRate(state().voices, 1), 1.0);  // 126 bpm against 63: plays at twice 63
  engine->setMix(6, 0, 0.1f);                   // leader to 69.3 bpm
  block();
  EXPECT_NEAR(syncRate(state().voices, 1), 1.1, 1e-6);
  EXPECT_NEAR(engine->status(1).syncRate, 1.1, 1e-6);
}

// A stopped deck keeps its place when sync is engaged (a cue pressed next stores that place);
// it falls into step with its leader when it starts.
TEST_F(Sync, AStoppedFollowerAlignsOnlyWhenItStarts) {
  engine->load(0, track(48000 * 20, 48000, 120, 0));
  engine->command(0, 1, 0, 1, 0);
  engine->load(1, track(48000 * 20, 48000, 120, 0));
  engine->command(1, 7, 0, 10000 / 48.0f, 0);  // seek to frame 10000
  render(7200);                                 // deck 0 is 7200 frames in: off-phase with 10000
  engine->setMix(7, 1, 1);
  render(240);
  ASSERT_EQ(lead(state().voices, 1), 0);
  EXPECT_NEAR(engine->status(1).position, 10000 / 48.0, 1e-4);  // the seek value is a float
  engine->command(1, 1, 0, 1, 0);
  render(240);
  const double gap = std::fmod(engine->status(1).position - engine->status(0).position + 5000, 500.0);
  EXPECT_NEAR(gap, 0, 1 / 48.0) << "in step with the leader's beats once started";
}

TEST_F(Sync, AHeldRateIsPickedAsLeaderFirst) {
  syncedDeck(0, 120);
  syncedDeck(2, 120);
  syncedDeck(1, 120);
  EXPECT_EQ(pickLead(state().voices, 1), 0) << "the earliest synced moving deck";
  voice(2).rateHeld = true;
  voice(2).heldRate = 1.02;
  EXPECT_EQ(pickLead(state().voices, 1), 2) << "a deck holding its rate while moving comes first";
}

TEST_F(Sync, BendTargetsHalfTheErrorWithinTwoPercent) {
  syncedDeck(0, 120);
  syncedDeck(1, 120);
  ASSERT_EQ(lead(state().voices, 1), 0);
  struct Case {
    double errorBeats, target;
  } cases[] = {{0.1, -0.02}, {0.01, -0.005}, {-0.01, 0.005}, {0, 0}};
  for (const Case& c : cases) {
    voice(0).position = 24000 * 10;
    voice(1).position = 24000 * (10 + c.errorBeats);
    EXPECT_NEAR(beatError(state().voices, 1), c.errorBeats, 1e-9);
    voice(1).bend = 0;
    updateBends(state().voices, 48000 * 10, 48000);  // long enough to reach any target
    EXPECT_NEAR(voice(1).bend, c.target, 1e-12) << "error " << c.errorBeats;
  }
  voice(1).position = 24000 * 10.1;
  voice(1).bend = 0;
  updateBends(state().voices, 480, 48000);  // 10 ms: at most 0.08 per second
  EXPECT_NEAR(std::fabs(voice(1).bend), 0.0008, 1e-12);
}

TEST_F(Sync, NoBendUnderAHalfBeatLoop) {
  syncedDeck(0, 120);
  syncedDeck(1, 120);
  voice(1).position = 24000 * 10.1;
  voice(1).loopBeats = 32;
  voice(1).loopStart = 24000 * 10;
  voice(1).loopEnd = 24000 * 10.5;
  updateBends(state().voices, 48000, 48000);
  EXPECT_EQ(voice(1).bend, 0);
}

TEST_F(Sync, OnSameBeatKeepsThePhaseOfTheJump) {
  // 1 frame per ms at 60 bpm and 500 Hz: a beat span of 500 frames.
  Track* t = track(100000, 500, 60, 0);
  engine->load(0, t);
  block();
  EXPECT_DOUBLE_EQ(beatSpan(state().voices, 0), 500);
  EXPECT_DOUBLE_EQ(onSameBeat(state().voices, 0, 1000, 1300), 1500);
  EXPECT_DOUBLE_EQ(onSameBeat(state().voices, 0, 1000, 1200), 1000);
}

// Two decks with a click on every beat: deck 1 starts a tenth of a beat late at a slightly
// different tempo. The bend (at most 2 %, so 0.04 beat per second at 120 bpm) brings it onto
// deck 0's beats within seconds and keeps it there.
TEST_F(Sync, SyncedDecksStartedOutOfPhaseLockAndStayLocked) {
  auto clicks = [](double bpm) {
    return [bpm](long long i, int) {
      const double beat = 48000 * 60 / bpm;
      return std::fmod(static_cast<double>(i), beat) < 24 ? 0.5 : 0.0;
    };
  };
  Track* a = signalTrack(48000 * 80, clicks(120), 48000, 120);
  Track* b = signalTrack(48000 * 80, clicks(123), 48000, 123);
  engine->load(0, a);
  engine->load(1, b);
  engine->setMix(7, 0, 1);
  block();
  engine->setMix(7, 1, 1);
  engine->command(0, 1, 0, 1, 0);
  block();
  voice(1).position = 48000 * 60 / 123.0 / 10;
  voice(1).playing = true;  // started behind the engine's back: no alignment at the press
  const double start = beatError(state().voices, 1);
  EXPECT_GT(std::fabs(start), 0.09);
  double worstAfterLock = 0;
  for (int second = 0; second < 60; ++second) {
    render(48000);
    if (second >= 4) worstAfterLock = std::max(worstAfterLock, std::fabs(beatError(state().voices, 1)));
  }
  EXPECT_LT(worstAfterLock, 0.01) << "within 1 % of a beat after 4 s, for a minute";
  EXPECT_NEAR(tempoRate(state().voices, 1) * 123, 120, 1e-9);
}

}  // namespace
}  // namespace solvane::testing
