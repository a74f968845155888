#pragma once

#include <cstdint>

#include "automix/context.h"
#include "automix/plan.h"
#include "automix/technique.h"

// Judging one place for one technique: where it would go, what it would cost, the plan it
// makes and what that plan would sound like.

namespace solvane::automix {

struct Candidate {
  int32_t technique = -1;
  int32_t start = 0;  // outgoing bar where the body starts
  int32_t entry = 0;  // incoming bar entered at the body's start
  int32_t bars = 0;   // body length
};

// The control a role drives for the context's decks, and its present value.
int controlOf(const Ctx& ctx, Role role);
float nowOf(const Ctx& ctx, Role role);

// The split of a stem technique, in bars from the body's start: where the outgoing vocal phrase
// ends between the middle and three quarters of the body.
int vocalEnd(const Ctx& ctx, int start, int bars);

// False when, for a stem of either deck, some 8 bars of the transition hold more than 2 bars
// where the stem sounds and a third of them or more are marked unreliable.
bool stemsClean(const Ctx& ctx, int start, int entry, int bars, int lead);

// How well the place suits the technique, before its gates and the simulation: lower is
// better.
double placing(const Ctx& ctx, const TechniqueT& t, const Candidate& c);

// The plan body of a technique at a place, into `plan`, whose storage is reused. Leaves the
// text alone.
void build(const Ctx& ctx, const TechniqueT& t, const Candidate& c, Plan& plan);

// Replays a built plan bar by bar against both profiles: false when something must not be
// heard (two vocals, two basslines, drums clashing for three bars, keys clashing for three
// bars, a vocal cut mid-phrase, a plan longer than 70 bars), else adds its terms to `score`
// and counts the bars in which both decks sound.
bool simulate(const Ctx& ctx, const TechniqueT& t, const Candidate& c, const Plan& plan, double& score,
              int& overlapBars);

}  // namespace solvane::automix
