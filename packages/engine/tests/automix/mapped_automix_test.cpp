// The state machine planning from track maps: when it plans and plans again, the options it
// shows, picks, late starts, withheld options, and a whole mapped transition on the ideal desk.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "automix/control_ids.h"
#include "automix/mapped_plan.h"
#include "automix/technique_names.h"
#include "desk.h"
#include "track_maps.h"

namespace solvane::automix::testing {
namespace {

const MapText kOut("16 DBM- .7 | 16 DBMV .8 | 16 DBM- .7 | 8 D--- .5");
const MapText kIn("8 D--- .5 | 16 DBMV .8 | 16 DBMV .8 | 8 DB-- .6");

// A track from its map on a desk deck, its map installed, its stems ready.
void loadMapped(Desk& d, int deck, int track, const MapText& m, double bpm = 120) {
  d.load(deck, track, bpm, m.bars() * 4.0);
  d.in.decks[deck].stemsReady = true;
  d.automix.setMap(deck, m.map(track, bpm));
}

class MappedAutomix : public ::testing::Test {
 protected:
  MappedAutomix() {
    loadMapped(d, 0, 1, kOut);
    loadMapped(d, 1, 2, kIn);
    d.automix.enable(true);
  }

  // Steps until the incoming deck is sought: the step in which the next track was prepared.
  bool untilPrepared() {
    for (int i = 0; i < 200; ++i) {
      d.step();
      if (!d.written(buttonId(1, Button::kSeek)).empty()) return true;
    }
    return false;
  }

  int options() { return d.automix.options(opts, AutoMix::kMaxOptions); }

  // What planMapped makes of the desk as it stands.
  Plan planned(int picked = -1) {
    Plan p;
    Option o[4];
    int n = 0;
    EXPECT_TRUE(planMapped(d.in.decks[0], d.in.decks[1], *d.automix.map(0), *d.automix.map(1), 0, d.beat(0), false,
                           d.in.crossfader, kAllTechniqueBits, p, o, &n, picked, nullptr));
    return p;
  }

