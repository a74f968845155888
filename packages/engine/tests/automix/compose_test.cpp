// Composed stem techniques: normalising, the technique a composition makes, the seeds,
// classification and scoring, and the search.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automix/compose.h"
#include "automix/control_ids.h"
#include "automix/technique_names.h"
#include "track_maps.h"

namespace solvane::automix::testing {
namespace {

// Builds the two-deck context that every scoring test starts from, with the outgoing map on track
// 1 and the incoming map on track 2, both at 120 bpm. The keys default to 0 and can be set to make
// a clash. The EXPECT_TRUE makes a case fail at once if the maps give no context, rather than
// scoring an empty Ctx.
Ctx contextOf(const char* out, const char* in, int outKey = 0, int inKey = 0) {
  const MapText o(out);
  const MapText i(in);
  Deck d0 = o.deck(1, 120);
  Deck d1 = i.deck(2, 120);
  d0.key = outKey;
  d1.key = inKey;
  Ctx ctx;
  EXPECT_TRUE(context(d0, d1, o.map(1, 120), i.map(2, 120), 0, 0, false, -1, ctx));
  return ctx;
}

// Every stem handed over at `at` with cuts, for a body of `bars`.
Composition handover(int bars, int at) {
  Composition c;
  c.bars = static_cast<int8_t>(bars);
  // All four stems enter, reach full level, duck and leave on the same bar, and the fades keep
  // their defaults. As the Composed test shows for stem 1, that makes each stem a cut at `at`.
  for (int s = 0; s < 4; ++s) c.inStart[s] = c.inFull[s] = c.outDuck[s] = c.outStart[s] = static_cast<int8_t>(at);
  return c;
}

// The cases show fade lengths snapping down to a power of two (3 to 2, 5 to 4) and negative fades
// going to 0. Starts and exits are pulled back inside `bars`, and a stem's full and duck bars are
// ordered against its start and fade.
TEST(Normalize, FadesSnapStartsStayInsideAndEchoNeedsSomethingLeft) {
  Composition c = handover(16, 4);
  c.inFade[0] = 3;
  c.inFade[1] = 5;
  c.inFade[2] = -1;
  c.outFade[3] = 3;
  c.inStart[3] = 15;
  c.inFade[3] = 4;
  c.inFull[1] = 2;
  c.outDuck[2] = 9;
  c.outStart[0] = 20;
  // Only the two flourish bits survive: 0xFF comes back as 3.
  c.flourish = 0xFF;
  normalize(c);
  EXPECT_EQ(c.inFade[0], 2) << "3 lies between 2 and 4: the shorter";
  EXPECT_EQ(c.inFade[1], 4);
  EXPECT_EQ(c.inFade[2], 0);
  EXPECT_EQ(c.outFade[3], 2);
  // A start of 15 with a fade of 4 would end at 19, so the start moves to 16 - 4 = 12.
  EXPECT_EQ(c.inStart[3], 12) << "a fade of 4 ends inside the body";
  // Stem 1 starts at 4 with its fade snapped from 5 to 4, so a full bar of 2 is raised to 4 + 4 =
  // 8.
  EXPECT_EQ(c.inFull[1], 8) << "full once the fade has ended";
  EXPECT_EQ(c.outDuck[2], 4) << "ducked no later than it leaves";
  EXPECT_EQ(c.outStart[0], 16);
  EXPECT_EQ(c.flourish, 3);

  // With every outgoing stem gone at bar 0, nothing is left to echo. The echo bit is cleared and
  // the filter bit stays.
  Composition gone = handover(16, 0);
  gone.flourish = Composition::kEcho | Composition::kFilter;
  normalize(gone);
  EXPECT_EQ(gone.flourish, Composition::kFilter) << "every outgoing stem leaves at bar 0: no echo";
}

// Traces one normalised composition through composed() and checks each lane's breakpoints in bars
// and the flourish events, so that any change to the shapes shows as a differing list.
TEST(Composed, LanesHoldsCutsAndFlourishes) {
  Composition c = handover(16, 8);
  c.inStart[0] = 2;
  c.inFade[0] = 1;
  c.inFull[0] = 4;
  c.outDuck[1] = 2;
  c.outStart[1] = 4;
  c.outFade[1] = 2;
  c.flourish = Composition::kEcho | Composition::kFilter;
  normalize(c);
  const TechniqueT t = composed(c);
  // A composed technique uses stems and tempo, none of the exit, harmonic or phrased flags, and
  // offers exactly one length: the body's bars.
  EXPECT_TRUE(t.stems && t.tempo && !t.exit && !t.harmonic && !t.phrased);
  ASSERT_EQ(t.lengths.count, 1);
  EXPECT_EQ(t.lengths.items[0], 16);
  // Gathers the points of every lane with the given role, in lane order, so a missing or
  // duplicated lane also changes the comparison.
  const auto points = [&](Role role) {
    std::vector<std::pair<float, float>> out;
    for (const LaneT& l : t.lanes) {
      if (l.role != role) continue;
      for (const PointT& p : l.points) out.emplace_back(p.bars, p.value);
    }
    return out;
  };
  using P = std::vector<std::pair<float, float>>;
  // Stem 0 starts at 2 with a fade of 1, so it reaches 0.71 at bar 3. It holds there until inFull
  // at 4, then rises to 1 over a quarter bar.
  EXPECT_EQ(points(kInDrums), (P{{0, 0}, {2, 0}, {3, 0.71f}, {4, 0.71f}, {4.25f, 1}})) << "held at 0.71 until full";
  // A zero-length fade becomes a rise from 0 to 1 over a sixteenth of a bar (8 to 8.0625).
  EXPECT_EQ(points(static_cast<Role>(kInDrums + 1)), (P{{0, 0}, {8, 0}, {8.0625f, 1}})) << "a cut";
  // Outgoing stem 1 ducks at 2 over a quarter bar and holds the ducked level until outStart at 4.
  // Its fade of 2 then brings it to 0 at bar 6.
  EXPECT_EQ(points(static_cast<Role>(kOutDrums + 1)), (P{{0, kPresent}, {2, kPresent}, {2.25f, kPresentDucked}, {4, kPresentDucked}, {6, 0}}));
  // The outgoing cut ends on the handover bar, so it begins at 8 - 0.0625 = 7.9375.
  EXPECT_EQ(points(kOutDrums), (P{{0, kPresent}, {7.9375f, kPresent}, {8, 0}})) << "cut a sixteenth early";
  // The filter flourish stays at kPresent until bar 4, then moves to 0.7 by the handover at bar 8.
  EXPECT_EQ(points(kOutFilter), (P{{0, kPresent}, {4, kPresent}, {8, 0.7f}}));
  // Events are compared as (bar, role) pairs in the order composed() emits them: the echo set-up a
  // quarter bar before the handover, then the fader and echo at bar 8.
  std::vector<std::pair<float, int>> events;
  for (const EventT& e : t.events) events.emplace_back(e.bars, e.role);
  EXPECT_EQ(events, (std::vector<std::pair<float, int>>{
                        {7.75f, kOutEchoBeats}, {7.75f, kOutEchoWet}, {7.75f, kOutEchoOn}, {8, kOutFader}, {8, kOutEchoOn}}));
}

// Seed 0 scales with the body. Drums enter at bars / 8 (16 gives 2) with a one-bar fade and are
// full at bars / 2. Outgoing stem 3 leaves at three quarters (16 gives 12).
TEST(ComposeSeeds, TheFirstBringsTheDrumsInAtAnEighth) {
  const struct {
    int bars;
    int drumsIn;
  } cases[] = {{8, 1}, {16, 2}, {32, 4}};
  for (const auto& c : cases) {
    const Composition s = composeSeed(0, c.bars);
    EXPECT_EQ(s.inStart[0], c.drumsIn) << c.bars;
    EXPECT_EQ(s.inFade[0], 1) << c.bars;
    EXPECT_EQ(s.inFull[0], c.bars / 2) << c.bars;
    EXPECT_EQ(s.outStart[3], 3 * c.bars / 4) << c.bars;
  }
  // Seed 2 swaps stem 3 at bar 0 in both directions and brings incoming stem 2 to full at bar 10
  // of 16.
  const Composition third = composeSeed(2, 16);
  EXPECT_EQ(third.inStart[3], 0);
  EXPECT_EQ(third.outStart[3], 0);
  EXPECT_EQ(third.inFull[2], 10);
}

// One composition scored at bar 24 into bar 0 over 16 bars, without a bound.
bool score(const Ctx& ctx, const Composition& c, double& s, int& id, const std::vector<int>* recent = nullptr) {
  Plan built;
  int budget = 0;
  // The span is 24 bars into the outgoing track, bar 0 of the incoming track, over 16 bars. A
  // bound of 1e18 keeps pruning from rejecting anything, and the budget is a throwaway local.
  return scoreComposed(ctx, {-1, 24, 0, 16}, c, recent, built, s, id, [](int) { return 1e18; }, budget);
}

// The same seed 2 is scored against four outgoing setups. The family it lands in depends on what
// the outgoing track does in the body, and keys 1 against 14 reject it in both cases.
TEST(ScoreComposed, TheThirdSeedIsAVocalHandoffAnAcapellaOrNothing) {
  const char* in = "8 ---V .8 | 40 DBMV .8";
  const struct {
    const char* what;
    const char* out;
    int outKey;
    int inKey;
    int family;  // -1: rejected
  } cases[] = {
      {"the outgoing track sings into the body", "24 DBMV .8 | 24 DBM- .8", 0, 0, kFamilyVocalHandoff},
      {"the outgoing track is instrumental", "48 DBM- .8", 0, 0, kFamilyAcapellaOver},
      {"keys that clash", "24 DBMV .8 | 24 DBM- .8", 1, 14, -1},
      {"keys that clash, instrumental", "48 DBM- .8", 1, 14, -1},
  };
  for (const auto& c : cases) {
    double s = 0;
    int id = 0;
    // A new context for each case, since each case sets its own keys.
    const bool kept = score(contextOf(c.out, in, c.outKey, c.inKey), composeSeed(2, 16), s, id);
    EXPECT_EQ(kept, c.family >= 0) << c.what;
    if (kept) {
      // A kept seed is reported with the case's family and no flourish bits.
      EXPECT_EQ(id, composedId(c.family, 0)) << c.what;
    }
  }
}

// The outgoing vocals leave at bar 8 in every case. Incoming vocals at 8 or 9 are kept, and at 10
// they leave two bars empty and the composition is rejected.
TEST(ScoreComposed, OutgoingVocalsLeftToNobodyForTwoBarsAreAHole) {
  // Incoming phrases at every bar, so that the vocals may enter on any.
  const Ctx ctx = contextOf("48 DBMV .8", "48 DBMV .8 p1");
  const struct {
    int inVocals;  // the outgoing vocals leave at bar 8
    bool kept;
  } cases[] = {{8, true}, {9, true}, {10, false}};
  for (const auto& c : cases) {
    Composition comp = handover(16, 8);
    // Setting start and full to the same bar makes the incoming vocals a cut rather than a fade.
    comp.inStart[3] = comp.inFull[3] = static_cast<int8_t>(c.inVocals);
    double s = 0;
    int id = 0;
    EXPECT_EQ(score(ctx, comp, s, id), c.kept) << "incoming vocals at " << c.inVocals;
  }
}

// Checks the repetition cost against the recent list, newest first. From the cases, a repeated
// family adds 8 and a repeated flourish adds 4. Both are divided by how far back the match is (1,
// 2 or 3), and matches four back or on table techniques add nothing.
TEST(ScoreComposed, TheLastTransitionsMakeTheSameFamilyAndFlourishCostMore) {
  const Ctx ctx = contextOf("48 DBMV .8 p4", "48 DBMV .8 p4");
  Composition comp = composeSeed(0, 16);
  comp.flourish = Composition::kFilter;
  double alone = 0;
  int id = 0;
  ASSERT_TRUE(score(ctx, comp, alone, id));
  // The id carries the flourish, so flourishOf recovers kFilter, and familyOf gives the family the
  // scoring chose.
  ASSERT_EQ(flourishOf(id), Composition::kFilter);
  const int family = familyOf(id);
  const int same = composedId(family, 0);
  // A family other than the seed's, so that only the flourish repeats in that case.
  const int sameFlourish = composedId(family == kFamilyBassSwap ? kFamilyGrooveFirst : kFamilyBassSwap, Composition::kFilter);
  const struct {
    const char* what;
    std::vector<int> recent;
    double more;
  } cases[] = {
      {"the same family last time", {same}, 8},
      {"the same family and flourish last time", {id}, 12},
      {"the same flourish last time", {sameFlourish}, 4},
      {"the same family the time before", {kCut, same}, 4},
      {"the same family three transitions ago", {kCut, kCut, same}, 8.0 / 3},
      {"four ago no longer counts", {kCut, kCut, kCut, same}, 0},
      {"table techniques only", {kCut, kTableBassSwap}, 0},
  };
  // The composition is unchanged, so each case's id equals the one scored alone and only the
  // recent list differs.
  for (const auto& c : cases) {
    double s = 0;
    ASSERT_TRUE(score(ctx, comp, s, id, &c.recent)) << c.what;
    EXPECT_NEAR(s - alone, c.more, 1e-9) << c.what;
  }
  // Two plain transitions before this plain one.
  comp.flourish = 0;
  // Rescoring without a flourish resets `alone` as the baseline for the plain case. With a cut and
  // a plain bass swap before it, the test pins the extra cost at exactly 2.
  ASSERT_TRUE(score(ctx, comp, alone, id));
  const std::vector<int> plain = {kCut, composedId(kFamilyBassSwap, 0)};
  double s = 0;
  ASSERT_TRUE(score(ctx, comp, s, id, &plain));
  EXPECT_NEAR(s - alone, 2, 1e-9);
}

// A bound of -1e18 is checked before the bars are simulated. The composition is then rejected with
// no simulation counted and the budget untouched, while a bound of 1e18 simulates it once and
// spends its 16 bars.
TEST(ScoreComposed, PrunesAgainstTheBoundBeforeSimulating) {
  const Ctx ctx = contextOf("48 DBMV .8 p4", "48 DBMV .8 p4");
  const Composition comp = composeSeed(0, 16);
  for (double bound : {-1e18, 1e18}) {
    Plan built;
    int budget = 0;
    SearchStats stats;
    double s = 0;
    int id = 0;
    const bool kept =
        scoreComposed(ctx, {-1, 24, 0, 16}, comp, nullptr, built, s, id, [&](int) { return bound; }, budget, &stats);
    EXPECT_EQ(kept, bound > 0);
    EXPECT_EQ(stats.composedSimulated, bound > 0 ? 1 : 0);
    EXPECT_EQ(budget, bound > 0 ? 16 : 0) << "the budget counts simulated bars only";
  }
}

// compose() is run twice on the same context and bars. Every slot must agree on held, score and
// composition, so the search has no randomness or leftover state between calls.
TEST(Compose, TheSearchIsTheSameEveryTimeAndStaysWithinItsBudget) {
  const Ctx ctx = contextOf("16 DBM- .7 | 32 DBMV .8 | 16 DBM- .7 | 8 D--- .5", "8 D--- .5 | 16 DBMV .8 | 24 DBMV .8 | 8 DB-- .6");
  const Bars bars = searchBars(ctx);
  Found first;
  Found second;
  SearchStats stats;
  compose(ctx, bars, nullptr, first, &stats);
  // The second call passes no stats, which also shows that collecting stats does not change the
  // result.
  compose(ctx, bars, nullptr, second);
  int held = 0;
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].held, second[i].held) << i;
    if (!first[i].held) continue;
    ++held;
    EXPECT_EQ(first[i].score, second[i].score) << i;
    EXPECT_EQ(first[i].composition, second[i].composition) << i;
    // Held slot i carries technique kComposedFirst + i.
    EXPECT_EQ(first[i].candidate.technique, static_cast<int>(i) + kComposedFirst);
  }
  EXPECT_GT(held, 0);
  EXPECT_GT(stats.composedSimulated, 0);
  // The bars simulated may run up to 32 past kComposeBudget but no further, and the scorings are
  // capped by places, seeds and scorings per seed.
  EXPECT_LE(stats.composedBars, kComposeBudget + 32);
  // At most 6 places x 7 seeds x 41 scorings.
  EXPECT_LE(stats.composedScored, 6 * 7 * 41);
}

}  // namespace
}  // namespace solvane::automix::testing
