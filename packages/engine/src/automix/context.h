#pragma once

#include "automix/input.h"
#include "automix/profile.h"
#include "automix/track_map.h"

namespace solvane::automix {

// Everything one planning run from track maps works from.
struct Ctx {
  Deck out;
  Deck in;  // at half or double its tempo when the two tempos are that far apart
  Profile outProfile;
  Profile inProfile;
  int outIndex = 0;
  int inIndex = 1;
  double nowBeat = 0;  // the outgoing deck's present beat
  bool now = false;
  double lastBeat = 0;   // E: the last outgoing beat a transition may use, 4 before the end
  double tempoDiff = 0;  // percent
  float crossfader = 0;  // limited to the outgoing half
  bool keyClash = false;
  int keyShift = 0;       // for the incoming deck
  bool shiftKey = false;  // the shift differs from the incoming deck's present one
  int firstDrumsOnly = -1;  // the first marked incoming bar with drums alone, -1 none

  // The tempo difference the outgoing tempo fader can bridge, in percent.
  double tempoReach() const { return (out.tempoRange > 0 ? out.tempoRange : 0.08) * 100; }
};

// Builds the context; false when a deck or map has no tempo or a profile is shorter than 4 or
// longer than 4096 bars.
bool context(const Deck& out, const Deck& in, const TrackMap& outMap, const TrackMap& inMap, int outIndex,
             double nowBeat, bool now, float crossfader, Ctx& ctx);

// Drums sound in the bar, and nothing else does.
bool drumsOnly(const Profile& p, int bar);

// Keys 1..12 and 13..24 are the two modes, numbered along the circle of fifths, with key k and
// k + 12 each other's relative. Two keys, each shifted by some semitones, go together when in
// the same mode they lie at most one fifth apart, or when they are relatives.
bool keysFit(int keyA, int shiftA, int keyB, int shiftB);

}  // namespace solvane::automix
