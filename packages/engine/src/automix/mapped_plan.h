#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "automix/candidates.h"
#include "automix/composition.h"
#include "automix/context.h"
#include "automix/plan.h"
#include "automix/track_map.h"

// Planning from track maps: the candidate search over the technique table and the composed
// techniques, the ranking into options, and the plan of the chosen one.

namespace solvane::automix {

// One alternative as planMapped reports it.
struct Option {
  int32_t technique = -1;
  double score = 0;
  Candidate candidate;
  Composition composition;  // composed techniques only
};

// The best candidate found for one technique id.
struct Slot {
  bool held = false;
  double score = 0;
  Candidate candidate;
  Composition composition;
};
using Slots = std::array<Slot, kAllTechniques>;

// What one search did, for measuring it.
struct SearchStats {
  int placed = 0;             // table candidates that passed the bounds and gates
  int simulated = 0;          // table candidates built and simulated
  int composedScored = 0;     // compositions classified and scored
  int composedSimulated = 0;  // compositions built and simulated
  int composedBars = 0;       // body bars of the compositions simulated
};

// Mask bits: bit n allows table technique n, kComposedBit the composed techniques.
inline constexpr unsigned kComposedBit = 1u << 8;
inline constexpr unsigned kAllTechniqueBits = 0x1FF;

// The outgoing start bars and incoming entry bars a search tries.
struct Bars {
  Few<int, 8> starts;
  Few<int, 8> entries;
};
Bars searchBars(const Ctx& ctx);

// Fills every technique's best candidate.
void searchSlots(const Ctx& ctx, unsigned techniqueMask, const std::vector<int>* recent, Slots& slots,
                 SearchStats* stats = nullptr);

// Ranks the slots: the chosen technique (the pick when eligible), or -1 when none is eligible;
// up to four options into `options`, their number into `count`.
int rank(const Slots& slots, int picked, Option* options, int* count);

// The chosen transition into `plan` and up to four alternatives; false when the decks or maps
// are unusable or nothing fits.
bool planMapped(const Deck& out, const Deck& in, const TrackMap& outMap, const TrackMap& inMap, int outIndex,
                double nowBeat, bool now, float crossfader, unsigned techniqueMask, Plan& plan, Option* options,
                int* count, int picked, const std::vector<int>* recent, SearchStats* stats = nullptr);

// Rebuilds a plan made from maps for the present decks (present values, crossfader, key
// shift); false, leaving the plan alone, when it holds no candidate or the context is unusable.
bool refreshMapped(const Deck& out, const Deck& in, const TrackMap& outMap, const TrackMap& inMap, int outIndex,
                   float crossfader, Plan& plan);

// The plan of a technique at a place, with its composition for composed ones and its text.
void finalPlan(const Ctx& ctx, const Candidate& candidate, const Composition& composition, Plan& plan);

}  // namespace solvane::automix
