/*
 * Builds the fixed technique table and turns a Composition into a technique of the same shape.
 * Each technique is a set of lanes, each a short list of points that place a value for one role
 * relative to an anchor, plus one-off events that set or press a control at a moment. lane, in,
 * out and stemCrossfader are the shared building blocks of both table and composed. table runs
 * once, on the first call to techniques, and every later call returns that same array; composed
 * builds a fresh value on each call and anchors all its points to the plan start.
 */
#include "automix/technique.h"

#include <algorithm>
#include <initializer_list>

namespace solvane::automix {

namespace {

// Points beyond a lane's six are dropped by Few::push, so a longer list would lose its last
// points.
LaneT lane(Role role, std::initializer_list<PointT> points) {
  LaneT l;
  l.role = role;
  for (const PointT& p : points) l.points.push(p);
  return l;
}

// Stem 0..3 (drums, bass, melody, vocals) maps to roles 4..7 for the incoming deck and, in out, to
// roles 0..3 for the outgoing deck.
Role in(int stem) { return static_cast<Role>(kInDrums + stem); }
Role out(int stem) { return static_cast<Role>(kOutDrums + stem); }

// From the present position to the middle a quarter bar into the body, held, then fully to the
// incoming side over the last bar.
LaneT stemCrossfader() {
  // Value 0 is the crossfader's middle. The kBodyStart point's 0.25 is in bars, not a fraction of
  // the body. The point one bar before the body end holds the middle, so the move to the incoming
  // end spans exactly the last bar.
  return lane(kRoleCrossfader, {{kPlanStart, 0, 0, kStartCrossfader},
                                {kBodyStart, 0, 0.25f, 0},
                                {kBodyEnd, 0, -1, 0},
                                {kBodyEnd, 0, 0, kIncomingEnd}});
}

// Only the first three lengths are kept, because Few<int, 3> drops the rest.
TechniqueT make(std::string_view name, int lead, int preroll, std::initializer_list<int> lengths, double cost) {
  TechniqueT t;
  t.name = name;
  t.lead = lead;
  t.preroll = preroll;
  for (int l : lengths) t.lengths.push(l);
  t.cost = cost;
  return t;
}

// Each entry is written at its Technique id, so techniques()[id] finds it.
std::array<TechniqueT, kTableTechniques> table() {
  std::array<TechniqueT, kTableTechniques> t;
  constexpr Anchor S = kPlanStart;
  constexpr Anchor B = kBodyStart;
  constexpr Anchor M = kBodyMiddle;
  constexpr Anchor V = kSplit;
  constexpr Anchor E = kBodyEnd;

  TechniqueT& drums = t[kDrumsFirst] = make("Drums first", 0, 0, {8, 16, 32}, 0);
  drums.stems = drums.tempo = drums.phrased = true;
  // Incoming drums reach 0.71 an eighth of the body in, hold, and go full a quarter bar after the
  // middle. The basses swap over that same quarter bar. At the split, incoming vocals enter over a
  // sixteenth of a bar while outgoing vocals leave in the sixteenth before it. Incoming melody
  // rises over two bars while outgoing melody falls from the middle to the split plus one bar.
  // kPresent starts a lane from the control's present value.
  for (const LaneT& l : {lane(in(0), {{B, 0, 0, 0}, {B, 0.125f, 0, 0.71f}, {M, 0, 0, 0.71f}, {M, 0, 0.25f, 1}}),
                         lane(in(1), {{M, 0, 0, 0}, {M, 0, 0.25f, 1}}),
                         lane(in(2), {{V, 0, 0, 0}, {V, 0, 2, 1}}),
                         lane(in(3), {{V, 0, 0, 0}, {V, 0, 0.0625f, 1}}),
                         lane(out(1), {{M, 0, 0, kPresent}, {M, 0, 0.25f, 0}}),
                         lane(out(0), {{M, 0, 0, kPresent}, {M, 0, 0.25f, 0.71f}, {M, 0.25f, 0, 0}}),
                         lane(out(2), {{M, 0, 0, kPresent}, {V, 0, 1, 0}}),
                         lane(out(3), {{V, 0, -0.0625f, kPresent}, {V, 0, 0, 0}}), stemCrossfader()}) {
    drums.lanes.push(l);
  }

  TechniqueT& vocal = t[kVocalHandoff] = make("Vocal handoff", 0, 0, {8, 16, 32}, 1);
  vocal.stems = vocal.harmonic = vocal.tempo = vocal.phrased = true;
  // This differs from Drums first in three places. Incoming drums hold from a quarter of the body.
  // Incoming melody starts a quarter into the body and holds at 0.71 until the split. Outgoing
  // drums fall from the middle to zero a quarter of the body after it.
  for (const LaneT& l : {lane(in(0), {{B, 0, 0, 0}, {B, 0.25f, 0, 0.71f}, {M, 0, 0, 0.71f}, {M, 0, 0.25f, 1}}),
                         lane(in(1), {{M, 0, 0, 0}, {M, 0, 0.25f, 1}}),
                         lane(in(2), {{B, 0.25f, 0, 0}, {M, 0, 0, 0.71f}, {V, 0, 0, 0.71f}, {V, 0, 1, 1}}),
                         lane(in(3), {{V, 0, 0, 0}, {V, 0, 0.0625f, 1}}),
                         lane(out(1), {{M, 0, 0, kPresent}, {M, 0, 0.25f, 0}}),
                         lane(out(0), {{M, 0, 0, kPresent}, {M, 0.25f, 0, 0}}),
                         lane(out(2), {{M, 0, 0, kPresent}, {V, 0, 1, 0}}),
                         lane(out(3), {{V, 0, -0.0625f, kPresent}, {V, 0, 0, 0}}), stemCrossfader()}) {
    vocal.lanes.push(l);
  }

  TechniqueT& acapella = t[kAcapellaOver] = make("Acapella over", 0, 0, {16, 32}, 3);
  acapella.stems = acapella.harmonic = acapella.tempo = acapella.phrased = true;
  // Incoming vocals are full and outgoing vocals silent from the plan start, so the incoming voice
  // runs over the outgoing music. At the middle the incoming drums and bass enter over a quarter
  // bar and the melody over two bars. Outgoing bass, drums and melody leave over a quarter bar,
  // two bars and four bars.
  for (const LaneT& l : {lane(in(0), {{M, 0, 0, 0}, {M, 0, 0.25f, 1}}), lane(in(1), {{M, 0, 0, 0}, {M, 0, 0.25f, 1}}),
                         lane(in(2), {{M, 0, 0, 0}, {M, 0, 2, 1}}), lane(in(3), {{S, 0, 0, 1}}),
                         lane(out(3), {{S, 0, 0, 0}}), lane(out(1), {{M, 0, 0, kPresent}, {M, 0, 0.25f, 0}}),
                         lane(out(0), {{M, 0, 0, kPresent}, {M, 0, 2, 0}}),
                         lane(out(2), {{M, 0, 0, kPresent}, {M, 0, 4, 0}}), stemCrossfader()}) {
    acapella.lanes.push(l);
  }

  TechniqueT& swap = t[kTableBassSwap] = make("Bass swap", 0, 0, {8, 16, 32}, 4);
  swap.tempo = swap.phrased = true;
  // Uses EQ instead of stems. Incoming lows stay cut at -1 until the middle, then return over a
  // sixteenth of a bar as outgoing lows go to -1 in the same span. Incoming highs rise from -0.4
  // by the middle, and outgoing highs sink to -0.4 by the end.
  for (const LaneT& l : {lane(kRoleCrossfader, {{S, 0, 0, kStartCrossfader}, {M, 0, 0, 0}, {E, 0, 0, kIncomingEnd}}),
                         lane(kInLow, {{S, 0, 0, -1}, {M, 0, 0, -1}, {M, 0, 0.0625f, 0}}),
                         lane(kOutLow, {{M, 0, 0, kPresent}, {M, 0, 0.0625f, -1}}),
                         lane(kInHigh, {{S, 0, 0, -0.4f}, {M, 0, 0, 0}}),
                         lane(kOutHigh, {{M, 0, 0, kPresent}, {E, 0, 0, -0.4f}})}) {
    swap.lanes.push(l);
  }

  TechniqueT& filter = t[kFilterOut] = make("Filter out", 0, 0, {4, 8, 16}, 20);
  filter.exit = filter.tempo = filter.phrased = true;
  // The outgoing filter reaches 0.5 at the middle and 0.95 one bar before the end. The crossfader
  // keeps its starting position until a quarter into the body, then reaches the middle at the
  // body's middle.
  for (const LaneT& l : {lane(kOutFilter, {{S, 0, 0, kPresent}, {M, 0, 0, 0.5f}, {E, 0, -1, 0.95f}}),
                         lane(kRoleCrossfader, {{S, 0, 0, kStartCrossfader},
                                                {B, 0.25f, 0, kStartCrossfader},
                                                {M, 0, 0, 0},
                                                {E, 0, -1, 0},
                                                {E, 0, 0, kIncomingEnd}}),
                         lane(kInLow, {{S, 0, 0, -1}, {M, 0, 0, -1}, {M, 0, 0.25f, 0}})}) {
    filter.lanes.push(l);
  }

  // A quarter bar before the body, a 4-beat echo at wet 0.6 is switched on. At the body start the
  // outgoing fader drops, the crossfader goes to the middle and the echo is switched off.
  TechniqueT& echo = t[kEchoOut] = make("Echo out", 1, 1, {2}, 22);
  echo.exit = true;
  for (const EventT& e : {EventT{S, 0, kRoleCrossfader, kOutgoingEnd, false}, EventT{B, -0.25f, kOutEchoBeats, 4, false},
                          EventT{B, -0.25f, kOutEchoWet, 0.6f, false}, EventT{B, -0.25f, kOutEchoOn, 1, false},
                          EventT{B, 0, kOutFader, 0, false}, EventT{B, 0, kRoleCrossfader, 0, false},
                          EventT{B, 0, kOutEchoOn, 0, false}, EventT{E, 0, kRoleCrossfader, kIncomingEnd, false}}) {
    echo.events.push(e);
  }

  // Over the four lead bars, with the crossfader on the outgoing side, the loop pads are pressed
  // to shrink the loop: 4 beats at the start, 2 at bar 2, 1 at bar 3, and 1 again at the body
  // start as the crossfader switches to the incoming side.
  TechniqueT& loop = t[kLoopOut] = make("Loop out", 4, 1, {1}, 24);
  loop.exit = true;
  loop.lanes.push(lane(kOutFilter, {{S, 0, 0, kPresent}, {B, 0, -0.0625f, 0.5f}}));
  for (const EventT& e : {EventT{S, 0, kRoleCrossfader, kOutgoingEnd, false}, EventT{S, 0, kOutLoop4, 1, true},
                          EventT{S, 2, kOutLoop2, 1, true}, EventT{S, 3, kOutLoop1, 1, true},
                          EventT{B, 0, kRoleCrossfader, kIncomingEnd, false}, EventT{B, 0, kOutLoop1, 1, true}}) {
    loop.events.push(e);
  }

  // The crossfader sits at the outgoing end from the start and jumps to the incoming end at the
  // body start, with nothing in between.
  TechniqueT& cut = t[kCut] = make("Cut", 1, 1, {1}, 2);
  cut.events.push({S, 0, kRoleCrossfader, kOutgoingEnd, false});
  cut.events.push({B, 0, kRoleCrossfader, kIncomingEnd, false});
  return t;
}

// A point at a fixed bar offset from the plan start; composed places every point this way.
PointT at(double bars, float value) { return {kPlanStart, 0, static_cast<float>(bars), value}; }

}  // namespace

const std::array<TechniqueT, kTableTechniques>& techniques() {
  // A function-local static, so the table is built on the first call and C++ guarantees that build
  // runs only once even across threads.
  static const std::array<TechniqueT, kTableTechniques> t = table();
  return t;
}

TechniqueT composed(const Composition& c) {
  TechniqueT t;
  t.stems = t.tempo = true;
  t.lengths.push(c.bars);
  // A stem without a fade enters or leaves over a sixteenth of a bar, a quarter beat with 4-beat
  // bars.
  constexpr double kCutBars = 1.0 / 16;
  constexpr float kHeld = 0.71f;
  int firstOut = c.bars;
  int lastOut = 0;
  int lastGone = 0;
  for (int s = 0; s < Composition::kStems; ++s) {
    LaneT l;
    l.role = in(s);
    const int faded = c.inStart[s] + c.inFade[s];
    // A fade that ends before inFull stops at 0.71, holds to inFull and goes full over a quarter
    // bar. Example: inStart 2, inFade 2, inFull 8 gives 0 until bar 2, 0.71 at 4, held to 8, then
    // 1 at 8.25.
    const bool holds = faded < c.inFull[s];
    l.points.push(at(0, 0));
    l.points.push(at(c.inStart[s], 0));
    l.points.push(at(c.inFade[s] > 0 ? faded : c.inStart[s] + kCutBars, holds ? kHeld : 1));
    if (holds) {
      l.points.push(at(c.inFull[s], kHeld));
      l.points.push(at(c.inFull[s] + 0.25, 1));
    }
    t.lanes.push(l);
  }
  for (int s = 0; s < Composition::kStems; ++s) {
    LaneT l;
    l.role = out(s);
    // A fading stem starts leaving at outStart. A cut stem starts a sixteenth of a bar earlier,
    // but never before bar 0, so it reaches zero at outStart.
    const double leave = c.outFade[s] > 0 ? c.outStart[s] : std::max(0.0, c.outStart[s] - kCutBars);
    l.points.push(at(0, kPresent));
    l.points.push(at(std::min(leave, static_cast<double>(c.outDuck[s])), kPresent));
    // Only a duck before the exit adds points: the stem drops to the ducked present value over a
    // quarter bar and holds there until it leaves.
    if (c.outDuck[s] < c.outStart[s]) {
      l.points.push(at(c.outDuck[s] + 0.25, kPresentDucked));
      l.points.push(at(leave, kPresentDucked));
    }
    l.points.push(at(c.outStart[s] + c.outFade[s], 0));
    t.lanes.push(l);
    // These track the earliest exit, the latest exit and the latest moment any outgoing stem is
    // gone, for the flourishes below.
    firstOut = std::min(firstOut, static_cast<int>(c.outStart[s]));
    lastOut = std::max(lastOut, static_cast<int>(c.outStart[s]));
    lastGone = std::max(lastGone, c.outStart[s] + c.outFade[s]);
  }
  t.lanes.push(stemCrossfader());
  if (c.flourish & Composition::kFilter) {
    // The filter starts at the earliest outgoing exit, capped at c.bars. It reaches 0.7 when the
    // last stem is gone, and always at least one bar after it starts.
    const int from = std::min(static_cast<int>(c.bars), firstOut);
    const int to = std::max({from + 1, lastGone, 0});
    t.lanes.push(lane(kOutFilter, {at(0, kPresent), at(from, kPresent), at(to, 0.7f)}));
  }
  if (c.flourish & Composition::kEcho) {
    // The echo is set up a quarter bar before the last outgoing stem's exit. At that exit the
    // outgoing fader is cut and the echo is switched off, as in Echo out.
    const auto v = static_cast<float>(std::max(0, lastOut));
    t.events.push({kPlanStart, v - 0.25f, kOutEchoBeats, 4, false});
    t.events.push({kPlanStart, v - 0.25f, kOutEchoWet, 0.6f, false});
    t.events.push({kPlanStart, v - 0.25f, kOutEchoOn, 1, false});
    t.events.push({kPlanStart, v, kOutFader, 0, false});
    t.events.push({kPlanStart, v, kOutEchoOn, 0, false});
  }
  return t;
}

}  // namespace solvane::automix
