// Track maps on a deck's grid, the planning context, where a search looks, and the names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automix/context.h"
#include "automix/mapped_plan.h"
#include "automix/profile.h"
#include "automix/technique_names.h"
#include "track_maps.h"

namespace solvane::automix::testing {
namespace {

// A map of `n` points whose drums curve numbers its points (point i: i / 1000), with the given
// points marked.
TrackMap numbered(int n, double bpm, double firstBeat, int beatsPerBar, std::vector<int> marks) {
  // Every curve is 0.5 except curve 0, which holds i / 1000 at point i, so a bar's value there
  // tells which map point it sampled.
  std::vector<float> c[TrackMap::kCurves];
  for (auto& v : c) v.assign(static_cast<size_t>(n), 0.5f);
  for (int i = 0; i < n; ++i) c[0][static_cast<size_t>(i)] = static_cast<float>(i) / 1000;
  std::vector<uint8_t> kind(static_cast<size_t>(n), 0);
  std::vector<uint8_t> mark(static_cast<size_t>(n), 0);
  for (int m : marks) mark[static_cast<size_t>(m)] = 1;
  const float* curves[TrackMap::kCurves] = {c[0].data(), c[1].data(), c[2].data(), c[3].data(), c[4].data()};
  TrackMap map;
  map.assign(1, bpm, firstBeat, beatsPerBar, n, curves, kind.data(), mark.data(), nullptr);
  return map;
}

// The duration counts from the first beat, e.g. 24 beats at 120 bpm from 0 give 12000 ms.
Deck deckOf(double bpm, double firstBeat, double beats) {
  Deck d;
  d.track = 1;
  d.bpm = bpm;
  d.firstBeat = firstBeat;
  d.duration = firstBeat + beats * 60000 / bpm;
  return d;
}

// There is one profile entry per deck bar, sampled from the map point under the bar's third beat.
// In the second case the map starts 2000 ms late, one bar at 120 bpm, so deck bar 0's third beat
// at 1000 ms has no point. In the double-tempo case the deck has 1000 ms bars with third beats at
// 500, 1500, 2500 ms and so on, which fall in map points 0, 0, 1 and onward.
TEST(Profile, EachBarTakesTheMapPointUnderItsThirdBeat) {
  const struct {
    const char* what;
    TrackMap map;
    Deck deck;
    std::vector<int> points;  // per bar, the map point it took, -1 for none
  } cases[] = {
      {"the same grid", numbered(6, 120, 0, 4, {}), deckOf(120, 0, 24), {0, 1, 2, 3, 4, 5}},
      // The map's grid starts a bar late: deck bar 0 lies before the map.
      {"the map starting later", numbered(6, 120, 2000, 4, {}), deckOf(120, 0, 24), {-1, 0, 1, 2, 3, 4}},
      // Three-beat points: deck beats 2, 6, 10, 14, 18 lie in points 0, 2, 3, 4, 6.
      {"points of three beats", numbered(8, 120, 0, 3, {}), deckOf(120, 0, 20), {0, 2, 3, 4, 6}},
      // A deck counting twice as fast: its bars are half the map's.
      {"a deck at double tempo", numbered(4, 120, 0, 4, {}), deckOf(240, 0, 32), {0, 0, 1, 1, 2, 2, 3, 3}},
      {"a map shorter than the track", numbered(2, 120, 0, 4, {}), deckOf(120, 0, 16), {0, 1, -1, -1}},
  };
  for (const auto& c : cases) {
    const Profile p = resample(c.map, c.deck);
    // The profile's length is the deck's bar count, not the map's point count.
    ASSERT_EQ(p.len, static_cast<int>(c.points.size())) << c.what;
    for (int j = 0; j < p.len; ++j) {
      const int point = c.points[static_cast<size_t>(j)];
      // A bar with no map point reads 0 on every curve, energy included, where the map would give
      // 0.5.
      EXPECT_FLOAT_EQ(p.at(Profile::kDrums, j), point < 0 ? 0.0f : static_cast<float>(point) / 1000) << c.what << " bar " << j;
      EXPECT_FLOAT_EQ(p.at(Profile::kEnergy, j), point < 0 ? 0.0f : 0.5f) << c.what << " bar " << j;
    }
    // Reads outside 0..len-1 give 0 rather than failing.
    EXPECT_EQ(p.at(Profile::kDrums, -1), 0) << c.what;
    EXPECT_EQ(p.at(Profile::kDrums, p.len), 0) << c.what;
  }
}

// At 120 bpm a bar is 2000 ms and a beat 500 ms. A map shifted by 500 ms puts point 2 one beat
// from deck bar 2 and still marks it, while 1000 ms is two beats off and marks nothing.
TEST(Profile, MarksGoToTheNearestBarLineWithinABeatAndBarZeroIsAlwaysMarked) {
  const struct {
    const char* what;
    double firstBeat;  // of the map, on a deck at 120 bpm from 0
    std::vector<int> marks;
    std::vector<int> bars;  // marked deck bars
  } cases[] = {
      {"on the bar lines", 0, {2, 4}, {0, 2, 4}},
      {"a beat late still counts", 500, {2}, {0, 2}},
      {"a beat early still counts", -500, {3}, {0, 3}},
      {"two beats off marks nothing", 1000, {2}, {0}},
  };
  for (const auto& c : cases) {
    // A 24-beat deck has 6 bars, fewer than the map's 8 points.
    const Profile p = resample(numbered(8, 120, c.firstBeat, 4, c.marks), deckOf(120, 0, 24));
    std::vector<int> marked;
    for (int j = 0; j < p.len; ++j) {
      if (p.marked(j)) marked.push_back(j);
    }
    EXPECT_EQ(marked, c.bars) << c.what;
  }
}

// The mean always divides by the window size, so bars before 0, bars past the end and drumless
// bars all count as zero. The windows at 2 and at -2 each give 1.6 / 4, and a window at 7 holds no
// drums.
TEST(Profile, MeansCountBarsOutsideAsSilenceAndPhrasesAreFoundBelow) {
  const MapText text("4 D--- .5 | 4 ---- .5 p2");
  const Profile p = resample(text.map(1, 120), text.deck(1, 120));
  EXPECT_NEAR(p.mean(Profile::kDrums, 2, 4), (0.8 + 0.8) / 4, 1e-6);
  EXPECT_NEAR(p.mean(Profile::kDrums, -2, 4), (0.8 + 0.8) / 4, 1e-6);
  EXPECT_EQ(p.mean(Profile::kDrums, 7, 4), 0);
  // Phrases start at 0, 4 and 6.
  const int below[] = {0, 0, 0, 0, 4, 4, 6, 6, 6, 6};
  // Each bar maps to the latest phrase start at or below it, so bars past the last start stay at
  // 6.
  for (int bar = 0; bar < 10; ++bar) EXPECT_EQ(p.phraseAtOrBelow(bar), below[bar]) << bar;
}

// A tempo twice the other is halved or doubled to match before it is compared. The difference is a
// percentage of the outgoing tempo: 130.8 / 120 gives 9, and 160 / 120 gives 33.3, still usable.
TEST(Context, TempoHalvingKeysAndUsableLengths) {
  const MapText music("48 DBMV .8");
  const struct {
    const char* what;
    double outBpm;
    double inBpm;
    bool usable;
    double plannedInBpm;
    double difference;  // percent
  } cases[] = {
      {"172 against 86 is planned at 86", 86, 172, true, 86, 0},
      {"86 against 172 is planned at 172", 172, 86, true, 172, 0},
      {"130.8 against 120", 120, 130.8, true, 130.8, 9},
      {"160 against 120 is within the square root of two", 120, 160, true, 160, 100.0 / 3},
  };
  for (const auto& c : cases) {
    Ctx ctx;
    ASSERT_EQ(context(music.deck(1, c.outBpm), music.deck(2, c.inBpm), music.map(1, c.outBpm), music.map(2, c.inBpm),
                      0, 0, false, -1, ctx),
              c.usable)
        << c.what;
    EXPECT_DOUBLE_EQ(ctx.in.bpm, c.plannedInBpm) << c.what;
    EXPECT_NEAR(ctx.tempoDiff, c.difference, 1e-9) << c.what;
  }

  Ctx ctx;
  const MapText tiny("3 DBMV .8");
  // The track length limits lie above 3 bars and below 4097.
  EXPECT_FALSE(context(tiny.deck(1, 120), music.deck(2, 120), tiny.map(1, 120), music.map(2, 120), 0, 0, false, -1, ctx))
      << "3 bars are too short";
  const MapText huge("4097 DBMV .8");
  EXPECT_FALSE(context(huge.deck(1, 120), music.deck(2, 120), huge.map(1, 120), music.map(2, 120), 0, 0, false, -1, ctx))
      << "4097 bars are too long";
  // A bpm of 0 means no grid, so no context is made.
  Deck noGrid = music.deck(2, 120);
  noGrid.bpm = 0;
  EXPECT_FALSE(context(music.deck(1, 120), noGrid, music.map(1, 120), music.map(2, 120), 0, 0, false, -1, ctx));
  // Here the crossfader of -0.5 lies on the incoming half and is read as 0.
  EXPECT_TRUE(context(music.deck(1, 120), music.deck(2, 120), music.map(1, 120), music.map(2, 120), 1, 0, false, -0.5f, ctx));
  EXPECT_EQ(ctx.crossfader, 0) << "a crossfader on the incoming half counts as the middle";
}

// A shift of s semitones moves a key 7·s steps within its mode of twelve. For example, 12 shifted
// up one gives 12 + 7 = 19, which is 7, and 2 shifted down one gives 2 − 7 = −5, which is 7.
// shiftKey is set only when the chosen shift differs from the deck's present one, and on a clash
// or with no key the present shift is kept.
TEST(Context, TheIncomingShiftIsSoughtAlongTheCircleOfFifths) {
  // Keys 1..12 and 13..24 are the two modes, one fifth per step; a semitone is seven fifths.
  const MapText music("48 DBMV .8");
  const struct {
    const char* what;
    int outKey, outShift, inKey, inShift;
    int shift;
    bool shiftKey;
    bool clash;
  } cases[] = {
      {"the same key", 5, 0, 5, 0, 0, false, false},
      {"a fifth apart", 5, 0, 6, 0, 0, false, false},
      {"the relative key", 5, 0, 17, 0, 0, false, false},
      {"the present shift is kept when it fits", 5, 0, 3, 2, 2, false, false},
      {"a semitone up brings 12 onto 7", 7, 0, 12, 0, 1, true, false},
      {"a semitone down brings 2 onto 7", 7, 0, 2, 0, -1, true, false},
      {"two semitones up", 7, 0, 5, 0, 2, true, false},
      {"the outgoing shift counts", 7, 1, 2, 0, 0, false, false},
      // Within one mode some shift always fits; across modes only the relative key does.
      {"no relative key within two semitones", 1, 0, 14, 3, 3, false, true},
      {"no key on one deck", 0, 0, 4, 3, 3, false, false},
  };
  for (const auto& c : cases) {
    Deck out = music.deck(1, 120);
    Deck in = music.deck(2, 120);
    out.key = c.outKey;
    out.keyShift = c.outShift;
    in.key = c.inKey;
    in.keyShift = c.inShift;
    Ctx ctx;
    ASSERT_TRUE(context(out, in, music.map(1, 120), music.map(2, 120), 0, 0, false, -1, ctx)) << c.what;
    EXPECT_EQ(ctx.keyShift, c.shift) << c.what;
    EXPECT_EQ(ctx.shiftKey, c.shiftKey) << c.what;
    EXPECT_EQ(ctx.keyClash, c.clash) << c.what;
  }
}

// Start bars lie in the outgoing track's second half, the last eight at most, in order. The entry
// bars are phrase starts in the early part of the incoming track, and how far they reach depends
// on its length.
TEST(SearchBars, StartsInTheSecondHalfAndEntriesEarlyInTheIncomingTrack) {
  const struct {
    const char* what;
    const char* out;
    const char* in;
    std::vector<int> starts;
    std::vector<int> entries;
  } cases[] = {
      // Under 48 bars: the first 16.
      {"47 bars", "48 DBMV .8", "47 DBMV .8 p4", {24, 32, 40}, {0, 4, 8, 12}},
      // 35 % of 100 bars: the first 35.
      {"100 bars", "48 DBMV .8", "100 DBMV .8 p4", {24, 32, 40}, {0, 4, 8, 12, 16, 20, 24, 28}},
      {"100 bars, phrases of 10", "48 DBMV .8", "100 DBMV .8 p10", {24, 32, 40}, {0, 10, 20, 30}},
      // 400 bars: the first 64.
      {"400 bars", "48 DBMV .8", "400 DBMV .8 p16", {24, 32, 40}, {0, 16, 32, 48}},
      // At most 8 start bars, the last ones, in order; not below the middle.
      {"every bar a phrase", "40 DBMV .8 p1", "48 DBMV .8", {32, 33, 34, 35, 36, 37, 38, 39}, {0, 8}},
      {"phrases only early", "8 DBMV .8 | 32 DBMV .8 p64", "48 DBMV .8", {}, {0, 8}},
  };
  for (const auto& c : cases) {
    const MapText out(c.out);
    const MapText in(c.in);
    Ctx ctx;
    ASSERT_TRUE(context(out.deck(1, 120), in.deck(2, 120), out.map(1, 120), in.map(2, 120), 0, 0, false, -1, ctx));
    const Bars bars = searchBars(ctx);
    EXPECT_EQ(std::vector<int>(bars.starts.begin(), bars.starts.end()), c.starts) << c.what;
    EXPECT_EQ(std::vector<int>(bars.entries.begin(), bars.entries.end()), c.entries) << c.what;
  }
  // An incoming grid whose first beat lies after the track's start: bar 0 would lie before it.
  const MapText in("48 DBMV .8 p4");
  Ctx ctx;
  const MapText out("48 DBMV .8");
  // With the grid shifted by -1000, bar 0 would lie before the track, so the first entry is the
  // next phrase, bar 4.
  ASSERT_TRUE(context(out.deck(1, 120), in.deck(2, 120, -1000), out.map(1, 120), in.map(2, 120, -1000), 0, 0, false,
                      -1, ctx));
  EXPECT_EQ(searchBars(ctx).entries.items[0], 4);
}

// Table ids 0 to 35 carry names, ids outside them are empty, and 100 is the recorded mix.
TEST(TechniqueNames, TableFamiliesFlourishesAndNothingBeyond) {
  const struct {
    int id;
    const char* name;
  } cases[] = {{0, "Drums first"},
               {3, "Bass swap"},
               {7, "Cut"},
               {8, "Vocal handoff"},
               {9, "Vocal handoff + echo"},
               {18, "Drums first + filter"},
               {27, "Groove first + filter + echo"},
               {35, "Breakdown blend + filter + echo"},
               {36, ""},
               {-1, ""},
               {100, "Your mix"}};
  for (const auto& c : cases) EXPECT_EQ(techniqueName(c.id), c.name) << c.id;
  // Every table entry's own name must agree with techniqueName for its id.
  for (int id = 0; id < kTableTechniques; ++id) EXPECT_EQ(techniques()[static_cast<size_t>(id)].name, techniqueName(id));
}

}  // namespace
}  // namespace solvane::automix::testing
