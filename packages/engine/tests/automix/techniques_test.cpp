// The technique table at work: for each technique a pair of tracks it is chosen for and one
// its own conditions turn down, what simulate refuses to let be heard, the ranking, the plans
// built, and the preview.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "automix/candidates.h"
#include "automix/control_ids.h"
#include "automix/level_model.h"
#include "automix/mapped_plan.h"
#include "automix/technique_names.h"
#include "track_maps.h"

namespace solvane::automix::testing {
namespace {

// Technique mask passed to searchSlots and rank by tests that search only the table, as opposed to
// kComposedBit for composed techniques or kAllTechniqueBits for everything.
constexpr unsigned kTable = 0xFF;

// Two tracks as the search sees them: deck 0 playing out, deck 1 coming in, 120 bpm unless said.
struct Pair {
  // Map texts parsed by MapText; judging by the case descriptions, each "|"-separated segment
  // gives a bar count, the stems that sound and a level.
  const char* out;
  const char* in;
  // Copied into stemsReady on both decks, so false leaves only the techniques that need no stems
  // in the search.
  bool stems = true;
  // Only the incoming deck and map take this tempo; the outgoing side is always built at 120 bpm.
  double inBpm = 120;
  // Keys written to the decks as they stand; the clash cases use 1 against 14.
  int outKey = 0;
  int inKey = 0;
  // Copied to the outgoing deck only; the "Loop out" refusal case sets 64 to have a loop already
  // engaged.
  int32_t loop64 = 0;

