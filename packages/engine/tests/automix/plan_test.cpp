// Plans: lanes, the plain transition's placement, swap, cue and curves, recorded plans, names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automix/control_ids.h"
#include "automix/plan.h"
#include "automix/technique_names.h"

namespace solvane::automix {
namespace {

// A deck with a grid at `bpm` whose track lasts `beats` beats after its first beat.
Deck gridDeck(double bpm, double beats, double firstBeat = 0) {
  // The track is 7 and the fader 0.8, and the duration counts `beats` from the first beat at 60000
  // / bpm ms each.
  Deck d;
  d.track = 7;
  d.bpm = bpm;
  d.firstBeat = firstBeat;
  d.duration = firstBeat + beats * 60000 / bpm;
  d.fader = 0.8f;
  return d;
}

// Returns the first lane for `control`, or nullptr when the plan has none.
const Lane* laneOf(const Plan& p, int control) {
  for (const Lane& l : p.lanes) {
    if (l.control == control) return &l;
  }
  return nullptr;
}

std::vector<std::pair<double, float>> pointsOf(const Lane& l) {
  std::vector<std::pair<double, float>> out;
  for (const Lane::Point& p : l.points) out.emplace_back(p.beat, p.value);
  return out;
}

// At beat 4 the lane has two points, and the later value 3 wins, so beat 6 lies halfway between 3
// and 5. Before beat 0 and after beat 8 the end values hold, and an empty lane reads 0.
TEST(Lane, HoldsOutsideItsPointsInterpolatesBetweenAndTakesTheLaterOfTwoOnOneBeat) {
  const Lane lane{1, {{0, 0}, {4, 1}, {4, 3}, {8, 5}}};
  const struct {
    double beat;
    float value;
  } cases[] = {{-1, 0}, {0, 0}, {2, 0.5f}, {4, 3}, {6, 4}, {8, 5}, {9, 5}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(lane.at(c.beat), c.value) << "beat " << c.beat;
  EXPECT_EQ(Lane{}.at(3), 0.0f);
}

// Tracks at 120 bpm (500 ms a beat), first beat at 0: a track of T beats ends at beat T, so
// the last beat usable for a transition is E = T - 4.
TEST(PlainPlan, PlacementTakesTheLongestPhraseNotYetPassedElseTheNextBar) {
  const struct {
    const char* what;
    double beats;
    double nowBeat;
    bool now;
    double start;
    double length;
  } cases[] = {
      // 64 beats from floor((296 - 64) / 32) x 32 = 224.
      {"300 beats from the start", 300, 0, false, 224, 64},
      {"224 passed half a beat ago still counts", 300, 224.5, false, 224, 64},
      // 32 beats from floor(264 / 32) x 32 = 256.
      {"300 beats at beat 230", 300, 230, false, 256, 32},
      // 16 beats from floor(280 / 16) x 16 = 272.
      {"only the 16-beat phrase is left", 300, 257, false, 272, 16},
      // Nothing fits: the next bar, 24 beats left give 16.
      {"no phrase is left", 300, 273, false, 276, 16},
      {"now mode at 101.95", 300, 101.95, true, 104, 32},
      {"now mode at 100.05: the bar passed 0.05 beat ago", 300, 100.05, true, 100, 32},
      {"now mode at 100.15", 300, 100.15, true, 104, 32},
      {"now mode at the start", 300, 0, true, 0, 32},
  };
  // With E = 296 the plan takes the longest phrase that still fits. A 64-beat phrase starts at
  // floor(232 / 32) × 32 = 224, and a start passed half a beat ago still counts. When no phrase is
  // left it starts on the next bar, and 296 − 276 = 20 beats give a length of 16. In now mode it
  // starts on the next bar unless a bar passed within 0.1 beat, so 100.05 starts at 100 and 100.15
  // at 104.
  const Deck to = gridDeck(120, 200);
  for (const auto& c : cases) {
    const Plan p = plan(gridDeck(120, c.beats), to, 0, c.nowBeat, c.now, -1);
    EXPECT_DOUBLE_EQ(p.start, c.start) << c.what;
    EXPECT_DOUBLE_EQ(p.length, c.length) << c.what;
    EXPECT_EQ(p.now, c.now) << c.what;
  }
}

// In now mode at beat 100 the plan starts at 100; R beats are left until the track's end.
// The swap U is a quarter beat, length / 8 below 4 beats; it shows in the incoming low lane.
TEST(PlainPlan, LengthFollowsTheBeatsLeftAndTheSwapShrinksWithIt) {
  const struct {
    double left;
    double length;
    double swap;
  } cases[] = {{36, 32, 0.25},  {35.9, 16, 0.25}, {20, 16, 0.25}, {19.9, 8, 0.25},       {12, 8, 0.25},
               {11, 4, 0.25},   {5, 4, 0.25},     {4.9, 4.65, 0.25}, {1, 0.75, 0.09375}, {0.75, 0.5, 0.0625},
               {0.6, 0.5, 0.0625}};
  for (const auto& c : cases) {
    // A length L of 8, 16 or 32 is taken once L + 4 beats remain, so 36 gives 32 and 35.9 gives
    // 16. Below that it is R − 0.25 with a floor of 0.5: 4.9 gives 4.65, 1 gives 0.75 and 0.6
    // gives 0.5. The swap becomes length / 8 once the length is under 4 beats, e.g. 0.75 / 8 =
    // 0.09375.
    const Plan p = plan(gridDeck(120, 100 + c.left), gridDeck(120, 200), 0, 100, true, -1);
    EXPECT_DOUBLE_EQ(p.start, 100) << c.left;
    EXPECT_NEAR(p.length, c.length, 1e-9) << c.left;
    const Lane* low = laneOf(p, stripId(1, Strip::kEqLow));
    ASSERT_NE(low, nullptr);
    // The incoming low lane is cut, held to the swap, then opened, so the swap is the gap between
    // its last two points.
    ASSERT_EQ(low->points.size(), 3u);
    EXPECT_NEAR(low->points[2].beat - low->points[1].beat, c.swap, 1e-9) << c.left;
  }
}

// Bars at 120 bpm are 2000 ms, so a first beat at -1200 puts the first bar line at 800, and at 100
// bpm -1 + 2400 gives 2399. Without a grid the cue is 0, and the plan always enters at beat 0.
TEST(PlainPlan, CueIsTheFirstBarAtOrAfterTheTrackStart) {
  const struct {
    double bpm;
    double firstBeat;
    double cue;
  } cases[] = {
      {120, -1200, 800},  // bars of 2000 ms
      {120, 300, 300},
      {120, -4000, 0},
      {100, -1, 2399},  // bars of 2400 ms
      {0, -500, 0},     // no grid
  };
  for (const auto& c : cases) {
    Deck to = gridDeck(120, 100);
    to.bpm = c.bpm;
    to.firstBeat = c.firstBeat;
    const Plan p = plan(gridDeck(120, 300), to, 0, 0, false, -1);
    EXPECT_NEAR(p.cueMs, c.cue, 1e-9) << c.bpm << " bpm, first beat " << c.firstBeat;
    EXPECT_EQ(p.enterBeat, 0);
  }
}

// The start is clamped to the outgoing deck's half, so from deck 0 a value of 0.3 starts at 0 and
// from deck 1 a value of -0.2 starts at 0. The fader passes the middle at beat 32 and ends fully
// on the incoming side.
TEST(PlainPlan, CrossfaderStartsOnTheOutgoingHalfAndEndsFullyIncoming) {
  const struct {
    int from;
    float crossfader;
    float first;
    float last;
  } cases[] = {{0, -0.6f, -0.6f, 1}, {0, 0.3f, 0, 1}, {0, -1, -1, 1}, {1, 0.5f, 0.5f, -1}, {1, -0.2f, 0, -1}, {1, 1, 1, -1}};
  for (const auto& c : cases) {
    const Plan p = plan(gridDeck(120, 300), gridDeck(120, 100), c.from, 0, false, c.crossfader);
    const Lane* x = laneOf(p, kCrossfaderId);
    ASSERT_NE(x, nullptr);
    const std::vector<std::pair<double, float>> expected = {{0, c.first}, {32, 0}, {64, c.last}};
    EXPECT_EQ(pointsOf(*x), expected) << "from deck " << c.from << " at " << c.crossfader;
  }
}

TEST(PlainPlan, SwapsTheBassAtTheMiddleAndRestoresTheOutgoingEqualiser) {
  Deck from = gridDeck(120, 300);
  from.eqLow = -0.2f;
  from.eqHigh = 0.1f;
  // The outgoing deck's low of -0.2 and high of 0.1 should reappear as lane start points and
  // restores.
  const Plan p = plan(from, gridDeck(120, 100), 0, 0, false, -0.5f);
  EXPECT_EQ(p.technique, kBassSwap);
  EXPECT_EQ(p.text, "Bass swap \u00b7 16 bars");
  EXPECT_EQ(p.fromBar, -1);
  EXPECT_FALSE(p.follow);
  EXPECT_FALSE(p.shiftKey);
  EXPECT_TRUE(p.events.empty());

  const struct {
    int control;
    std::vector<std::pair<double, float>> points;
  } lanes[] = {
      {kCrossfaderId, {{0, -0.5f}, {32, 0}, {64, 1}}},
      {stripId(1, Strip::kEqLow), {{0, -1}, {32, -1}, {32.25, 0}}},
      {stripId(0, Strip::kEqLow), {{32, -0.2f}, {32.25, -1}}},
      {stripId(1, Strip::kEqHigh), {{0, -0.4f}, {32, 0}}},
      {stripId(0, Strip::kEqHigh), {{32, 0.1f}, {64, -0.4f}}},
  };
  // Lanes are compared in order. The bass swaps in the quarter beat after the middle, the incoming
  // high rises to 0 by the middle, and the outgoing high falls from the middle to the end.
  ASSERT_EQ(p.lanes.size(), std::size(lanes));
  for (size_t i = 0; i < p.lanes.size(); ++i) {
    EXPECT_EQ(p.lanes[i].control, lanes[i].control) << i;
    EXPECT_EQ(pointsOf(p.lanes[i]), lanes[i].points) << i;
  }
  // The outgoing EQ is restored to its values before the transition, gliding over 8 beats.
  ASSERT_EQ(p.restores.size(), 2u);
  const Restore expected[] = {{stripId(0, Strip::kEqLow), -0.2f, 0, 8, false}, {stripId(0, Strip::kEqHigh), 0.1f, 0, 8, false}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(p.restores[i].control, expected[i].control);
    EXPECT_EQ(p.restores[i].before, expected[i].before);
    EXPECT_EQ(p.restores[i].after, expected[i].after);
    EXPECT_EQ(p.restores[i].glideBeats, expected[i].glideBeats);
    EXPECT_FALSE(p.restores[i].capture);
  }
}

Recording::Move move(double beat, int control, float value, bool press = false) { return {beat, control, value, press}; }

// Replayed for deck 1, crossfader values are negated, deck 0 ids become deck 1's (21 to 37 in the
// strip block), and a routing to deck 0 becomes a routing to deck 1. Presses and effect moves
// become events in beat order, not lanes. A start of 10000 ms at 500 ms a beat is beat 20, and 16
// beats make 4 bars.
TEST(RecordedPlan, ReplayedFromDeckOneMirrorsControlsAndValues) {
  Recording r;
  r.startMs = 10000;
  r.cueMs = 2500;
  r.lengthBeats = 16;
  r.moves = {move(0, kCrossfaderId, -1), move(8, kCrossfaderId, 0.4f), move(1, 21, 0.3f),
             move(2, buttonId(0, Button::kPlay), 1, true), move(3, kFxRouteId, 1), move(5, kFxUnitId + 2, 1, true)};
  const Plan p = recordedPlan(r, gridDeck(120, 300), 1);
  EXPECT_EQ(p.technique, kRecorded);
  EXPECT_DOUBLE_EQ(p.start, 20);  // 10000 ms at 120 bpm
  EXPECT_EQ(p.cueMs, 2500);
  EXPECT_EQ(p.text, "Your mix \u00b7 4 bars");

  const Lane* x = laneOf(p, kCrossfaderId);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(pointsOf(*x), (std::vector<std::pair<double, float>>{{0, 1}, {8, -0.4f}}));
  // An unnamed id of deck 0's strip block (21) belongs to deck 1's (37) when mirrored.
  EXPECT_NE(laneOf(p, 37), nullptr);
  ASSERT_EQ(p.events.size(), 3u);
  EXPECT_EQ(p.events[0].control, buttonId(1, Button::kPlay));
  EXPECT_TRUE(p.events[0].press);
  EXPECT_EQ(p.events[0].value, 1);
  EXPECT_EQ(p.events[1].control, kFxRouteId);
  EXPECT_EQ(p.events[1].value, 2);  // routed to deck 0 becomes routed to deck 1
  EXPECT_EQ(p.events[2].control, kFxUnitId + 2);
  EXPECT_TRUE(p.events[2].press);
}

TEST(RecordedPlan, OutgoingLevelsScaleAndSettingsShiftToWhereTheDeckStandsNow) {
  Deck from = gridDeck(120, 300);
  from.fader = 0.4f;
  from.eqHigh = 0.1f;
  from.stemVolume[1] = 0.5f;
  from.tempo = 0.2f;
  const struct {
    const char* what;
    int control;
    std::vector<float> recorded;
    std::vector<float> replayed;
  } cases[] = {
      {"fader from 0.8 is halved", stripId(0, Strip::kFader), {0.8f, 0.6f, 0}, {0.4f, 0.3f, 0}},
      {"fader from 0.005 is shifted", stripId(0, Strip::kFader), {0.005f, 0.5f, 1}, {0.4f, 0.895f, 1}},
      {"stem volume scales", stemVolumeId(0, 1), {1, 0.5f}, {0.5f, 0.25f}},
      {"high EQ shifts and clamps", stripId(0, Strip::kEqHigh), {-0.2f, 0.5f, 0.95f}, {0.1f, 0.8f, 1}},
      {"tempo shifts", buttonId(0, Button::kTempo), {0, -0.5f}, {0.2f, -0.3f}},
      {"the incoming deck's fader stays", stripId(1, Strip::kFader), {0.8f, 0.2f}, {0.8f, 0.2f}},
      {"the crossfader stays", kCrossfaderId, {-1, 0.5f}, {-1, 0.5f}},
  };
  for (const auto& c : cases) {
    Recording r;
    r.lengthBeats = 8;
    for (size_t i = 0; i < c.recorded.size(); ++i) r.moves.push_back(move(static_cast<double>(i), c.control, c.recorded[i]));
    const Plan p = recordedPlan(r, from, 0);
    const Lane* l = laneOf(p, c.control);
    ASSERT_NE(l, nullptr) << c.what;
    ASSERT_EQ(l->points.size(), c.replayed.size()) << c.what;
    for (size_t i = 0; i < c.replayed.size(); ++i) EXPECT_NEAR(l->points[i].value, c.replayed[i], 1e-6) << c.what;
  }
}

TEST(RecordedPlan, RestoresTheOutgoingDecksOwnControlsButNotItsTempo) {
  Deck from = gridDeck(120, 300);
  from.fader = 0.5f;
  Recording r;
  r.lengthBeats = 8;
  r.moves = {move(0, stripId(0, Strip::kFader), 0.5f), move(0, stripId(0, Strip::kEqLow), 0),
             move(0, stemVolumeId(0, 2), 1),          move(0, buttonId(0, Button::kTempo), 0),
             move(0, stripId(1, Strip::kFader), 0.8f), move(0, kCrossfaderId, -1),
             move(8, stripId(0, Strip::kFader), 0),   move(8, stripId(0, Strip::kEqLow), -1),
             move(8, stemVolumeId(0, 2), 0),          move(8, buttonId(0, Button::kTempo), 0.1f)};
  // Only the outgoing fader, low EQ and stem volume are restored, each to its value at the start.
  // Tempo, the incoming fader and the crossfader get no restore.
  const Plan p = recordedPlan(r, from, 0);
  const struct {
    int control;
    float before;
    float after;
  } expected[] = {{stripId(0, Strip::kFader), 0.5f, 0.5f}, {stripId(0, Strip::kEqLow), 0, 0}, {stemVolumeId(0, 2), 1, 1}};
  ASSERT_EQ(p.restores.size(), std::size(expected));
  for (size_t i = 0; i < p.restores.size(); ++i) {
    EXPECT_EQ(p.restores[i].control, expected[i].control);
    EXPECT_EQ(p.restores[i].before, expected[i].before);
    EXPECT_EQ(p.restores[i].after, expected[i].after);
    EXPECT_EQ(p.restores[i].glideBeats, 8);
  }
}

// Echo beats and wet need two or more moves to keep a lane, while echo on keeps a single move.
TEST(RecordedPlan, KeepsEchoSettingsOnlyWhenChangedTwice) {
  const struct {
    int control;
    int moves;
    bool kept;
  } cases[] = {{echoId(0, Echo::kBeats), 1, false}, {echoId(0, Echo::kBeats), 2, true},
               {echoId(0, Echo::kWet), 1, false},   {echoId(1, Echo::kWet), 3, true},
               {echoId(0, Echo::kOn), 1, true}};
  for (const auto& c : cases) {
    Recording r;
    r.lengthBeats = 8;
    for (int i = 0; i < c.moves; ++i) r.moves.push_back(move(i, c.control, 0.25f * static_cast<float>(i + 1)));
    const Plan p = recordedPlan(r, gridDeck(120, 300), 0);
    EXPECT_EQ(laneOf(p, c.control) != nullptr, c.kept) << c.control << " x" << c.moves;
  }
}

// A length of 0.1 is raised to 0.25, the start of 1000 ms is beat 2, and with no moves there are
// no lanes, events or restores.
TEST(RecordedPlan, LastsAtLeastAQuarterBeatAndATapeIsOnlyTimed) {
  Recording tape;
  tape.startMs = 1000;
  tape.cueMs = 400;
  tape.lengthBeats = 0.1;
  const Plan p = recordedPlan(tape, gridDeck(120, 300), 0);
  EXPECT_EQ(p.length, 0.25);
  EXPECT_DOUBLE_EQ(p.start, 2);
  EXPECT_TRUE(p.lanes.empty());
  EXPECT_TRUE(p.events.empty());
  EXPECT_TRUE(p.restores.empty());
  EXPECT_EQ(p.text, "Your mix \u00b7 0 bar");
}

// Bars are beats / 4 rounded, with the singular at 1, so 6 beats show 2 bars, 2 beats 1 bar and
// 0.25 beat 0 bar. Echo out, Loop out and Cut show no bar count.
TEST(TechniqueNames, NamesAndDescriptions) {
  const struct {
    int technique;
    const char* name;
  } names[] = {{0, "Drums first"},   {3, "Bass swap"},          {7, "Cut"}, {8, "Vocal handoff"},
               {9, "Vocal handoff + echo"}, {11, "Vocal handoff + filter + echo"},
               {35, "Breakdown blend + filter + echo"}, {36, ""}, {-1, ""}, {99, ""}, {100, "Your mix"}};
  for (const auto& c : names) EXPECT_EQ(techniqueName(c.technique), c.name) << c.technique;

  const struct {
    int technique;
    double beats;
    const char* text;
  } descriptions[] = {{3, 64, "Bass swap \u00b7 16 bars"}, {3, 2, "Bass swap \u00b7 1 bar"},
                      {3, 8, "Bass swap \u00b7 2 bars"},   {4, 6, "Filter out \u00b7 2 bars"},
                      {5, 8, "Echo out"},                   {6, 4, "Loop out"},
                      {7, 4, "Cut"},                        {100, 0.25, "Your mix \u00b7 0 bar"}};
  for (const auto& c : descriptions) EXPECT_EQ(describe(c.technique, c.beats), c.text) << c.technique;
}

}  // namespace
}  // namespace solvane::automix
