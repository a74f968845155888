// The state machine, driven step by step against an ideal desk (desk.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "automix/control_ids.h"
#include "automix/technique_names.h"
#include "desk.h"

namespace solvane::automix::testing {
namespace {

// The control ids the tests watch: the crossfader, the play, sync and tempo buttons, and the low
// and high EQ strips of both decks.
constexpr int kXf = kCrossfaderId;
const int kPlay0 = buttonId(0, Button::kPlay);
const int kPlay1 = buttonId(1, Button::kPlay);
const int kSync1 = buttonId(1, Button::kSync);
const int kTempo1 = buttonId(1, Button::kTempo);
const int kLow0 = stripId(0, Strip::kEqLow);
const int kLow1 = stripId(1, Strip::kEqLow);
const int kHigh0 = stripId(0, Strip::kEqHigh);
const int kHigh1 = stripId(1, Strip::kEqHigh);

// Decks of 100 beats at 120 bpm (500 ms a beat): the plain transition from deck 0 runs from
// beat 32 for 64 beats (E = 96, floor((96 - 64) / 32) x 32 = 32).
class AutomixTest : public ::testing::Test {
 protected:
  static constexpr double kStart = 32;
  static constexpr double kLength = 64;

  // The automix on, with the two tracks loaded.
  static Desk twoTracks(double secondBeats = 100) {
    Desk desk;
    desk.load(0, 1, 120, 100);
    // secondBeats lengthens the incoming track, for example to 200 beats so the tempo glide has
    // room after landing.
    desk.load(1, 2, 120, secondBeats);
    desk.automix.enable(true);
    return desk;
  }

  // Steps until the outgoing deck has passed `beat`.
  void untilBeat(int deck, double beat) {
    // The 100000 cap ends the loop if the deck never gets there, such as when it stops; the test's
    // own checks then fail.
    for (int i = 0; i < 100000 && d.beat(deck) < beat; ++i) d.step();
  }

  int options() { return d.automix.options(opts, AutoMix::kMaxOptions); }