  // Builds deck 0 as track 1, playing, and deck 1 as track 2, then lets the search context be
  // derived from both decks and both maps. A failed derivation is reported with the outgoing map
  // text, but the context is still returned so the test goes on.
  Ctx context() const {
    const MapText o(out);
    const MapText i(in);
    Deck d0 = o.deck(1, 120);
    Deck d1 = i.deck(2, inBpm);
    d0.playing = true;
    d0.stemsReady = d1.stemsReady = stems;
    d0.key = outKey;
    d1.key = inKey;
    d0.loop64 = loop64;
    Ctx ctx;
    EXPECT_TRUE(solvane::automix::context(d0, d1, o.map(1, 120), i.map(2, inBpm), 0, 0, false, -1, ctx)) << out;
    return ctx;
  }
  // Every technique slot the search fills for this pair under the given mask, with nothing passed
  // for the optional fourth argument.
  Slots slots(unsigned mask) const {
    Slots s;
    searchSlots(context(), mask, nullptr, s);
    return s;
  }
  // The id rank chooses with no pick (-1); the ranked options it writes are discarded, and -1
  // comes back when no slot is held.
  int chosen(unsigned mask) const {
    Option options[4];
    int count = 0;
    return rank(slots(mask), -1, options, &count);
  }
};

// Tracks without stems: only the techniques that need none compete.
Pair noStems(const char* out, const char* in) { return {out, in, false}; }

// The pairs are aggregate-initialised, so stems stays true here; noStems pairs clear it.
const Pair kDrumsFirstPair{"16 DBM- .7 | 16 DBMV .8 | 16 DBM- .7 | 8 D--- .5", "8 D--- .5 | 16 DBMV .8 | 16 DBMV .8 | 8 DB-- .6"};
const Pair kVocalHandoffPair{"16 DBM- .7 | 32 DBMV .8 | 8 D--- .5", "16 DBMV .8 | 32 DBMV .8"};
const Pair kAcapellaPair{"32 DBMV .8 | 32 DBM- .8", "8 ---V .4 | 32 DBMV .8 | 8 DB-- .6"};
// Built with noStems so that only techniques without stem control compete.
const Pair kBassSwapPair = noStems("16 DBM- .7 | 32 DBMV .8 | 8 D--- .5", "16 DBM- .8 | 32 DBMV .8");
const Pair kFilterOutPair = noStems("16 DBM- .7 | 32 DBMV .8 | 8 D--- .3", "16 D-M- .8 | 32 DBMV .8");
const Pair kEchoOutPair = noStems("16 DBM- .7 | 32 DBMV .8 | 8 DBMV .8", "16 D-MV .8 | 32 DBMV .8");
const Pair kLoopOutPair = noStems("16 DBM- .7 | 24 DBMV .8 | 8 DBM- .8 | 8 D--- .3", "16 D-MV .8 | 32 DBMV .8");
const Pair kCutPair = noStems("16 DBM- .7 | 32 DBMV .8 | 8 DBMV .8", "8 D--- .3 | 4 DB-- .3 | 16 DBMV .9 k3 | 16 DBMV .8");

// Each pair is built to make one table technique rank first among all the table's held slots.
TEST(Techniques, EachIsChosenWhereItFitsBest) {
  const struct {
    const char* what;
    Pair pair;
    int technique;
  } cases[] = {
      {"drums alone open the incoming track", kDrumsFirstPair, kDrumsFirst},
      {"both tracks sing through the body", kVocalHandoffPair, kVocalHandoff},
      {"the incoming vocals enter alone over an instrumental outro", kAcapellaPair, kAcapellaOver},
      {"no stems, both tracks blend", kBassSwapPair, kTableBassSwap},
      {"no stems, no incoming bass to swap to", kFilterOutPair, kFilterOut},
      {"no stems, both tracks sing everywhere", kEchoOutPair, kEchoOut},
      {"the outgoing energy drops before its end", kLoopOutPair, kLoopOut},
      {"a quiet incoming intro before a drop", kCutPair, kCut},
  };
  // The description is printed on failure, since the case index alone would not say which pairing
  // broke.
  for (const auto& c : cases) EXPECT_EQ(c.pair.chosen(kTable), c.technique) << c.what;
}

// Each case alters one thing in a pair that suits the technique, then checks that the technique's
// own slot is not held, whatever else is.
TEST(Techniques, EachIsTurnedDownByItsOwnConditions) {
  const struct {
    const char* what;
    Pair pair;
    int technique;
  } cases[] = {
      {"Drums first: no incoming drums early on",
       {kDrumsFirstPair.out, "8 -B-- .5 | 16 -BMV .8 | 16 DBMV .8 | 8 DB-- .6"},
       kDrumsFirst},
      {"Vocal handoff: no incoming vocals", {kVocalHandoffPair.out, "16 DBM- .8 | 32 DBM- .8"}, kVocalHandoff},
      {"Vocal handoff: keys that clash", {kVocalHandoffPair.out, kVocalHandoffPair.in, true, 120, 1, 14}, kVocalHandoff},
      {"Acapella over: the outgoing track still sings", {"32 DBMV .8 | 32 DBMV .8", kAcapellaPair.in}, kAcapellaOver},
      {"Drums first: no stems", {kDrumsFirstPair.out, kDrumsFirstPair.in, false}, kDrumsFirst},
      {"Bass swap: 9 % apart", {kBassSwapPair.out, kBassSwapPair.in, false, 130.8}, kTableBassSwap},
      {"Filter out: 9 % apart", {kFilterOutPair.out, kFilterOutPair.in, false, 130.8}, kFilterOut},
      {"Echo out: too little energy to echo", noStems("24 DBMV .8 | 32 DBMV .3", kEchoOutPair.in), kEchoOut},
      {"Loop out: a loop is engaged", {kLoopOutPair.out, kLoopOutPair.in, false, 120, 0, 0, 64}, kLoopOut},
      {"Cut: the incoming track is loud before the entry", noStems(kCutPair.out, "12 DBMV .8 | 16 DBMV .9 k3 | 16 DBMV .8"),
       kCut},
  };
  // Only held is checked: another technique may win, and this slot's score does not matter.
  for (const auto& c : cases) EXPECT_FALSE(c.pair.slots(kTable)[static_cast<size_t>(c.technique)].held) << c.what;
}

// Same idea as the table test, with only composed techniques competing; each expects flourish 0 of
// the named family.
TEST(Techniques, ComposedFamiliesAreChosenWhereTheirStemsLead) {
  const struct {
    Pair pair;
    int technique;
  } cases[] = {
      {kVocalHandoffPair, composedId(kFamilyVocalHandoff, 0)},
      {kAcapellaPair, composedId(kFamilyAcapellaOver, 0)},
      {kDrumsFirstPair, composedId(kFamilyDrumsFirst, 0)},
      {{"16 DB-- .3 | 16 D-M- .5 | 16 DB-- .8 k2", "8 DBM- .8 | 8 ---V .9 | 16 D-M- .3 | 8 D--V .8"},
       composedId(kFamilyMelodyFirst, 0)},
      {{"16 --MV .9 | 4 DBmv .5 | 8 D--- .3 | 16 D--- .3", "4 -B-- .5 | 8 DB-- .8 | 4 DBM- .9 | 8 DBmv .3 | 16 DBMV .7"},
       composedId(kFamilyGrooveFirst, 0)},
      {{"16 -BMV .9 k2 | 8 DBmv .7 | 8 DBM- .9 | 16 -BMV .8",
        "4 -BMV .7 | 4 DBMV .7 | 8 --M- .5 | 4 dBMV .9 | 8 DBMV .3 | 16 D--- .9"},
       composedId(kFamilyBassSwap, 0)},
      {{"4 --MV .7 k1 | 8 ---V .7 | 4 DBMV .8 k1 | 4 --M- .5 | 16 -BMV .5 | 16 D--V .7",
        "16 DBM- .9 k4 | 4 DB-- .8 | 16 ---V .5 | 4 -B-- .8 k4"},
       composedId(kFamilyBreakdownBlend, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.pair.chosen(kComposedBit), c.technique) << techniqueName(c.technique);
  // Keys that clash leave no vocal handoff or acapella among the compositions.
  Pair clash = kAcapellaPair;
  clash.outKey = 1;
  clash.inKey = 14;
  const Slots s = clash.slots(kComposedBit);
  // No flourish of either vocal family may stay held, so a clash cannot slip through in a
  // flourished variant.
  for (int f = 0; f < kFlourishes; ++f) {
    EXPECT_FALSE(s[static_cast<size_t>(composedId(kFamilyVocalHandoff, f))].held);
    EXPECT_FALSE(s[static_cast<size_t>(composedId(kFamilyAcapellaOver, f))].held);
  }
  // Another family still wins, so the composed search is not emptied by the clash.
  EXPECT_GE(clash.chosen(kComposedBit), kComposedFirst) << "other families still fit";
}

// 120 × 1.07 = 128.4 bpm must still leave some blend held, while 120 × 1.09 = 130.8 bpm may hold
// only Echo out, Loop out or Cut. The 120 × 1.08 = 129.6 threshold in the checks separates the two
// passes.
TEST(Techniques, NineFromEightPercentLeavesOnlyTheExitsThatNeedNoTempoAndTheCut) {
  const Pair pairs[] = {kVocalHandoffPair, kLoopOutPair, kCutPair, kDrumsFirstPair};
  int offered = 0;
  // Taken by value, so setting stems and inBpm changes only the copy, not the shared constants.
  for (Pair p : pairs) {
    p.stems = true;
    for (double bpm : {120 * 1.07, 120 * 1.09}) {
      p.inBpm = bpm;
      const Slots s = p.slots(kAllTechniqueBits);
      bool blends = false;
      for (int id = 0; id < kAllTechniques; ++id) {
        if (!s[static_cast<size_t>(id)].held) continue;
        const bool exitOrCut = id == kEchoOut || id == kLoopOut || id == kCut;
        blends = blends || !exitOrCut;
        // At 9 % every held slot must be an exit or Cut; offered counts them so the test cannot
        // pass by holding nothing.
        if (bpm > 120 * 1.08) {
          EXPECT_TRUE(exitOrCut) << p.out << ": " << techniqueName(id);
          ++offered;
        }
      }
      // At 7 % a single held non-exit is enough.
      if (bpm < 120 * 1.08) {
        EXPECT_TRUE(blends) << p.out << " at 7 %";
      }
    }
  }
  EXPECT_GT(offered, 0);
}

// 240 bpm is exactly double the outgoing 120, so the context treats it as 120 with no tempo
// difference, and the 120-bpm winner is kept.
TEST(Techniques, AnIncomingTrackAtDoubleTempoIsPlannedAtHalf) {
  Pair p = kVocalHandoffPair;
  p.inBpm = 240;
  const Ctx ctx = p.context();
  EXPECT_EQ(ctx.tempoDiff, 0);
  EXPECT_EQ(p.chosen(kTable), kVocalHandoff);
}

// Simulate refuses what must not be heard. Each case takes the candidate a pair of tracks is
// planned with, then plays the same candidate over tracks that differ in one thing.
TEST(Simulate, RefusesTwoVocalsAndAKeyClashOfThreeBars) {
  const struct {
    const char* what;
    Pair planned;
    Pair heard;
  } cases[] = {
      {"two vocals over each other", kBassSwapPair, noStems(kBassSwapPair.out, "16 DBMV .8 | 32 DBMV .8")},
      {"a key clash of three bars", kBassSwapPair, {kBassSwapPair.out, kBassSwapPair.in, false, 120, 1, 14}},
  };
  // The candidate is found on the planned pair, then built and simulated both there and on the
  // altered pair; simulate must accept it only on the context it was planned on.
  for (const auto& c : cases) {
    const Ctx planned = c.planned.context();
    Slots slots;
    searchSlots(planned, kTable, nullptr, slots);
    // Guards the premise: the planned pair must really choose Bass swap before its candidate is
    // reused.
    ASSERT_EQ(c.planned.chosen(kTable), kTableBassSwap) << c.what;
    const Candidate candidate = slots[kTableBassSwap].candidate;
    const TechniqueT& t = techniques()[kTableBassSwap];
    const Ctx heard = c.heard.context();
    for (const Ctx* ctx : {&planned, &heard}) {
      Plan p;
      build(*ctx, t, candidate, p);
      double score = 0;
      int overlap = 0;
      EXPECT_EQ(simulate(*ctx, t, candidate, p, score, overlap), ctx == &planned) << c.what;
    }
  }
}

// Stem by stem: the incoming drums or bass come in at the start while the outgoing ones leave at
// bar `leaves` of a 16-bar body.
Composition overlapping(int stem, int leaves) {
  // Every stem's incoming entry and outgoing exit start at bar 8 of the 16-bar body. The chosen
  // stem instead enters at 0 and leaves at `leaves`, so both tracks play it together for `leaves`
  // bars: stem 0 with 3 gives three bars of drums together.
  Composition c;
  c.bars = 16;
  for (int s = 0; s < 4; ++s) {
    c.inStart[s] = c.inFull[s] = 8;
    c.outDuck[s] = c.outStart[s] = 8;
  }
  c.inStart[stem] = c.inFull[stem] = 0;
  c.outDuck[stem] = c.outStart[stem] = static_cast<int8_t>(leaves);
  normalize(c);
  return c;
}

// The outgoing map has drums, bass and melody throughout. Lowercase letters in the incoming maps
// mark the quieter stems that the cases describe (bassline at 0.3, quiet drums).
TEST(Simulate, RefusesTwoLoudBasslinesAndThreeBarsOfDrumsTogether) {
  const char* out = "32 DBM- .8 | 32 DBM- .8";
  const struct {
    const char* what;
    const char* in;
    int stem;
    int leaves;
    bool heard;
  } cases[] = {
      {"two basslines at 0.8", "32 DBM- .8", 1, 8, false},
      {"an incoming bassline at 0.3", "32 DbM- .8", 1, 8, true},
      {"drums together for three bars", "32 DBM- .8", 0, 3, false},
      {"drums together for two bars", "32 DBM- .8", 0, 2, true},
      {"quiet incoming drums for eight bars", "32 dBM- .8", 0, 8, true},
  };
  for (const auto& c : cases) {
    const Ctx ctx = Pair{out, c.in}.context();
    const Composition comp = overlapping(c.stem, c.leaves);
    const TechniqueT t = composed(comp);
    // The candidate's fields are the technique, outgoing start bar 40, incoming entry bar 8 and 16
    // bars, matching the {technique, start, entry, bars} order used in the Build test.
    const Candidate candidate{composedId(kFamilyBassSwap, 0), 40, 8, 16};
    Plan p;
    build(ctx, t, candidate, p);
    double score = 0;
    int overlap = 0;
    EXPECT_EQ(simulate(ctx, t, candidate, p, score, overlap), c.heard) << c.what;
  }
}

TEST(Simulate, RefusesToCutAVocalPhraseAndPlansOfMoreThan70Bars) {
  // "Loop out" over a track that sings through its loop bar: the crossfader takes the vocals
  // away in the middle of a phrase.
  const Ctx ctx = noStems("16 DBM- .7 | 32 DBMV .8 | 8 D--- .3", kLoopOutPair.in).context();
  const TechniqueT& t = techniques()[kLoopOut];
  const Candidate loop{kLoopOut, 48, 0, 1};
  Plan p;
  build(ctx, t, loop, p);
  double score = 0;
  int overlap = 0;
  EXPECT_FALSE(simulate(ctx, t, loop, p, score, overlap));
  // In kLoopOutPair the vocals stop at bar 40, leaving bars 40–47 without vocals, so the same loop
  // candidate passes.
  const Ctx clear = kLoopOutPair.context();
  build(clear, t, loop, p);
  EXPECT_TRUE(simulate(clear, t, loop, p, score, overlap));

  // 128-bar maps give room for a 70- or 71-bar Bass swap from bar 40; only the length limit
  // separates the two results.
  const Ctx wide = Pair{"128 DBMV .8", "128 DBM- .8"}.context();
  const TechniqueT& swap = techniques()[kTableBassSwap];
  for (int bars : {70, 71}) {
    const Candidate c{kTableBassSwap, 40, 0, bars};
    build(wide, swap, c, p);
    EXPECT_EQ(simulate(wide, swap, c, p, score, overlap), bars <= 70) << bars;
  }
}

// The cases show lower scores rank first and ties keep the lower slot id. With a blend offered,
// the exit slots (5, 6, 4) go last. A blend scoring more than 30 above the best exit is dropped:
// 40.5 against 10 goes, 40 stays. There are at most four options.
TEST(Ranking, TiesPicksExitsAndTheBlendMargin) {
  // Slots by id and score.
  const auto slots = [](std::vector<std::pair<int, double>> held) {
    Slots s;
    // Each held slot carries a 16-bar candidate from bar 40 with its own id, so option ids can be
    // read back from the candidate.
    for (auto [id, score] : held) s[static_cast<size_t>(id)] = {true, score, {id, 40, 0, 16}, {}};
    return s;
  };
  const struct {
    const char* what;
    Slots slots;
    int picked;
    int chosen;
    std::vector<int> options;
  } cases[] = {
      {"ties keep the earlier slot", slots({{3, 5}, {1, 5}, {16, 5}, {0, 6}}), -1, 1, {1, 3, 16, 0}},
      {"exits go last while a blend is offered", slots({{5, 1}, {3, 10}, {7, 12}}), -1, 3, {3, 7, 5}},
      {"only exits", slots({{5, 30}, {6, 20}}), -1, 6, {6, 5}},
      {"blends more than 30 worse than the best exit are dropped", slots({{4, 10}, {3, 40.5}, {16, 40}, {7, 90}}), -1,
       16, {16, 7, 4}},
      {"a picked Cut ranked fifth replaces the fourth option",
       slots({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {7, 5}, {5, 1}}), kCut, kCut, {0, 1, 2, 7}},
      {"a pick that is not eligible", slots({{0, 1}, {1, 2}}), kCut, 0, {0, 1}},
      {"nothing held", slots({}), -1, -1, {}},
  };
  // Both the chosen id and the full option order are checked, since ranking can be right at the
  // top and wrong below.
  for (const auto& c : cases) {
    Option options[4];
    int count = 0;
    EXPECT_EQ(rank(c.slots, c.picked, options, &count), c.chosen) << c.what;
    std::vector<int> ids;
    for (int i = 0; i < count; ++i) ids.push_back(options[i].technique);
    EXPECT_EQ(ids, c.options) << c.what;
  }
}

TEST(PlanMapped, ThePlanOfTheChosenTechniqueAndItsOptions) {
  const MapText out(kDrumsFirstPair.out);
  const MapText in(kDrumsFirstPair.in);
  Deck d0 = out.deck(1, 120);
  Deck d1 = in.deck(2, 124);
  // 100 × 500 ms is beat 100 at 120 bpm (500 ms a beat), matching the present beat 100 passed to
  // planMapped below.
  d0.position = 100 * 500;
  Plan p;
  Option options[4];
  int count = 0;
  ASSERT_TRUE(planMapped(d0, d1, out.map(1, 120), in.map(2, 124), 0, 100, false, -1, kTable, p, options, &count, -1,
                         nullptr));
  ASSERT_GT(count, 0);
  EXPECT_EQ(p.technique, options[0].technique);
  EXPECT_EQ(p.fromBar, options[0].candidate.start);
  EXPECT_EQ(p.toBar, options[0].candidate.entry);
  EXPECT_EQ(p.bars, options[0].candidate.bars);
  EXPECT_GE(p.start, 100 - 0.5) << "not before the present beat";
  EXPECT_EQ(p.text, describe(p.technique, p.bars * 4.0));
  // The outgoing tempo glides to the incoming one over the transition.
  const Lane* tempo = nullptr;
  for (const Lane& l : p.lanes) {
    if (l.control == buttonId(0, Button::kTempo)) tempo = &l;
  }
  ASSERT_NE(tempo, nullptr);
  EXPECT_EQ(tempo->points.front().value, 0);
  // The lane ends at 124/120 − 1 ≈ 0.0333 divided by 0.08, about 0.417, reached at the plan's last
  // beat.
  EXPECT_NEAR(tempo->points.back().value, (124.0 / 120 - 1) / 0.08, 1e-6);
  EXPECT_EQ(tempo->points.back().beat, p.length);

  // Refreshed for decks that changed: present values follow, the candidate stays.
  d0.stemVolume[2] = 0.5f;
  Plan refreshed = p;
  ASSERT_TRUE(refreshMapped(d0, d1, out.map(1, 120), in.map(2, 124), 0, -1, refreshed));
  EXPECT_EQ(refreshed.fromBar, p.fromBar);
  EXPECT_EQ(refreshed.start, p.start);
  const Lane* melody = nullptr;
  for (const Lane& l : refreshed.lanes) {
    if (l.control == stemVolumeId(0, 2)) melody = &l;
  }
  ASSERT_NE(melody, nullptr);
  EXPECT_EQ(melody->points.front().value, 0.5f);
  // A plan from plan() carries no mapped candidate, so refreshMapped refuses it.
  Plan plain = plan(d0, d1, 0, 100, false, -1);
  EXPECT_FALSE(refreshMapped(d0, d1, out.map(1, 120), in.map(2, 124), 0, -1, plain)) << "no candidate";

  // Unusable: no tempo on a map, or nothing fits after the present beat.
  TrackMap noGrid = in.map(2, 124);
  noGrid.bpm = 0;
  EXPECT_FALSE(planMapped(d0, d1, out.map(1, 120), noGrid, 0, 100, false, -1, kTable, p, options, &count, -1, nullptr));
  // The outgoing map is 56 bars (224 beats), so from beat 220 no transition fits; count is
  // expected to be reset to 0.
  EXPECT_FALSE(planMapped(d0, d1, out.map(1, 120), in.map(2, 124), 0, 220, false, -1, kTable, p, options, &count, -1,
                          nullptr));
  EXPECT_EQ(count, 0);
}

TEST(Build, PrerollCueRestoresAndEvents) {
  // "Echo out" at bar 48 into bar 8: a bar of lead, the incoming deck started a bar early.
  const Ctx ctx = kEchoOutPair.context();
  Plan p;
  // Candidate {Echo out, bar 48, bar 8, 2 bars}: the start is a bar earlier at beat 188. Length is
  // 4 beats of lead plus 2 × 4 = 12. The incoming cue is bar 7 at 500 ms a beat, 7 × 4 × 500 =
  // 14000 ms, so it starts with the plan (enterBeat 0).
  build(ctx, techniques()[kEchoOut], {kEchoOut, 48, 8, 2}, p);
  EXPECT_EQ(p.start, 47 * 4);
  EXPECT_EQ(p.length, 12);
  EXPECT_EQ(p.enterBeat, 0);
  EXPECT_EQ(p.cueMs, 7 * 4 * 500);
  // Expected event order by beat and control id, ties included, so the order of same-beat writes
  // is fixed too.
  const std::vector<std::pair<double, int>> events = {{0, 1}, {3, 49}, {3, 50}, {3, 48}, {4, 16}, {4, 1}, {4, 48}, {12, 1}};
  ASSERT_EQ(p.events.size(), events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(p.events[i].beat, events[i].first) << i;
    EXPECT_EQ(p.events[i].control, events[i].second) << i;
  }
  EXPECT_EQ(p.events.front().value, -1);
  EXPECT_EQ(p.events.back().value, 1);
  // The fader and echo settings are captured when first written; the echo switch goes off.
  std::vector<std::pair<int, bool>> restores;
  for (const Restore& r : p.restores) restores.emplace_back(r.control, r.capture);
  // Restores as control and capture flag, in this order; capture marks settings taken from the
  // deck when first written.
  EXPECT_EQ(restores, (std::vector<std::pair<int, bool>>{{16, true}, {48, false}, {49, true}, {50, true}}));

  // Entering at bar 0 leaves no bar to start early in.
  build(ctx, techniques()[kEchoOut], {kEchoOut, 48, 0, 2}, p);
  EXPECT_EQ(p.enterBeat, 4);
  EXPECT_EQ(p.cueMs, 0);

  // "Loop out" follows its loop; its presses engage 4, 2 and 1 beat and release the last.
  build(ctx, techniques()[kLoopOut], {kLoopOut, 48, 8, 1}, p);
  EXPECT_TRUE(p.follow);
  EXPECT_EQ(p.start, 44 * 4);
  EXPECT_EQ(p.enterBeat, 12);
  std::vector<std::pair<double, int>> presses;
  for (const Event& e : p.events) {
    if (e.press) presses.emplace_back(e.beat, e.control);
  }
  EXPECT_EQ(presses, (std::vector<std::pair<double, int>>{{0, 290}, {8, 289}, {12, 288}, {16, 288}}));

  // Stem lanes at their anchors for "Vocal handoff" over 16 bars: incoming vocals cut in at
  // the split.
  const Ctx vocal = kVocalHandoffPair.context();
  build(vocal, techniques()[kVocalHandoff], {kVocalHandoff, 32, 0, 16}, p);
  // The split bar is asked of vocalEnd itself, so this checks only where the lanes sit relative to
  // it: the incoming vocals rise over the quarter beat after it, and the outgoing ones fall from a
  // quarter beat before.
  const int split = vocalEnd(vocal, 32, 16);
  for (const Lane& l : p.lanes) {
    if (l.control == stemVolumeId(1, 3)) {
      EXPECT_EQ(l.points[0].beat, split * 4);
      EXPECT_EQ(l.points[1].beat, split * 4 + 0.25);
    }
    if (l.control == stemVolumeId(0, 3)) {
      EXPECT_EQ(l.points[0].beat, split * 4 - 0.25);
    }
  }
}

TEST(VocalEnd, SplitsWhereTheOutgoingVocalsRest) {
  const struct {
    const char* what;
    const char* out;
    int split;  // bars from the body start at bar 16, body of 16 bars
  } cases[] = {
      {"the vocals rest at the middle", "16 DBMV .8 | 8 DBMV .8 | 8 DBM- .8 | 16 DBM- .8", 8},
      {"the vocals rest two bars later", "16 DBMV .8 | 10 DBMV .8 | 6 DBM- .8 | 16 DBM- .8", 10},
      {"they sing on: the first phrase after a quieter bar", "16 DBMV .8 | 9 DBMV .8 | 1 DBM2 .8 | 22 DBMV .8 p2", 10},
      {"a bar at 0.3 is not quieter", "16 DBMV .8 | 9 DBMV .8 | 1 DBMv .8 | 22 DBMV .8 p2", 8},
      {"they sing on: the first phrase", "16 DBMV .8 | 32 DBMV .8 p5", 10},
      {"they sing on, no phrase: three quarters", "16 DBMV .8 | 32 DBMV .8 p32", 12},
  };
  // The body starts at bar 16 and lasts 16 bars; the split is counted in bars from that start. The
  // "no phrase" case falls to three quarters of 16, which is 12.
  for (const auto& c : cases) {
    const Ctx ctx = Pair{c.out, "48 DBMV .8"}.context();
    EXPECT_EQ(vocalEnd(ctx, 16, 16), c.split) << c.what;
  }
  const Ctx ctx = Pair{"48 DBMV .8", "48 DBMV .8"}.context();
  // Three quarters of a single bar is 0.75, which the code takes down to bar 0.
  EXPECT_EQ(vocalEnd(ctx, 16, 1), 0) << "three quarters of one bar rounds below the middle";
}

TEST(StemsClean, AThirdOfUnreliableBarsAmongMoreThanTwo) {
  const struct {
    const char* what;
    const char* in;
    bool clean;
  } cases[] = {
      {"reliable", "48 DBMV .8", true},
      {"three of eight drum bars unreliable", "8 DBMV .8 | 3 DBMV .8 uD--- | 37 DBMV .8", false},
      {"two of eight", "8 DBMV .8 | 2 DBMV .8 uD--- | 38 DBMV .8", true},
      {"unreliable where the stem is silent", "8 DBMV .8 | 8 -BMV .8 uD--- | 32 DBMV .8", true},
      {"outside the transition", "30 DBMV .8 | 8 DBMV .8 uDBMV | 10 DBMV .8", true},
  };
  for (const auto& c : cases) {
    const Ctx ctx = Pair{"48 DBMV .8", c.in}.context();
    // The cases put unreliable incoming bars from bar 8 inside the transition and from bar 30
    // outside it. Three of eight (0.375) exceed a third; two (0.25) do not.
    EXPECT_EQ(stemsClean(ctx, 32, 8, 16, 0), c.clean) << c.what;
  }
}

// The preview of the plain transition over 64 beats, deck 0 into deck 1, from gains worked out
// by hand: before the middle the incoming deck rises with the crossfader, its lows cut (drums
// x 0.6, bass x 0.05) and its highs rising from -0.4; after it the outgoing deck mirrors that.
TEST(StemLanes, PreviewOfThePlainBassSwap) {
  Deck from;
  from.track = 1;
  from.bpm = 120;
  // 50000 ms is 100 beats at 120 bpm, long enough for plan() to give a 64-beat transition.
  from.duration = 100 * 500;
  from.fader = 0.8f;
  Deck to = from;
  to.track = 2;
  const Plan p = plan(from, to, 0, 0, false, -1);
  ASSERT_EQ(p.length, 64);
  unsigned char preview[2][4][16];
  // The preview holds deck × stem × 16 moments, 0–255 each; moment k lies at beat 64k/15.
  stemLanes(p, from, to, 0, -1, preview);
  // Incoming drums, bass, melody (vocals as melody) at moments 0..7 (beat 64k/15).
  const int incoming[8][3] = {{0, 0, 0},     {29, 3, 44},    {57, 5, 89},    {83, 7, 132},
                              {107, 9, 172}, {127, 11, 206}, {142, 12, 233}, {151, 13, 250}};
  // The first eight moments hold the incoming rise; the outgoing fall is its mirror, read back
  // from moment 15.
  for (int k = 0; k < 8; ++k) {
    for (int s = 0; s < 3; ++s) {
      EXPECT_EQ(preview[1][s][k], incoming[k][s]) << "incoming stem " << s << " moment " << k;
      EXPECT_EQ(preview[0][s][15 - k], incoming[k][s]) << "outgoing stem " << s << " moment " << 15 - k;
    }
    // The vocals, stem 3, follow the melody column.
    EXPECT_EQ(preview[1][3][k], incoming[k][2]);
    // Each deck's untouched half stays at 255 for all four stems.
    for (int s = 0; s < 4; ++s) {
      EXPECT_EQ(preview[0][s][k], 255) << "outgoing whole before the middle";
      EXPECT_EQ(preview[1][s][15 - k], 255) << "incoming whole after it";
    }
  }
}

}  // namespace
}  // namespace solvane::automix::testing
