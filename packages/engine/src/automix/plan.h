#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "automix/composition.h"
#include "automix/input.h"

// A transition as the state machine executes it, and the plain and recorded ways to make one.
// Beats inside a plan are elapsed beats of the outgoing deck since the plan's start.

namespace solvane::automix {

// Technique ids the plans of this file carry.
inline constexpr int32_t kBassSwap = 3;
inline constexpr int32_t kRecorded = 100;

struct Lane {
  struct Point {
    double beat;
    float value;
  };
  int32_t control = 0;
  std::vector<Point> points;  // ascending beats

  // The value at a beat: held before the first and after the last point, linear between
  // them; where two points share a beat the later one counts.
  float at(double beat) const;
};

struct Event {
  double beat = 0;
  int32_t control = 0;
  float value = 0;
  bool press = false;  // press the button rather than write the value
};

struct Restore {
  int32_t control = 0;
  float before = 0;        // back to this when the transition is aborted or the automix stopped
  float after = 0;         // set when the transition lands
  double glideBeats = 0;   // on abort, glide back over this many outgoing beats (0: at once)
  bool capture = false;    // take before and after from the value at the first write
};

struct Plan {
  double start = 0;      // outgoing beat at which the transition begins
  double length = 0;     // beats
  double cueMs = 0;      // where the incoming deck waits before the start
  double enterBeat = 0;  // elapsed beats at which the incoming deck is started
  std::vector<Lane> lanes;
  std::vector<Event> events;  // in beat order
  std::vector<Restore> restores;
  bool shiftKey = false;
  int32_t keyShift = 0;
  bool follow = false;  // count elapsed beats by steps, so outgoing loops do not rewind the plan
  bool now = false;     // made to start at the next bar
  int32_t technique = kBassSwap;
  std::string text;
  // The candidate a plan from track maps was built from; fromBar -1 for the others.
  int32_t fromBar = -1;
  int32_t toBar = 0;
  int32_t bars = 0;
  Composition composition;  // the stem schedule of a composed technique
};

// A transition the user once performed, stored as if made from deck 0 into deck 1.
struct Recording {
  struct Move {
    double beat = 0;  // elapsed outgoing beats since the start
    int32_t control = 0;
    float value = 0;
    bool press = false;
  };
  double startMs = 0;  // outgoing position at the start
  double cueMs = 0;    // incoming position at the start
  double lengthBeats = 0;
  bool follow = false;
  std::vector<Move> moves;  // in beat order
};

// A tape transition offered for a pair of tracks: a recording without moves.
struct TapeMix {
  double startMs = 0;
  double cueMs = 0;
  double lengthBeats = 0;
};

// The plain transition: a phrase-aligned crossfade with a bass swap at its middle. `nowBeat`
// is the outgoing deck's present beat; `now` asks for a start at the next bar.
Plan plan(const Deck& from, const Deck& to, int fromIndex, double nowBeat, bool now, float crossfader);

// A recording rebuilt for the present decks, rebased on the outgoing deck's present state.
Plan recordedPlan(const Recording& recording, const Deck& from, int fromIndex);

}  // namespace solvane::automix
