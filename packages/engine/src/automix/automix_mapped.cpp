// Planning from both decks' track maps: when to plan again, the options the search offers, and
// the plain plan where the maps give nothing.
#include "automix/automix.h"
#include "automix/level_model.h"
#include "automix/mapped_plan.h"

namespace solvane::automix {

// True only if both decks pass every check: a track is loaded, its map has arrived and names that
// same track, the map's tempo is positive, the map's first curve has points, and the deck reports
// a positive tempo. Because the tests are written as `!(x > 0)`, a NaN tempo also fails.
bool AutoMix::mapped(int from, int to) const {
  for (int d : {from, to}) {
    const TrackMap& m = maps_[d];
    if (deck(d).track == 0 || !hasMap_[d] || m.track != deck(d).track || !(m.bpm > 0) || m.curves[0].empty() ||
        !(deck(d).bpm > 0)) {
      return false;
    }
  }
  return true;
}

// Collects every deck value that, when changed, makes a stored plan stale. The two stem-readiness
// flags share one int: incoming ready adds 256 and outgoing ready adds 1. So both ready gives 257,
// and only outgoing ready gives 1. The technique mask is always the full set.
AutoMix::PlanKey AutoMix::planKey(int from, int to) const {
  const Deck& f = deck(from);
  const Deck& t = deck(to);
  PlanKey k;
  k.stems = (t.stemsReady ? 256 : 0) + (f.stemsReady ? 1 : 0);
  k.waitingForStems = waitingForStems(from);
  k.key[0] = f.key;
  k.key[1] = t.key;
  k.keyShift[0] = f.keyShift;
  k.keyShift[1] = t.keyShift;
  k.bpm[0] = f.bpm;
  k.bpm[1] = t.bpm;
  k.firstBeat[0] = f.firstBeat;
  k.firstBeat[1] = t.firstBeat;
  k.duration[0] = f.duration;
  k.duration[1] = t.duration;
  k.tempoRange = f.tempoRange;
  k.looping = f.loop64 > 0;
  k.techniqueMask = kAllTechniqueBits;
  return k;
}

// A pending user pick counts as stale on its own, so the next planning step plans for the pick.
bool AutoMix::mappedPlanStale(int from, int to) const {
  const MappedPlan& m = s_.mapped;
  return m.tracks[0] != deck(from).track || m.tracks[1] != deck(to).track || m.mapsGeneration != mapsGeneration_ ||
         !(m.key == planKey(from, to)) || s_.pickPending;
}

// Without maps, the plain plan is offered as the only option on each call but is not stored in the
// mapped state. The return value says whether the stored mapped plan is tied to bars (`fromBar` is
// 0 or more).
bool AutoMix::keepMappedPlanFresh(int from, int to, double nowBeat) {
  if (!mapped(from, to)) {
    onlyOption(from, plainPlan(from, to, nowBeat));
    return false;
  }
  if (mappedPlanStale(from, to)) replan(from, to, nowBeat, false);
  return s_.mapped.plan.fromBar >= 0;
}

void AutoMix::replan(int from, int to, double nowBeat, bool now) {
  // A pick made for another track is dropped before planning.
  if (s_.picked >= 0 && s_.pickedTrack != deck(to).track) s_.picked = -1;
  s_.pickPending = false;
  s_.hideOptions = waitingForStems(from);
  Plan p;
  Option found[kMaxOptions];
  int count = 0;
  if (mapped(from, to) && planMapped(deck(from), deck(to), maps_[from], maps_[to], from, nowBeat, now,
                                     in_->crossfader, kAllTechniqueBits, p, found, &count, s_.picked, &s_.recent)) {
    // If the search did not honour the pick, the pick is cleared so it does not linger.
    if (s_.picked >= 0 && s_.picked != p.technique) s_.picked = -1;
    OptionList c;
    c.deck = from;
    if (!s_.hideOptions) {
      for (int i = 0; i < count; ++i) {
        Plan shown = p;
        // Each alternative is rebuilt from its own candidate, so its length, start and stem lanes
        // are its own. The chosen option is shown exactly as planned.
        if (found[i].technique != p.technique) {
          shown.technique = found[i].technique;
          shown.fromBar = found[i].candidate.start;
          shown.toBar = found[i].candidate.entry;
          shown.bars = found[i].candidate.bars;
          shown.composition = found[i].composition;
          refreshMapped(deck(from), deck(to), maps_[from], maps_[to], from, in_->crossfader, shown);
        }
        MixOption& o = c.options[i];
        o.technique = shown.technique;
        o.length = shown.length;
        stemLanes(shown, deck(from), deck(to), from, in_->crossfader, o.stems);
        c.startBeats[i] = shown.start;
      }
      c.count = count;
      c.chosen = p.technique;
    }
    setOptions(c);
  } else {
    // This is the fallback without a mapped plan. If the plain plan starts more than `kLateBeats`
    // behind now, it is planned again to begin at once.
    p = plan(deck(from), deck(to), from, nowBeat, now || s_.mixNow, in_->crossfader);
    if (nowBeat - kLateBeats > p.start) p = plan(deck(from), deck(to), from, nowBeat, true, in_->crossfader);
    onlyOption(from, p);
  }
  // The plan and its inputs are stored on both paths, so `mappedPlanStale` compares against what
  // was actually planned.
  MappedPlan& m = s_.mapped;
  m.plan = std::move(p);
  m.tracks[0] = deck(from).track;
  m.tracks[1] = deck(to).track;
  m.mapsGeneration = mapsGeneration_;
  m.key = planKey(from, to);
  // The incoming deck is cued from the stored plan on every replan.
  s_.cues[to].cue(deck(to), to, m.plan, *out_);
}

}  // namespace solvane::automix
