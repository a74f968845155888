#pragma once

#include <array>
#include <functional>
#include <vector>

#include "automix/candidates.h"
#include "automix/composition.h"
#include "automix/mapped_plan.h"

// The composed stem techniques: compositions seeded per place, improved by a seeded random
// local search, classified into families and scored.

namespace solvane::automix {

// Per composed id (index id - kComposedFirst), the best composition found.
using Found = std::array<Slot, kAllTechniques - kComposedFirst>;

// The simulated body bars after which a search stops.
inline constexpr int kComposeBudget = 24000;

// Searches compositions at the best places among the given bars; `recent` holds the ids of the
// last transitions, newest first, or is null.
void compose(const Ctx& ctx, const Bars& bars, const std::vector<int>* recent, Found& found,
             SearchStats* stats = nullptr);

// Seed `index` (0..6) of the search for a body of `bars` bars, normalised.
Composition composeSeed(int index, int bars);

// Classifies and scores one composition at a place: false rejects it. `bound(id)` is the score
// a result must beat to be worth simulating; `budget` grows by the body bars simulated.
// `built` is scratch storage for the plan.
bool scoreComposed(const Ctx& ctx, const Candidate& place, const Composition& c, const std::vector<int>* recent,
                   Plan& built, double& score, int& id, const std::function<double(int)>& bound, int& budget,
                   SearchStats* stats = nullptr);

}  // namespace solvane::automix