  // Tests needing another setup build their own Desk instead.
  Desk d = twoTracks();
  // Sized to the automix's maximum, so options() never truncates.
  MixOption opts[AutoMix::kMaxOptions];
};

TEST_F(AutomixTest, StartsTheFirstDeckOnceSteadyAndOpensTheCrossfaderToIt) {
  const struct {
    float crossfader;
    float fader;
    int deck;
    std::vector<std::pair<int, float>> writes;  // besides the play press
  } cases[] = {{-1, 0.8f, 0, {}},
               {0, 0.8f, 0, {{kXf, -1}}},
               {0.5f, 0.8f, 1, {{kXf, 1}}},
               {-1, 0, 0, {{kXf, -1}, {stripId(0, Strip::kFader), 0.8f}}}};
  // The crossfader's side picks the deck to start: 0 and -1 pick deck 0, 0.5 picks deck 1. The
  // crossfader is then written to that deck's end unless it is already there, and a closed fader
  // at 0 is raised to 0.8.
  for (const auto& c : cases) {
    Desk desk;
    desk.load(0, 1, 120, 100);
    desk.load(1, 2, 120, 100);
    desk.in.crossfader = c.crossfader;
    desk.in.decks[c.deck].fader = c.fader;
    desk.automix.enable(true);
    // Ten steps leave it waiting; the eleventh presses play.
    desk.steps(10);
    EXPECT_FALSE(desk.in.decks[c.deck].playing) << "not before the deck has been steady for 10 steps";
    EXPECT_EQ(desk.automix.status().state, Status::kStarting);
    desk.step();
    std::vector<std::pair<int, float>> writes;
    // The play press is checked separately, so only the other writes are compared.
    for (const Action& a : desk.actions) {
      if (a.id != buttonId(c.deck, Button::kPlay)) writes.emplace_back(a.id, a.value);
    }
    EXPECT_EQ(writes, c.writes) << c.crossfader;
    EXPECT_TRUE(desk.pressed(buttonId(c.deck, Button::kPlay))) << c.crossfader;
  }
}

TEST_F(AutomixTest, ANextTrackIsPreparedAfterTenSteadyStepsAndTheFirstSightResetsTheCount) {
  Desk desk;
  desk.load(0, 1, 120, 100);
  desk.automix.enable(true);
  // Only deck 0 is loaded, so it goes live alone before deck 1 gets tracks.
  ASSERT_TRUE(desk.stepUntil(Status::kLive));
  const int seek1 = buttonId(1, Button::kSeek);
  desk.load(1, 2, 120, 100);
  desk.steps(5);
  // Reloading at step 5 restarts the steadiness count, so the seek comes 11 steps after this load,
  // not 6.
  desk.load(1, 3, 120, 100);  // another track before the count is full
  int steps = 0;
  bool sought = false;
  while (!sought && steps < 30) {
    desk.step();
    ++steps;
    // A seek written on deck 1 marks the moment the track was prepared.
    sought = !desk.written(seek1).empty();
  }
  // Seen at the first step (count 0), steady at the eleventh.
  EXPECT_EQ(steps, 11);
}

TEST_F(AutomixTest, PlainTransitionCountsDownRunsItsLanesAndLands) {
  ASSERT_TRUE(d.stepUntil(Status::kPlanned));
  const Status planned = d.automix.status();
  EXPECT_EQ(planned.state, Status::kPlanned);
  EXPECT_EQ(planned.from, 0);
  EXPECT_EQ(planned.to, 1);
  // beatsUntil counts down to the start beat 32.
  EXPECT_NEAR(planned.beatsUntil, kStart - d.beat(0), 0.05);
  EXPECT_STREQ(planned.text, "Bass swap \u00b7 16 bars");
  ASSERT_EQ(options(), 1);
  EXPECT_EQ(opts[0].technique, kBassSwap);
  EXPECT_EQ(opts[0].length, kLength);
  EXPECT_TRUE(opts[0].chosen);
  EXPECT_NEAR(opts[0].wait, kStart - d.beat(0), 0.05);
  // Indexed [deck][stem][point]: deck 0, stem 1, first point.
  EXPECT_EQ(opts[0].stems[0][1][0], 255) << "outgoing bass whole at the start";
  EXPECT_EQ(opts[0].stems[1][1][15], 255) << "incoming bass whole at the end";

  const double begun = d.stepUntilBegun();
  // stepUntilBegun gives deck 0's beat when the transition began, here within 0.05 beat of 32.
  EXPECT_GE(begun, kStart);
  EXPECT_LT(begun, kStart + 0.05);
  // The incoming deck is synced and started in the step the start beat is reached.
  EXPECT_TRUE(d.in.decks[1].synced);
  EXPECT_TRUE(d.in.decks[1].playing);
  // The incoming bass starts cut, with its low EQ at -1.
  EXPECT_EQ(d.written(kLow1), std::vector<float>{-1});

  // The bass swap: the incoming low comes up and the outgoing low goes down within a quarter
  // beat of the middle.
  double lowUp = -1;
  double lowDown = -1;
  float lastCrossfader = -1;
  bool crossfaderSnapped = true;
  while (d.automix.status().state == Status::kMixing) {
    const double beat = d.beat(0);
    d.step();
    for (const Action& a : d.actions) {
      // Records the offset from the start of the first step where the incoming low rises past -0.5
      // and the outgoing low falls below it; both should come within a quarter beat of beat 32 of
      // 64.
      if (a.id == kLow1 && a.value > -0.5f && lowUp < 0) lowUp = beat - kStart;
      if (a.id == kLow0 && a.value < -0.5f && lowDown < 0) lowDown = beat - kStart;
      if (a.id == kXf) {
        // Each crossfader value is either below 0.94 in magnitude or exactly ±1, so it jumps to
        // the end instead of creeping there, and the values never decrease.
        crossfaderSnapped = crossfaderSnapped && (std::abs(a.value) < 0.94f || std::abs(a.value) == 1);
        EXPECT_GE(a.value, lastCrossfader);
        lastCrossfader = a.value;
      }
    }
  }
  EXPECT_GE(lowUp, kLength / 2);
  EXPECT_LE(lowUp, kLength / 2 + 0.25);
  EXPECT_GE(lowDown, kLength / 2);
  EXPECT_LE(lowDown, kLength / 2 + 0.25);
  EXPECT_TRUE(crossfaderSnapped);
  EXPECT_EQ(lastCrossfader, 1);

  // Landed: the outgoing deck stopped with its equaliser back at 0, sync released on the
  // incoming deck, which is live now; the next track is asked for on the free deck.
  EXPECT_TRUE(d.pressed(kPlay0));
  EXPECT_FALSE(d.in.decks[0].playing);
  EXPECT_TRUE(d.pressed(kSync1));
  EXPECT_FALSE(d.in.decks[1].synced);
  for (int id : {kLow0, kHigh0, kLow1, kHigh1}) EXPECT_EQ(controlValue(d.in, id), 0) << id;
  EXPECT_EQ(d.in.crossfader, 1);
  EXPECT_EQ(d.automix.status().state, Status::kLive);
  EXPECT_EQ(d.automix.status().from, 1);
  EXPECT_EQ(options(), 0);
  // The load request for the freed deck 0 comes one step after landing.
  d.step();
  EXPECT_EQ(d.loadRequests, std::vector<int>{0});
}

TEST_F(AutomixTest, TakingTheCrossfaderAbortsTakingAnotherControlDropsOnlyItsLane) {
  const struct {
    const char* what;
    int control;
    float by;
    bool aborts;
  } cases[] = {{"crossfader", kXf, 0.01f, true},
               {"crossfader within 0.002", kXf, 0.0015f, false},
               {"incoming high EQ", kHigh1, 0.05f, false},
               {"outgoing high EQ", kHigh0, -0.05f, false}};
  // A crossfader nudge of 0.01 aborts, but 0.0015 stays within a 0.002 tolerance. An EQ nudge only
  // drops that lane.
  for (const auto& c : cases) {
    Desk desk = twoTracks();
    ASSERT_TRUE(desk.stepUntil(Status::kMixing)) << c.what;
    while (desk.beat(0) < kStart + 40) desk.step();  // past the middle: every lane moves
    setControlValue(desk.in, c.control, controlValue(desk.in, c.control) + c.by);
    const float userValue = controlValue(desk.in, c.control);
    desk.step();
    EXPECT_EQ(desk.automix.status().state != Status::kMixing, c.aborts) << c.what;
    if (c.aborts) continue;
    // The lane is dropped: the control keeps the user's value until the transition lands.
    bool written = false;
    while (desk.automix.status().state == Status::kMixing) {
      desk.step();
      // Only writes made while still mixing count; landing may write the control again.
      written = written || (!desk.written(c.control).empty() && desk.automix.status().state == Status::kMixing);
    }
    // The tolerated crossfader nudge keeps its lane, so there is nothing to check.
    if (c.control == kXf) continue;
    EXPECT_FALSE(written) << c.what;
    // Only the incoming high EQ is held at the user's value; the outgoing one is only required to
    // go unwritten.
    if (c.control == kHigh1) {
      EXPECT_EQ(controlValue(desk.in, c.control), userValue) << c.what << ": not landed";
    }
  }
}

TEST_F(AutomixTest, AnAbortGlidesBorrowedControlsBackExceptThoseTheUserTook) {
  ASSERT_TRUE(d.stepUntil(Status::kMixing));
  untilBeat(0, kStart + 40);
  // The user takes the outgoing high EQ, then the crossfader.
  d.in.decks[0].eqHigh += 0.05f;
  d.step();
  // Taking the crossfader is what aborts.
  d.in.crossfader -= 0.1f;
  d.step();
  EXPECT_NE(d.automix.status().state, Status::kMixing);
  // Incoming lanes land at once; the outgoing low glides back to 0 over 8 beats.
  EXPECT_EQ(d.in.decks[1].eqLow, 0);
  const double from = d.beat(0);
  bool highWritten = false;
  while (d.beat(0) < from + 9) {
    d.step();
    highWritten = highWritten || !d.written(kHigh0).empty();
    // The low is still below 0 up to 7.5 beats in, and back at 0 by 9, allowing a step past the
    // 8-beat glide.
    if (d.beat(0) < from + 7.5) {
      EXPECT_LT(d.in.decks[0].eqLow, 0);
    }
  }
  EXPECT_EQ(d.in.decks[0].eqLow, 0);
  // The high EQ the user took is never written back.
  EXPECT_FALSE(highWritten);
}

TEST_F(AutomixTest, StoppingTheIncomingDeckDeclinesItsTrackUntilMixNow) {
  ASSERT_TRUE(d.stepUntil(Status::kMixing));
  untilBeat(0, kStart + 4);
  // Stopping the incoming deck mid-transition aborts it.
  d.in.decks[1].playing = false;
  d.step();
  EXPECT_NE(d.automix.status().state, Status::kMixing);
  d.steps(20);
  const Status s = d.automix.status();
  // It waits again, now counting down to the live track's end, with no options published for the
  // declined track.
  EXPECT_EQ(s.state, Status::kPlanned);
  EXPECT_NEAR(s.beatsUntil, 100 - d.beat(0), 0.05) << "the beats left in the live track";
  EXPECT_EQ(options(), 0);
  EXPECT_FALSE(d.in.decks[1].playing);

  ASSERT_TRUE(d.automix.mixNow());
  const double asked = d.beat(0);
  ASSERT_TRUE(d.stepUntil(Status::kMixing, 200));
  EXPECT_TRUE(d.in.decks[1].playing);
  // The next bar is at most 4 beats away; 4.1 allows for the step size.
  EXPECT_LE(d.beat(0) - asked, 4.1) << "mix-now starts at the next bar";
  EXPECT_FALSE(d.automix.mixNow()) << "not while mixing";
}

TEST_F(AutomixTest, ALiveTrackThatPlaysOutCutsOverToAPreparedNextTrack) {
  const struct {
    const char* what;
    double stoppedAt;  // ms before the end
    int state;
    bool cut;
  } cases[] = {{"within its last 1500 ms", 1000, Status::kStarting, true},
               {"earlier", 2000, Status::kPaused, false}};
  for (const auto& c : cases) {
    Desk desk = twoTracks();
    ASSERT_TRUE(desk.stepUntil(Status::kPlanned));
    // Nonzero EQ on the incoming deck shows the cut-over resets it to 0.
    desk.in.decks[1].eqLow = -0.7f;
    desk.in.decks[1].eqHigh = 0.3f;
    desk.in.decks[0].playing = false;
    // Stopping 1000 ms before the end falls within the 1500 ms window and cuts over; 2000 ms only
    // pauses.
    desk.in.decks[0].position = desk.in.decks[0].duration - c.stoppedAt;
    desk.step();
    EXPECT_EQ(desk.automix.status().state, c.state) << c.what;
    EXPECT_EQ(desk.pressed(kPlay1), c.cut) << c.what;
    if (!c.cut) continue;
    EXPECT_EQ(desk.in.crossfader, 1) << c.what;
    EXPECT_EQ(desk.in.decks[1].eqLow, 0) << c.what;
    EXPECT_EQ(desk.in.decks[1].eqHigh, 0) << c.what;
    desk.step();
    EXPECT_EQ(desk.automix.status().from, 1) << c.what;
  }
}

TEST_F(AutomixTest, WithBothDecksHeardTheCrossfaderPicksTheLiveDeckAndTheMiddleKeepsIt) {
  ASSERT_TRUE(d.stepUntil(Status::kMixing));
  // Turning off and on drops the transition, so the live deck must be read from the desk again.
  d.automix.enable(false);
  d.automix.enable(true);
  const struct {
    float crossfader;
    int live;
  } steps[] = {{-0.3f, 0}, {0, 0}, {0.2f, 1}, {0, 1}, {-0.01f, 0}};
  // A negative crossfader picks deck 0 and a positive one deck 1; exactly 0 keeps the previous
  // live deck.
  for (const auto& s : steps) {
    d.in.crossfader = s.crossfader;
    d.step();
    EXPECT_EQ(d.automix.status().from, s.live) << s.crossfader;
  }
}

TEST_F(AutomixTest, ATrackReadyAfterItsPhraseStartsAtTheNextBarInsteadOfLate) {
  Desk desk;
  desk.load(0, 1, 120, 100);
  desk.automix.enable(true);
  ASSERT_TRUE(desk.stepUntil(Status::kLive));
  // At beat 82 the 16-beat phrase from 80 has begun 2 beats ago: the plan starts at 84 with
  // the 16 beats left (100 - 84) giving 8.
  desk.in.decks[0].position = 82 * 500;
  desk.load(1, 2, 120, 100);
  ASSERT_TRUE(desk.stepUntil(Status::kPlanned));
  EXPECT_NEAR(desk.automix.status().beatsUntil, 84 - desk.beat(0), 0.05);
  // The 8 beats from 84 to 92 are 2 bars.
  EXPECT_STREQ(desk.automix.status().text, "Bass swap \u00b7 2 bars");
  const double beat = desk.stepUntilBegun();
  EXPECT_GE(beat, 84);
  EXPECT_LT(beat, 84.05);
}

TEST_F(AutomixTest, AfterASyncedTransitionTheTempoGlidesHomeOver64BeatsUnlessTakenOver) {
  const struct {
    const char* what;
    int interruption;  // 0 none, 1 the user moves the tempo, 2 sync engaged again
  } cases[] = {{"undisturbed", 0}, {"tempo taken over", 1}, {"sync engaged again", 2}};
  for (const auto& c : cases) {
    Desk desk = twoTracks(200);
    ASSERT_TRUE(desk.stepUntil(Status::kMixing));
    desk.in.decks[1].tempo = 0.4f;  // where the synced deck's tempo stands, as the application shows it
    while (desk.automix.status().state == Status::kMixing) desk.step();
    ASSERT_FALSE(desk.in.decks[1].synced) << c.what;
    // Set again after landing so the glide is measured from a known 0.4.
    desk.in.decks[1].tempo = 0.4f;
    const double from = desk.beat(1);
    bool interrupted = false;
    float lastWritten = 0.4f;
    for (int i = 0; i < 100000 && desk.beat(1) < from + 70; ++i) {
      // The interruption comes once deck 1 is 16 beats past landing.
      if (!interrupted && desk.beat(1) > from + 16) {
        interrupted = true;
        if (c.interruption == 1) desk.in.decks[1].tempo = 0.35f;
        if (c.interruption == 2) desk.in.decks[1].synced = true;
      }
      const double beat = desk.beat(1);
      desk.step();
      for (float v : desk.written(kTempo1)) {
        lastWritten = v;
        // Linear from 0.4 to 0 over the 64 beats from the first ramp step.
        EXPECT_NEAR(v, 0.4 * std::max(0.0, 1 - (beat - from) / 64), 0.01) << c.what << " at " << beat - from;
      }
      if (interrupted && c.interruption != 0) {
        // Once the user moves the tempo or sync is engaged again, the glide writes nothing more.
        EXPECT_TRUE(desk.written(kTempo1).empty()) << c.what;
      }
    }
    if (c.interruption == 0) {
      EXPECT_EQ(lastWritten, 0) << c.what;
    }
    if (c.interruption != 0) {
      // The glide stopped early: near the interruption it stands at 0.4 × (1 − 16/64) = 0.3.
      EXPECT_GT(lastWritten, 0.25f) << c.what;
    }
  }
}

TEST_F(AutomixTest, WithoutAutoLoadTheAutomixStopsItselfWhenNothingIsLeft) {
  Desk desk;
  desk.in.autoLoad = false;
  // An 8-beat track with auto load off leaves nothing to mix into.
  desk.load(0, 1, 120, 8);
  desk.automix.enable(true);
  bool stopped = false;
  for (int i = 0; i < 1000 && !stopped; ++i) {
    desk.step();
    // Disabling itself is reported as a kStopped action.
    for (const Action& a : desk.actions) stopped = stopped || a.kind == Action::kStopped;
  }
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(desk.automix.enabled());
  EXPECT_EQ(desk.automix.status().state, Status::kOff);
  EXPECT_TRUE(desk.loadRequests.empty());
}

TEST_F(AutomixTest, OffDuringATransitionPutsBorrowedControlsBackAndDisables) {
  ASSERT_TRUE(d.stepUntil(Status::kMixing));
  untilBeat(0, kStart + 40);
  std::vector<Action> out;
  // off returns the number of actions it appends to out.
  const int n = d.automix.off(out);
  EXPECT_EQ(n, static_cast<int>(out.size()));
  Input after = d.in;
  // Applied to a copy of the input to see where the controls end up.
  for (const Action& a : out) {
    ASSERT_EQ(a.kind, Action::kSet);
    EXPECT_TRUE(a.settled);
    setControlValue(after, a.id, a.value);
  }
  // Incoming lanes at their last values, the outgoing equaliser back where it was.
  EXPECT_EQ(after.decks[1].eqLow, 0);
  EXPECT_EQ(after.decks[1].eqHigh, 0);
  EXPECT_EQ(after.decks[0].eqLow, 0);
  EXPECT_EQ(after.decks[0].eqHigh, 0);
  EXPECT_FALSE(d.automix.enabled());
  EXPECT_EQ(d.automix.status().state, Status::kOff);
  d.step();
  // Once off, steps produce no actions.
  EXPECT_TRUE(d.actions.empty());
}

TEST_F(AutomixTest, SeekingTheOutgoingDeckFarBackAbortsTheTransition) {
  ASSERT_TRUE(d.stepUntil(Status::kMixing));
  untilBeat(0, kStart + 4);
  // From beat 36 back to 29, 7 beats behind.
  d.in.decks[0].position = (kStart - 3) * 500;
  d.step();
  EXPECT_NE(d.automix.status().state, Status::kMixing);
}

TEST_F(AutomixTest, PickingTheRecordingChoosesItAndAnyOtherPickDeselectsIt) {
  Recording r;
  r.startMs = 40 * 500;
  r.cueMs = 0;
  r.lengthBeats = 16;
  r.moves = {{0, kXf, -1, false}, {16, kXf, 1, false}};
  const struct {
    const char* what;
    bool held;
    std::vector<int> picks;
    int chosen;
    int count;
  } cases[] = {{"pick(100) without a recording", false, {100}, kBassSwap, 1},
               {"the recording offered", true, {}, kBassSwap, 2},
               {"pick(100) chooses it", true, {100}, kRecorded, 2},
               {"pick(40) deselects it", true, {100, 40}, kBassSwap, 2},
               {"pick(3) deselects it", true, {100, 3}, kBassSwap, 2}};
  for (const auto& c : cases) {
    Desk desk = twoTracks();
    if (c.held) desk.automix.setRecording(1, 2, &r, false);
    ASSERT_TRUE(desk.stepUntil(Status::kPlanned));
    desk.step();
    // The generation is read after a settling step, so a later rise can only come from the picks.
    const int generation = desk.automix.status().generation;
    for (int t : c.picks) desk.automix.pick(t);
    desk.step();
    MixOption o[4];
    ASSERT_EQ(desk.automix.options(o, 4), c.count) << c.what;
    const int chosen = static_cast<int>(std::find_if(o, o + c.count, [](const MixOption& m) { return m.chosen; }) - o);
    ASSERT_LT(chosen, c.count) << c.what;
    EXPECT_EQ(o[chosen].technique, c.chosen) << c.what;
    if (c.held) {
      // The recording is always listed last, after the computed options.
      EXPECT_EQ(o[c.count - 1].technique, kRecorded) << c.what;
    }
    if (c.picks == std::vector<int>{100} && !c.held) {
      EXPECT_EQ(desk.automix.status().generation, generation) << "nothing changed";
    }
  }
}

TEST_F(AutomixTest, AChosenRecordingIsReplayedOnItsRecordedBeat) {
  Recording r;
  r.startMs = 40 * 500;
  r.cueMs = 1000;
  r.lengthBeats = 16;
  r.moves = {{0, kXf, -1, false}, {8, kXf, 1, false}, {8, stripId(0, Strip::kFader), 0.8f, false},
             {12, stripId(0, Strip::kFader), 0.2f, false}};
  d.automix.setRecording(1, 2, &r, true);
  ASSERT_TRUE(d.stepUntil(Status::kPlanned));
  EXPECT_STREQ(d.automix.status().text, "Your mix \u00b7 4 bars");
  // cueMs of 1000 cues deck 1 at 1000 ms.
  EXPECT_NEAR(d.in.decks[1].position, 1000, 0.01) << "cued at the recorded position";
  const double beat = d.stepUntilBegun();
  EXPECT_GE(beat, 40);
  EXPECT_LT(beat, 40.05);
  untilBeat(0, 40 + 10);
  // The fader moves from 0.8 at beat 8 to 0.2 at beat 12, so at beat 10 it stands at 0.8 + (0.2 −
  // 0.8) × 0.5 = 0.5.
  EXPECT_NEAR(d.in.decks[0].fader, 0.5f, 0.02f) << "half way down the recorded fader move";
  while (d.automix.status().state == Status::kMixing) d.step();
  // Landed: the fader goes back to where it was (its restore), the deck is stopped.
  EXPECT_FLOAT_EQ(d.in.decks[0].fader, 0.8f);
  EXPECT_FALSE(d.in.decks[0].playing);
}

TEST_F(AutomixTest, ATapeIsStartedAheadAndTheTransitionFollowsItToItsEnd) {
  // Start at 40 * 500 ms (beat 40), cue 0, 16 beats long.
  const TapeMix tape{40 * 500, 0, 16};
  ASSERT_TRUE(d.automix.setTape(1, 2, &tape, true));
  bool started = false;
  for (int i = 0; i < 100 && !started; ++i) {
    d.step();
    // The tape is started ahead of its start beat, on deck 0.
    for (const Action& a : d.actions) started = started || (a.kind == Action::kTapeStart && a.deck == 0 && a.id == 1);
  }
  ASSERT_TRUE(started);
  d.in.tapeState = 1;  // the application has the tape waiting
  d.steps(3);
  // A waiting tape keeps the plan pending.
  EXPECT_EQ(d.automix.status().state, Status::kPlanned);
  d.in.tapeState = 2;  // the tape runs: it moves the controls itself
  d.in.tapeProgress = 0.25;
  d.in.decks[1].playing = true;
  d.step();
  EXPECT_EQ(d.automix.status().state, Status::kMixing);
  // Progress is taken from the application's tape progress, not from beats.
  EXPECT_EQ(d.automix.status().progress, 0.25);
  EXPECT_STREQ(d.automix.status().text, "Your mix \u00b7 4 bars");
  // With the crossfader fully on deck 1 when the tape ends, the outgoing deck is silent and gets
  // stopped.
  d.in.crossfader = 1;
  d.in.tapeState = 0;  // the tape is done
  d.step();
  bool stopped = false;
  for (const Action& a : d.actions) stopped = stopped || a.kind == Action::kTapeStop;
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(d.pressed(kPlay0)) << "the silent outgoing deck is stopped";
  EXPECT_EQ(d.automix.status().state, Status::kLive);
  EXPECT_EQ(d.automix.status().from, 1);
}

TEST_F(AutomixTest, EnablingAfreshKeepsTheRecordingAndBumpsTheOptionsGeneration) {
  Recording r;
  r.startMs = 40 * 500;
  r.lengthBeats = 16;
  d.automix.setRecording(1, 2, &r, true);
  ASSERT_TRUE(d.stepUntil(Status::kPlanned));
  const int generation = d.automix.status().generation;
  // Disabling bumps the generation and withdraws the options.
  d.automix.enable(false);
  EXPECT_GT(d.automix.status().generation, generation);
  EXPECT_EQ(options(), 0);
  d.automix.enable(true);
  ASSERT_TRUE(d.stepUntil(Status::kPlanned));
  // The held recording survives the off and on and is planned again.
  EXPECT_STREQ(d.automix.status().text, "Your mix \u00b7 4 bars");
}

}  // namespace
}  // namespace solvane::automix::testing