  Desk d;
  MixOption opts[AutoMix::kMaxOptions];
};

TEST_F(MappedAutomix, PreparingPlansFromTheMapsAndCountsDownAtOnce) {
  ASSERT_TRUE(untilPrepared());
  const Status s = d.automix.status();
  EXPECT_EQ(s.state, Status::kPlanned) << "planned in the very step the track was prepared";
  const Plan p = planned();
  EXPECT_EQ(s.text, p.text);
  EXPECT_NEAR(s.beatsUntil, p.start - d.beat(0), 0.05);
  EXPECT_NEAR(d.in.decks[1].position, p.cueMs, 1) << "cued where the plan enters";
  ASSERT_EQ(options(), 4);
  EXPECT_EQ(opts[0].technique, p.technique);
  EXPECT_TRUE(opts[0].chosen);
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(opts[i].chosen);
  EXPECT_EQ(opts[0].length, p.length);
  EXPECT_NEAR(opts[0].wait, p.start - d.beat(0), 0.05);
  // Plain planning does not count down in the step it prepares.
  Desk plain;
  plain.load(0, 1, 120, 100);
  plain.load(1, 2, 120, 100);
  plain.automix.enable(true);
  for (int i = 0; i < 200 && plain.written(buttonId(1, Button::kSeek)).empty(); ++i) plain.step();
  EXPECT_EQ(plain.automix.status().state, Status::kLive);
}

TEST_F(MappedAutomix, PlansAgainOnlyWhenWhatThePlanDependsOnChanges) {
  ASSERT_TRUE(untilPrepared());
  d.steps(5);
  ASSERT_EQ(options(), 4);
  const MixOption before = opts[0];
  const int generation = d.automix.status().generation;
  // The outgoing drums turned down: the plan's preview would differ, but nothing it depends on
  // changed, so it is not made again.
  d.in.decks[0].stemVolume[0] = 0.5f;
  d.steps(5);
  EXPECT_EQ(d.automix.status().generation, generation);
  // The outgoing tempo range is part of what it depends on: made again, with the new volume.
  d.in.decks[0].tempoRange = 0.06f;
  d.step();
  EXPECT_GT(d.automix.status().generation, generation);
  ASSERT_EQ(options(), 4);
  EXPECT_EQ(opts[0].technique, before.technique);
  EXPECT_LT(opts[0].stems[0][0][0], before.stems[0][0][0]) << "the drums start at a quarter now";
  // A new map for the incoming track plans again too.
  const int again = d.automix.status().generation;
  d.in.decks[0].stemVolume[0] = 1;
  d.automix.setMap(1, kIn.map(2, 120));
  d.step();
  EXPECT_GT(d.automix.status().generation, again);
}

TEST_F(MappedAutomix, APickIsPlannedForAndDroppedWithItsTrack) {
  ASSERT_TRUE(untilPrepared());
  d.step();
  ASSERT_EQ(options(), 4);
  const int second = opts[1].technique;
  d.automix.pick(second);
  d.step();
  ASSERT_EQ(options(), 4);
  const auto chosen = std::find_if(opts, opts + 4, [](const MixOption& o) { return o.chosen; });
  ASSERT_NE(chosen, opts + 4);
  EXPECT_EQ(chosen->technique, second);
  EXPECT_EQ(d.automix.status().text, planned(second).text);

  // Another track on the next deck: the pick does not follow it.
  loadMapped(d, 1, 3, kIn);
  ASSERT_TRUE(untilPrepared());
  d.step();
  ASSERT_EQ(options(), 4);
  EXPECT_TRUE(opts[0].chosen);
}

TEST_F(MappedAutomix, AStartPassedByMoreThanHalfABeatIsPlannedAgainFromNow) {
  ASSERT_TRUE(untilPrepared());
  const Plan first = planned();
  ASSERT_GE(first.fromBar, 0);
  // The user seeks the outgoing deck two beats past the planned start.
  d.in.decks[0].position = msAt(d.in.decks[0], first.start + 2);
  d.step();
  EXPECT_EQ(d.automix.status().state, Status::kPlanned) << "not begun late";
  EXPECT_GT(d.automix.status().beatsUntil, 0);
  const double begun = d.stepUntilBegun();
  EXPECT_GT(begun, first.start + 2);
  const Plan* running = d.automix.running();
  ASSERT_NE(running, nullptr);
  EXPECT_GE(running->start, first.start + 2 - 0.5);
  EXPECT_LT(begun - running->start, 0.05) << "begun on its start";
}

TEST_F(MappedAutomix, WhileStemsAreAwaitedOnlyTheRecordingIsOffered) {
  d.in.decks[1].stemsReady = false;
  d.in.decks[1].stemsPending = true;
  ASSERT_TRUE(untilPrepared());
  EXPECT_EQ(options(), 0);
  EXPECT_EQ(d.automix.status().state, Status::kLive) << "nothing offered yet";
  d.step();
  EXPECT_EQ(options(), 0);
  EXPECT_EQ(d.automix.status().state, Status::kPlanned);
  EXPECT_GT(d.automix.status().beatsUntil, 0);
  EXPECT_STREQ(d.automix.status().text, "");
  // The stems arrive: planned again, offered.
  d.in.decks[1].stemsPending = false;
  d.in.decks[1].stemsReady = true;
  d.step();
  EXPECT_EQ(options(), 4);
  EXPECT_STRNE(d.automix.status().text, "");
}

TEST_F(MappedAutomix, AMappedTransitionRunsItsStemLanesAndPutsTheStemsBack) {
  ASSERT_TRUE(untilPrepared());
  const Plan p = planned();
  ASSERT_TRUE(d.stepUntil(Status::kMixing));
  const Plan* running = d.automix.running();
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(running->technique, p.technique);
  EXPECT_EQ(running->composition, p.composition);
  bool stemsMoved = false;
  while (d.automix.status().state == Status::kMixing) {
    d.step();
    for (int s = 0; s < 4; ++s) stemsMoved = stemsMoved || !d.written(stemVolumeId(1, s)).empty();
  }
  EXPECT_TRUE(stemsMoved);
  EXPECT_EQ(d.automix.status().from, 1);
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(d.in.decks[0].stemVolume[s], 1) << "outgoing stem " << s << " back";
    EXPECT_EQ(d.in.decks[1].stemVolume[s], 1) << "incoming stem " << s << " whole";
  }
  EXPECT_EQ(d.in.crossfader, 1);
  EXPECT_FALSE(d.in.decks[0].playing);
}

TEST_F(MappedAutomix, AKeyShiftTheMapsAskForIsAppliedWhenCueing) {
  d.in.decks[0].key = 7;
  d.in.decks[1].key = 12;  // a semitone up fits
  ASSERT_TRUE(untilPrepared());
  EXPECT_EQ(d.in.decks[1].keyShift, 1);
}

TEST_F(MappedAutomix, MapsOfOtherTracksAreNotUsed) {
  d.automix.setMap(1, kIn.map(99, 120));
  ASSERT_TRUE(untilPrepared());
  d.step();
  ASSERT_EQ(options(), 1);
  EXPECT_EQ(opts[0].technique, kBassSwap) << "the plain transition";
}

}  // namespace
}  // namespace solvane::automix::testing
