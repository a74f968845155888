/*
 * Picks and builds a transition plan from two track maps. It gathers start bars on the outgoing
 * track and entry bars on the incoming one, tries every enabled table technique at each
 * combination and keeps the lowest score per technique. It then adds composed techniques, ranks
 * the slots into shown options and builds the chosen one. planMapped runs the whole search, while
 * refreshMapped rebuilds an already chosen plan against new deck state without searching.
 */
#include "automix/mapped_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "automix/compose.h"
#include "automix/technique_names.h"

namespace solvane::automix {

namespace {

constexpr int kMostBars = 8;
constexpr int kMostOptions = 4;
// Blends more than this worse than the best exit are not offered.
constexpr double kBlendSlack = 30;
// Exits go after every blend when a blend is offered at all.
constexpr double kExitsLast = 1e6;

// Some stem of the profile averages at least `min` over the bars.
bool anyStem(const Profile& p, int from, int count, double min) {
  for (int s = 0; s < Profile::kStems; ++s) {
    if (p.mean(s, from, count) >= min) return true;
  }
  return false;
}

bool anyStemAt(const Profile& p, int bar, float min) {
  for (int s = 0; s < Profile::kStems; ++s) {
    if (p.at(s, bar) >= min) return true;
  }
  return false;
}

// Both decks have music where the technique needs it.
bool active(const Ctx& ctx, const TechniqueT& t, const Candidate& c) {
  const Profile& po = ctx.outProfile;
  const Profile& pi = ctx.inProfile;
  if (t.tempo) {
    // Tempo techniques need music over half the transition (at least one bar) on both decks: with
    // 8 bars, the 4 bars from the start and the 4 bars from entry+4.
    const int w = c.bars < 4 ? 1 : c.bars / 2;
    return anyStem(po, c.start, w, 0.4) && anyStem(pi, c.entry + c.bars / 2, w, 0.4);
  }
  // Other techniques check only the outgoing track: the two bars before the point need a stem
  // averaging 0.4, and the point needs a stem and energy of 0.4. For loop-out, the point moves
  // back to start-lead+1.
  const int j = c.technique == kLoopOut ? c.start - t.lead + 1 : c.start;
  return anyStem(po, j - 2, 2, 0.4) && anyStemAt(po, j, 0.4f) && po.at(Profile::kEnergy, j) >= 0.4f;
}

// The technique's own conditions; false rejects the place, else `bonus` is added to its score.
bool gate(const Ctx& ctx, const Candidate& c, double& bonus) {
  const Profile& po = ctx.outProfile;
  const Profile& pi = ctx.inProfile;
  const int b = c.start;
  const int e = c.entry;
  const int bars = c.bars;
  bonus = 0;
  switch (c.technique) {
    case kDrumsFirst: {
      // Incoming drums must average 0.5 over the first half after a lead-in. With 8 bars the
      // window is 3 bars from e+1; with 32 bars it is 12 bars from e+4.
      const int from = bars < 16 ? 1 : bars / 8;
      return pi.mean(Profile::kDrums, e + from, std::max(1, bars / 2 - from)) >= 0.5;
    }
    case kVocalHandoff: {
      const int v = vocalEnd(ctx, b, bars);
      const int from = e + bars / 4;
      // The window is the incoming's second quarter: 16 bars checks e+4 to e+7.
      const int count = bars / 2 - bars / 4;
      bonus = weight(kWVocalHandoff);
      return po.at(Profile::kVocals, b + v - 1) >= 0.3f && pi.at(Profile::kVocals, e + v) >= 0.3f &&
             std::max(pi.mean(Profile::kMelody, from, count), pi.mean(Profile::kDrums, from, count)) >= 0.4;
    }
    case kAcapellaOver: {
      const int half = bars / 2;
      bonus = weight(kWAcapellaOver);
      return bars >= 2 && pi.mean(Profile::kVocals, e, half) >= 0.5 && pi.at(Profile::kVocals, e - 1) < 0.2f &&
             po.at(Profile::kVocals, b - 1) < 0.2f && po.mean(Profile::kVocals, b, half) < 0.15 &&
             po.mean(Profile::kMelody, b, half) + po.mean(Profile::kDrums, b, half) >= 0.8;
    }
    case kCut: {
      // A cut needs loud outgoing energy on both sides of the cut point and at least four incoming
      // bars before the entry.
      if (po.at(Profile::kEnergy, b - 1) < 0.65f || po.at(Profile::kEnergy, b) < 0.65f || e < 4) return false;
      const float entry = pi.at(Profile::kEnergy, e);
      if (entry < 0.7f || (entry < 0.85f && pi.kindAt(e) != 3)) return false;
      if (pi.at(Profile::kEnergy, e - 1) >= 0.45f || pi.mean(Profile::kEnergy, 0, e) >= 0.45) return false;
      int quiet = 0;
      // Each quiet incoming bar before the entry takes one off the bonus. Lower scores win, so a
      // longer quiet intro favours the cut.
      for (int x = 0; x < e; ++x) quiet += pi.at(Profile::kEnergy, x) < 0.45f ? 1 : 0;
      bonus = weight(kWCut) - quiet;
      return true;
    }
    default:
      return true;
  }
}

bool skipped(const Ctx& ctx, const TechniqueT& t, int id) {
  // Stem, harmonic and tempo techniques are skipped outright when their deck conditions fail.
  // Loop-out is skipped while the outgoing deck already holds a loop.
  if (t.stems && !(ctx.out.stemsReady && ctx.in.stemsReady)) return true;
  if (t.harmonic && ctx.keyClash) return true;
  if (t.tempo && ctx.tempoDiff > ctx.tempoReach()) return true;
  return id == kLoopOut && ctx.out.loop64 > 0;
}

void searchTable(const Ctx& ctx, int id, const Bars& bars, Slot& best, Plan& built, SearchStats* stats) {
  const TechniqueT& t = techniques()[static_cast<size_t>(id)];
  if (skipped(ctx, t, id)) return;
  // Non-tempo techniques get 4 more beats of room past the last beat.
  const double lastBeat = t.tempo ? ctx.lastBeat : ctx.lastBeat + 4;
  for (int b : bars.starts) {
    // The lead must begin at bar 0 or later and not be already passed. Bar b with lead 1 begins at
    // beat 4(b-1), which must be no earlier than half a beat before now.
    if (b - t.lead < 0 || 4.0 * (b - t.lead) < ctx.nowBeat - 0.5) continue;
    for (int e : bars.entries) {
      for (int length : t.lengths) {
        const Candidate c{id, b, e, length};
        // The transition ends at 4(b-lead)+4(length+lead) = 4(b+length) beats, so b=60 with 8 bars
        // must fit by beat 272.
        if (4.0 * (length + t.lead) + 4.0 * (b - t.lead) > lastBeat) continue;
        // For tempo techniques the incoming track must hold the whole overlap; for others it must
        // hold only the entry bar.
        if (e + (t.tempo ? length : 1) > ctx.inProfile.len) continue;
        if (t.stems && !stemsClean(ctx, b, e, length, t.lead)) continue;
        if (!active(ctx, t, c)) continue;
        double bonus = 0;
        if (!gate(ctx, c, bonus)) continue;
        double score = placing(ctx, t, c) + bonus;
        if (stats != nullptr) ++stats->placed;
        // A place whose score before simulation ties or exceeds the held best is dropped before
        // build and simulate.
        if (best.held && score >= best.score) continue;
        build(ctx, t, c, built);
        if (stats != nullptr) ++stats->simulated;
        int overlap = 0;
        if (!simulate(ctx, t, c, built, score, overlap)) continue;
        // simulate may change the score. Only a strictly lower score replaces the slot, so ties
        // keep the earlier candidate.
        if (!best.held || score < best.score) best = {true, score, c, Composition{}};
      }
    }
  }
}

}  // namespace

Bars searchBars(const Ctx& ctx) {
  Bars bars;
  const Profile& po = ctx.outProfile;
  // Start bars are the last marked bars (at most 8) of the outgoing track's second half, taken
  // from the end back. Reversing puts them in ascending order.
  for (int x = po.len - 1; x >= std::max(po.len / 2, 1) && bars.starts.count < kMostBars; --x) {
    if (po.marked(x)) bars.starts.push(x);
  }
  std::reverse(bars.starts.items, bars.starts.items + bars.starts.count);
  const int n = ctx.inProfile.len;
  // Entries are searched over 35% of the incoming length, held to 16..64 bars. 40 bars gives 16,
  // 100 bars gives 35 and 200 bars gives 64.
  const int reach = 35 * n < 1700 ? 16 : 35 * n >= 6400 ? 64 : 35 * n / 100;
  for (int j = 0; j < std::min(reach, n) && bars.entries.count < kMostBars; ++j) {
    // Entries whose grid time falls before the track start are left out.
    if (ctx.inProfile.marked(j) && msAt(ctx.in, 4.0 * j) >= 0) bars.entries.push(j);
  }
  return bars;
}

void searchSlots(const Ctx& ctx, unsigned techniqueMask, const std::vector<int>* recent, Slots& slots,
                 SearchStats* stats) {
  slots = Slots{};
  const Bars bars = searchBars(ctx);
  Plan built;
  for (int id = 0; id < kTableTechniques; ++id) {
    // Each enabled table technique fills only its own slot, and built serves as scratch space for
    // all of them.
    if ((techniqueMask >> id) & 1) searchTable(ctx, id, bars, slots[static_cast<size_t>(id)], built, stats);
  }
  // Composed techniques need stems on both decks and a tempo difference in reach.
  if ((techniqueMask & kComposedBit) != 0 && ctx.out.stemsReady && ctx.in.stemsReady &&
      ctx.tempoDiff <= ctx.tempoReach()) {
    Found found;
    compose(ctx, bars, recent, found, stats);
    std::copy(found.begin(), found.end(), slots.begin() + kComposedFirst);
  }
}

int rank(const Slots& slots, int picked, Option* options, int* count) {
  // Exits are table techniques flagged exit. Blends are composed techniques or tempo table
  // techniques.
  const auto exit = [](int id) { return id < kTableTechniques && techniques()[static_cast<size_t>(id)].exit; };
  const auto blend = [](int id) { return isComposed(id) || techniques()[static_cast<size_t>(id)].tempo; };
  double bestExit = std::numeric_limits<double>::infinity();
  for (int id = 0; id < kAllTechniques; ++id) {
    if (slots[static_cast<size_t>(id)].held && exit(id)) bestExit = std::min(bestExit, slots[static_cast<size_t>(id)].score);
  }
  int order[kAllTechniques];
  int n = 0;
  bool anyNonExit = false;
  for (int id = 0; id < kAllTechniques; ++id) {
    const Slot& s = slots[static_cast<size_t>(id)];
    if (!s.held) continue;
    // A blend scoring more than 30 above the best exit is dropped. With no exit held, bestExit is
    // infinite and nothing is dropped. The negated comparison also drops a NaN score.
    if (!exit(id) && blend(id) && !(s.score <= bestExit + kBlendSlack)) continue;
    order[n++] = id;
    anyNonExit = anyNonExit || !exit(id);
  }
  // When any non-exit is offered, exits get 1e6 added so they sort last. stable_sort keeps id
  // order among equal keys.
  const auto key = [&](int id) { return slots[static_cast<size_t>(id)].score + (anyNonExit && exit(id) ? kExitsLast : 0); };
  std::stable_sort(order, order + n, [&](int a, int b) { return key(a) < key(b); });
  *count = 0;
  if (n == 0) return -1;
  const bool pickedEligible = std::find(order, order + n, picked) != order + n;
  // The caller's pick stays chosen while it is still eligible; otherwise the best-ranked slot is
  // chosen.
  const int chosen = pickedEligible ? picked : order[0];
  const int shown = std::min(n, kMostOptions);
  // A chosen slot ranked past the shown ones replaces the last shown option: with six eligible and
  // the pick fifth, the options are the top three plus the pick.
  if (std::find(order, order + shown, chosen) == order + shown) order[shown - 1] = chosen;
  for (int i = 0; i < shown; ++i) {
    const Slot& s = slots[static_cast<size_t>(order[i])];
    options[i] = {order[i], s.score, s.candidate, s.composition};
  }
  *count = shown;
  return chosen;
}

void finalPlan(const Ctx& ctx, const Candidate& candidate, const Composition& composition, Plan& plan) {
  const bool isComposedPlan = isComposed(candidate.technique);
  // A composed plan takes its technique from its composition; others take it from the table.
  const TechniqueT t = isComposedPlan ? composed(composition) : techniques()[static_cast<size_t>(candidate.technique)];
  build(ctx, t, candidate, plan);
  if (isComposedPlan) plan.composition = composition;
  // bars×4 gives the length in beats.
  plan.text = describe(candidate.technique, candidate.bars * 4.0);
}

bool planMapped(const Deck& out, const Deck& in, const TrackMap& outMap, const TrackMap& inMap, int outIndex,
                double nowBeat, bool now, float crossfader, unsigned techniqueMask, Plan& plan, Option* options,
                int* count, int picked, const std::vector<int>* recent, SearchStats* stats) {
  *count = 0;
  Ctx ctx;
  if (!context(out, in, outMap, inMap, outIndex, nowBeat, now, crossfader, ctx)) return false;
  Slots slots;
  searchSlots(ctx, techniqueMask, recent, slots, stats);
  const int chosen = rank(slots, picked, options, count);
  if (chosen < 0) return false;
  const Slot& s = slots[static_cast<size_t>(chosen)];
  finalPlan(ctx, s.candidate, s.composition, plan);
  return true;
}

bool refreshMapped(const Deck& out, const Deck& in, const TrackMap& outMap, const TrackMap& inMap, int outIndex,
                   float crossfader, Plan& plan) {
  // Only plans from a search can be refreshed. A negative fromBar marks a plan without a mapped
  // start, and a composed plan must still hold a composition with bars.
  if (plan.fromBar < 0 || plan.technique < 0 || plan.technique >= kAllTechniques) return false;
  if (isComposed(plan.technique) && plan.composition.bars <= 0) return false;
  Ctx ctx;
  // The current beat is taken from the outgoing deck's present position.
  if (!context(out, in, outMap, inMap, outIndex, beatNow(out), plan.now, crossfader, ctx)) return false;
  const Candidate c{plan.technique, plan.fromBar, plan.toBar, plan.bars};
  // Copied out because finalPlan rewrites plan, which would otherwise also be the source of the
  // composition it reads.
  const Composition composition = plan.composition;
  finalPlan(ctx, c, composition, plan);
  return true;
}

}  // namespace solvane::automix
