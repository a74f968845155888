#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "automix/composition.h"

namespace solvane::automix {

// A short list of fixed capacity, so that techniques are plain values built without allocating.
template <class T, int N>
struct Few {
  T items[N] = {};
  int count = 0;

  void push(const T& item) {
    if (count < N) items[count++] = item;
  }
  const T* begin() const { return items; }
  const T* end() const { return items + count; }
};

// Who a technique's lane or event drives, by role; controlOf (candidates.h) names the control.
enum Role : int8_t {
  kOutDrums = 0,  // outgoing stem volumes 0..3: drums, bass, melody, vocals
  kInDrums = 4,   // incoming stem volumes 4..7
  kRoleCrossfader = 8,
  kOutLow = 9,
  kInLow = 10,
  kOutHigh = 11,
  kInHigh = 12,
  kOutFilter = 13,
  kOutFader = 14,
  kOutEchoOn = 15,
  kOutEchoBeats = 16,
  kOutEchoWet = 17,
  kOutLoop1 = 18,  // outgoing loop pads 32, 33, 34: 1, 2 and 4 beats
  kOutLoop2 = 19,
  kOutLoop4 = 20,
  kOutTempo = 21,
  kRoles = 22,
};

// Where a point or event sits: the plan's start, the body's start, middle or end, or the split
// (the end of the vocal phrase for stem techniques, else the middle).
enum Anchor : int8_t { kPlanStart, kBodyStart, kBodyMiddle, kSplit, kBodyEnd };

// Values that stand for something: the role's present value, the crossfader's outgoing and
// incoming ends, the crossfader at the start, and the present value at most 0.71.
inline constexpr float kPresent = 100;
inline constexpr float kOutgoingEnd = 101;
inline constexpr float kIncomingEnd = 102;
inline constexpr float kStartCrossfader = 103;
inline constexpr float kPresentDucked = 104;

// A point at anchor + (fraction x body bars + bars) x 4 beats.
struct PointT {
  Anchor anchor = kPlanStart;
  float fraction = 0;
  float bars = 0;
  float value = 0;
};

struct LaneT {
  Role role = kRoleCrossfader;
  Few<PointT, 6> points;
};

// An event at anchor + bars x 4 beats.
struct EventT {
  Anchor anchor = kPlanStart;
  float bars = 0;
  Role role = kRoleCrossfader;
  float value = 0;
  bool press = false;
};

struct TechniqueT {
  std::string_view name;
  bool stems = false;     // needs stems on both decks; splits at the end of the vocal phrase
  bool harmonic = false;  // needs keys that go together
  bool exit = false;      // a way out that does not blend the two tracks
  bool tempo = false;     // needs the tempo within the fader's reach, glides the outgoing tempo
  bool phrased = false;   // the middle should fall on phrase starts
  int lead = 0;           // bars before the body in which only the outgoing deck acts
  int preroll = 0;        // bars the incoming deck may start before the body
  Few<int, 3> lengths;    // body lengths in bars
  double cost = 0;
  Few<LaneT, 12> lanes;
  Few<EventT, 8> events;
};

// Technique ids.
enum Technique : int {
  kDrumsFirst = 0,
  kVocalHandoff = 1,
  kAcapellaOver = 2,
  kTableBassSwap = 3,
  kFilterOut = 4,
  kEchoOut = 5,
  kLoopOut = 6,
  kCut = 7,
  kTableTechniques = 8,
  kComposedFirst = 8,
  kFamilies = 7,
  kFlourishes = 4,
  kAllTechniques = kComposedFirst + kFamilies * kFlourishes,  // 36
};
// Families of composed techniques: id = kComposedFirst + kFlourishes x family + flourish.
enum Family : int {
  kFamilyVocalHandoff,
  kFamilyAcapellaOver,
  kFamilyDrumsFirst,
  kFamilyMelodyFirst,
  kFamilyGrooveFirst,
  kFamilyBassSwap,
  kFamilyBreakdownBlend,
};
inline constexpr int composedId(int family, int flourish) { return kComposedFirst + kFlourishes * family + flourish; }
inline constexpr bool isComposed(int id) { return id >= kComposedFirst && id < kAllTechniques; }
inline constexpr int familyOf(int id) { return (id - kComposedFirst) / kFlourishes; }
inline constexpr int flourishOf(int id) { return isComposed(id) ? (id - kComposedFirst) % kFlourishes : 0; }

// The technique table, ids 0..7, built once.
const std::array<TechniqueT, kTableTechniques>& techniques();

// A composition as a technique: stem lanes, the standard crossfader lane and its flourishes.
TechniqueT composed(const Composition& c);

// The scoring weights of placing, the gates, simulate and the composed search, in one table.
enum Weight : int {
  kWKeyClash,        // per bar, times the clash
  kWOverlap,         // the summed overlap of both decks' stems
  kWOffPhrase,       // the middle off a phrase start, per deck
  kWTooQuiet,        // the mix far below the expected energy
  kWTooLoud,         // the mix above the cap
  kWOutgoingLeft,    // per bar of the outgoing track left unplayed
  kWLateEntry,       // per bar the incoming track enters late
  kWFarFromEdges,    // more than a quarter of either track skipped
  kWOutgoingBreak,   // the body starts in an outgoing section of kind 4 or 5
  kWGoodEntry,       // the incoming track enters at its start, a section start or its drums
  kWLength,          // per octave away from 16 bars
  kWSlowBlend,       // per overlap bar and percent of tempo difference beyond 3
  kWBuildUp,         // per outgoing section of kind 3 cut short
  kWEnergyDrop,      // the energy falling into the incoming track
  kWCut,             // "Cut" where it fits
  kWVocalHandoff,    // "Vocal handoff" where it fits
  kWAcapellaOver,    // "Acapella over" where it fits
  kWSameFlourish,    // two unadorned transitions in a row
  kWEcho,            // the echo flourish
  kWFilter,          // the filter flourish
  kWSameFamily,      // the family of the last transition again
  kWLateStem,        // per bar an incoming stem waits for its music
  kWCrowding,        // per stem beyond two entering or leaving in one bar
  kWSharedBar,       // per bar both decks sound, up to three quarters of the body
  kWHoleDrums,       // a stem's hole, drums, bass, melody, vocals
  kWHoleBass,
  kWHoleMelody,
  kWHoleVocals,
  kWDropDrums,       // per unit of a sudden level drop, drums, bass, melody, vocals
  kWDropBass,
  kWDropMelody,
  kWDropVocals,
  kWeightCount,
};
inline constexpr std::array<double, kWeightCount> kWeights = {
    8, 1, 12, 6, 4, 1.5, 1, 40, -6, -4, 2, 0.5, 20, 200, -25, -8, -6, 2, 1.5, 1, 8, 0.5, 1.5, -0.75, 1, 0.5, 1, 3,
    10, 10, 30, 30};
inline constexpr double weight(Weight w) { return kWeights[w]; }

}  // namespace solvane::automix
