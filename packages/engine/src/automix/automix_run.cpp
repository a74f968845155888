// Performing a plan beat by beat: beginning it, stepping its lanes and events, landing or
// aborting it, and the movements that outlive it (glides back, the tempo ramp).
#include <algorithm>
#include <cmath>

#include "automix/automix.h"
#include "automix/control_ids.h"
#include "automix/mapped_plan.h"

namespace solvane::automix {

namespace {

// A plan runs from two beats before its start to eight beats after its end.
constexpr double kEarliestBeat = -2;
// Outside [-2, length + 8] elapsed beats the run aborts. For example, a 72-beat plan aborts after
// 80.
constexpr double kLatestAfterEnd = 8;
// The outgoing deck is stopped at the end unless it is this close to its end anyway.
constexpr double kNearEndMs = 100;
// After sync is released, the tempo fader returns to 0 linearly over this many of the deck's
// beats.
constexpr double kRampBeats = 64;

}  // namespace

// Starts a plan from wherever the outgoing deck now is. Pending glides land at their targets at
// once (`runGlides(true)`) before any of this plan's writes.
void AutoMix::begin(int from, int to, const Plan& planned) {
  Plan p = planned;
  if (p.fromBar >= 0 && mapped(from, to)) {
    // Present values, crossfader and key shift as they are now.
    refreshMapped(deck(from), deck(to), maps_[from], maps_[to], from, in_->crossfader, p);
  }
  runGlides(true);
  s_.ramp = Ramp{};
  s_.touched.clear();
  s_.mixNow = false;
  s_.mixing = true;
  // The run state is reset entirely before it is filled, so no loop pad or event index carries
  // over.
  s_.run = Run{};
  Run& r = s_.run;
  r.from = from;
  r.to = to;
  r.fromTrack = deck(from).track;
  r.toTrack = deck(to).track;
  r.plan = std::move(p);
  remember(r.plan.technique);
  // Only plans tied to bars cue the incoming deck here.
  if (r.plan.fromBar >= 0) s_.cues[to].cue(deck(to), to, r.plan, *out_);

  // Sync is pressed only when both tempos are known and the incoming deck is not already synced.
  if (deck(from).bpm > 0 && deck(to).bpm > 0 && !deck(to).synced) press(buttonId(to, Button::kSync));
  const double beat = beatNow(deck(from));
  // `k` is the number of beats already inside the plan. For example, start 96 and beat 100 give k
  // = 4: lanes jump to their value at beat 4, and all events up to beat 4 fire now.
  const double k = beat - r.plan.start;
  r.elapsed = k;
  r.lastBeat = beat;
  r.lastElapsed = k;
  if (k >= r.plan.enterBeat) {
    press(buttonId(to, Button::kPlay));
    r.entered = true;
  }
  for (const Lane& l : r.plan.lanes) {
    // A write is marked settled while `k` is at or before the lane's first point, where the value
    // is not yet moving.
    if (!l.points.empty()) set(l.control, l.at(k), k <= l.points.front().beat);
  }
  while (r.nextEvent < r.plan.events.size() && r.plan.events[r.nextEvent].beat <= k) fire(r.plan.events[r.nextEvent++]);
  setStatus(Status::kMixing, from, to);
  describeStatus(status_, r.plan.text.data(), static_cast<int>(r.plan.text.size()));
}

// `setStatus(kOff)` comes first, so each early return after an abort leaves the status off; a
// finish sets it live.
void AutoMix::runMix() {
  if (s_.tapeRun) {
    runTape();
    return;
  }
  Run& r = s_.run;
  setStatus(Status::kOff, r.from, -1);
  const Deck& from = deck(r.from);
  const Deck& to = deck(r.to);
  // Either deck changing track ends the run.
  if (from.track != r.fromTrack || to.track != r.toTrack) {
    abortMix();
    return;
  }
  if (r.entered && !to.playing) {
    // The user stopped the incoming deck: that track is not brought in again by itself.
    s_.declined = r.toTrack;
    s_.decks[r.to].prepared = 0;
    abortMix();
    return;
  }
  // Called exactly once per step, because `elapsedBeats` advances `lastBeat` and the follow count.
  const double l = elapsedBeats();
  // A stopped outgoing deck counts as a landing only if it played to within `kPlayedOutMs` of its
  // end.
  if (!from.playing) {
    if (from.track != 0 && from.duration > 0 && from.position >= from.duration - kPlayedOutMs) {
      finish();
    } else {
      abortMix();
    }
    return;
  }
  // A user move of the crossfader also aborts, since every plan relies on the crossfader.
  if (l < kEarliestBeat || l > r.plan.length + kLatestAfterEnd || userMoved(kCrossfaderId)) {
    abortMix();
    return;
  }
  // Look half a step ahead, so that presses land on their beat rather than a step late.
  const double ahead = 0.5 * std::clamp(l - r.lastElapsed, 0.0, 1.0);
  // For example, a step of 0.4 beats looks 0.2 beats ahead, and any step of 1 beat or more looks
  // half a beat ahead.
  if (!r.entered && l + ahead >= r.plan.enterBeat) {
    press(buttonId(r.to, Button::kPlay));
    r.entered = true;
  }
  runLanes(l);
  r.effects.observe(*in_);
  const std::vector<Event>& events = r.plan.events;
  while (r.nextEvent < events.size() && events[r.nextEvent].beat <= l + ahead) {
    // Stopping at a held event keeps events in order: later events wait behind it.
    if (r.effects.waits(events[r.nextEvent])) break;
    fire(events[r.nextEvent++]);
  }
  setStatus(Status::kMixing, r.from, r.to);
  // A zero-length plan reports full progress.
  status_.progress = r.plan.length > 0 ? std::clamp(l / r.plan.length, 0.0, 1.0) : 1.0;
  describeStatus(status_, r.plan.text.data(), static_cast<int>(r.plan.text.size()));
  r.lastElapsed = l;
  if (l >= r.plan.length) finish();
}

// Plans that do not follow use plain beats since the start. Following plans add up per-step deltas
// instead, so a looping playhead keeps counting forward.
double AutoMix::elapsedBeats() {
  Run& r = s_.run;
  const Deck& from = deck(r.from);
  const double beat = beatNow(from);
  double l = beat - r.plan.start;
  if (r.plan.follow) {
    double delta = 0;
    if (from.loop64 >= 1 && from.loop64 <= 15) {
      // Under a quarter beat the loop wraps faster than steps come: count smoothed steps.
      delta = from.playing ? s_.stepBeats[r.from] : 0;
    } else {
      // Example of the loop correction: loopBeats 4, with the playhead moving from 103.9 back to
      // 100.0. That gives delta -3.9, round(0.975) = 1, and the corrected delta is 0.1. Without a
      // loop engaged by the plan, a jump back lowers elapsed.
      delta = beat - r.lastBeat;
      if (delta < -0.05 && r.loopPad >= 0) {
        // The playhead jumped back around our loop.
        delta += r.loopBeats * std::max(0.0, std::round(-delta / r.loopBeats));
      }
    }
    r.elapsed += delta;
    l = r.elapsed;
  }
  r.lastBeat = beat;
  return l;
}

void AutoMix::runLanes(double l) {
  Run& r = s_.run;
  std::vector<Lane>& lanes = r.plan.lanes;
  for (auto it = lanes.begin(); it != lanes.end();) {
    const int id = it->control;
    // Once a control is erased here, later steps never see its lane again.
    if (userMoved(id)) {
      // The user took this control over: it is never written again in this transition.
      s_.taken.push_back(id);
      dropTouch(id);
      it = lanes.erase(it);
      continue;
    }
    if (!it->points.empty()) {
      const float w = writtenValue(id, it->at(l));
      const float now = current(id);
      const double last = it->points.back().beat;
      // A step that crosses the last point always writes, if the value differs at all, so the
      // exact end value lands even below the 0.001 threshold. That write is marked settled.
      const bool passingLast = r.lastElapsed < last && last <= l;
      if (std::abs(w - now) > 0.001f || (passingLast && w != now)) set(id, w, l >= last);
    }
    ++it;
  }
}

void AutoMix::fire(const Event& e) {
  Run& r = s_.run;
  // Effect events go only to the effects player, and are dropped when effects are not allowed.
  if (isFxId(e.control)) {
    if (in_->fxAllowed) r.effects.fire(e, *in_, *out_);
    return;
  }
  if (e.press) {
    press(e.control);
    // Only a loop pad on the outgoing deck's buttons is tracked. `endLoop` and the loop correction
    // in `elapsedBeats` rely on this.
    const double padBeats = inButtonBlock(e.control, r.from) ? loopPadBeats(e.control & 0xFF) : 0;
    if (padBeats > 0) {
      // Pressing the engaged pad again releases its loop.
      const bool release = r.loopPad == e.control;
      r.loopPad = release ? -1 : e.control;
      r.loopBeats = release ? 0 : padBeats;
    }
    return;
  }
  // Value writes skip taken controls. A user move makes the control taken instead of overriding
  // it.
  if (isTaken(e.control)) return;
  if (userMoved(e.control)) {
    s_.taken.push_back(e.control);
    return;
  }
  const float now = current(e.control);
  // A capturing restore takes the value present at its control's first event write, before that
  // write. Landing and aborting then both put back that value, and only the first write captures.
  for (Restore& entry : r.plan.restores) {
    if (entry.control == e.control && entry.capture && std::isfinite(now)) {
      entry.before = now;
      entry.after = now;
      entry.capture = false;
    }
  }
  set(e.control, e.value, true);
}

void AutoMix::finish() {
  Run& r = s_.run;
  // Press and effect events left unfired are skipped here, but value events still apply.
  landLanes(false);
  for (; r.nextEvent < r.plan.events.size(); ++r.nextEvent) {
    const Event& e = r.plan.events[r.nextEvent];
    if (!e.press && !isFxId(e.control)) fire(e);
  }
  if (!r.entered && !deck(r.to).playing) press(buttonId(r.to, Button::kPlay));
  endLoop();
  r.effects.release(*in_, *out_);
  const Deck& from = deck(r.from);
  // The outgoing deck is stopped unless it is within `kNearEndMs` of its end.
  if (from.playing && from.duration - from.position > kNearEndMs) press(buttonId(r.from, Button::kPlay));
  for (Strip c : {Strip::kEqHigh, Strip::kEqMid, Strip::kEqLow, Strip::kFilter}) {
    if (current(stripId(r.from, c)) != 0) writeControl(*out_, stripId(r.from, c), 0, true);
  }
  if (deck(r.to).synced) {
    // Sync off; the deck's tempo then returns to its own over the next beats.
    press(buttonId(r.to, Button::kSync));
    // A ramp is armed for the incoming deck and track. `runRamp` records the start beat and tempo
    // on its first step.
    s_.ramp = Ramp{true, r.to, r.toTrack, -1, 0};
  }
  restore(Ending::kLanded);
  s_.mixing = false;
  clearOptionState();
  emptyPublished(r.from);
  s_.mixNow = false;
  s_.touched.clear();
  s_.live = r.to;
  s_.decks[r.to].played = r.toTrack;
  s_.declined = 0;
  setStatus(Status::kLive, r.to, -1);
}

void AutoMix::abortMix() {
  // Only the incoming deck's lanes land. The outgoing deck's controls are left to `restore`, which
  // puts back their earlier values or glides them there.
  landLanes(true);
  endLoop();
  s_.run.effects.release(*in_, *out_);
  restore(Ending::kAborted);
  s_.mixing = false;
  clearOptionState();
  publishOptions();
  s_.mixNow = false;
  // Forgetting the mapped plan makes the next planning step plan afresh.
  forgetMappedPlan();
  s_.touched.clear();
}

void AutoMix::landLanes(bool incomingOnly) {
  const Run& r = s_.run;
  for (const Lane& l : r.plan.lanes) {
    const int id = l.control;
    if (l.points.empty() || isTaken(id) || userMoved(id)) continue;
    // A control with a restore entry is skipped, because `restore` decides its final value.
    if (incomingOnly && !inStripBlock(id, r.to) && !inStemBlock(id, r.to) && !inButtonBlock(id, r.to)) continue;
    const bool restored = std::any_of(r.plan.restores.begin(), r.plan.restores.end(),
                                      [id](const Restore& e) { return e.control == id; });
    if (restored) continue;
    const float w = writtenValue(id, l.points.back().value);
    if (w != current(id)) set(id, w, true);
  }
}

void AutoMix::endLoop() {
  Run& r = s_.run;
  if (r.loopPad < 0) return;
  // `loop64` counts 64ths of a beat, so a 0.5-beat loop is 32. The pad is pressed to release the
  // loop only if the deck's loop is still the one the plan set.
  if (deck(r.from).loop64 == std::lround(64 * r.loopBeats)) press(r.loopPad);
  r.loopPad = -1;
  r.loopBeats = 0;
}

void AutoMix::restore(Ending ending) {
  const Run& r = s_.run;
  for (const Restore& e : r.plan.restores) {
    // A control that differs only because of a write queued in this same step is not treated as a
    // user move.
    if (isTaken(e.control) || (userMoved(e.control) && !writtenThisStep(e.control))) continue;
    const float value = ending == Ending::kLanded ? e.after : e.before;
    const Deck& from = deck(r.from);
    // On abort, with the outgoing track still playing, the value glides back over `glideBeats`.
    // Otherwise it is set at once.
    if (ending == Ending::kAborted && e.glideBeats > 0 && from.track == r.fromTrack && from.playing) {
      glides_.push_back({r.from, r.fromTrack, e.control, value, e.glideBeats});
    } else if (value != current(e.control)) {
      set(e.control, value, true);
    }
  }
}

void AutoMix::runTape() {
  const Run& r = s_.run;
  setStatus(Status::kMixing, r.from, r.to);
  status_.progress = in_->tapeProgress;
  describeStatus(status_, r.plan.text.data(), static_cast<int>(r.plan.text.size()));
  const Deck& from = deck(r.from);
  const Deck& to = deck(r.to);
  const bool sameTracks = from.track == r.fromTrack && to.track == r.toTrack;
  // The tape keeps running only while both tracks are unchanged, at least one deck plays and
  // `tapeState` is 2.
  if (sameTracks && (from.playing || to.playing) && in_->tapeState == 2) return;

  tapeOff();
  s_.mixing = false;
  s_.tapeRun = false;
  clearOptionState();
  emptyPublished(r.from);
  s_.mixNow = false;
  s_.touched.clear();
  // If a track changed or both decks stopped, nothing goes live.
  if (!sameTracks || (!from.playing && !to.playing)) return;
  // The tape has done its work: the incoming deck is live.
  const bool silent = from.fader <= 0 || in_->crossfader == (r.from == 0 ? 1.0f : -1.0f);
  // The outgoing deck is stopped only when it is inaudible (fader at 0, or crossfader fully on the
  // other side) and not near its end.
  if (from.playing && silent && from.duration - from.position > kNearEndMs) press(buttonId(r.from, Button::kPlay));
  s_.live = r.to;
  s_.decks[r.from].played = r.fromTrack;
  s_.decks[r.to].played = r.toTrack;
  s_.declined = 0;
  setStatus(Status::kLive, r.to, -1);
}

void AutoMix::tapeOff() {
  if (!held_.tapeStarted) return;
  out_->push_back({Action::kTapeStop, -1, 0, 0, true});
  held_.tapeStarted = false;
}

void AutoMix::runRamp() {
  Ramp& ramp = s_.ramp;
  const Deck& d = deck(ramp.deck);
  const int id = buttonId(ramp.deck, Button::kTempo);
  // A track change or re-sync cancels the ramp.
  if (d.track != ramp.track || d.synced) {
    ramp.armed = false;
    dropTouch(id);
    return;
  }
  // While the tempo is held, the ramp pauses without advancing its start.
  if (d.tempoHold) return;
  const double beat = beatNow(d);
  if (ramp.startBeat < 0) {
    ramp.startBeat = beat;
    ramp.startValue = d.tempo;
  } else if (userMoved(id)) {
    ramp.armed = false;
    return;
  }
  // A deck sought back before the ramp's start holds the start value rather than overshoot it.
  const double l = std::max(0.0, (beat - ramp.startBeat) / kRampBeats);
  if (l < 1) {
    const auto value = static_cast<float>(ramp.startValue * (1 - l));
    if (std::abs(value - current(id)) > 0.001f) set(id, value, false);
    return;
  }
  // The last step lands exactly on the deck's own tempo, however small the rest.
  if (current(id) != 0) set(id, 0, true);
  ramp.armed = false;
}

void AutoMix::runGlides(bool immediate) {
  for (auto it = glides_.begin(); it != glides_.end();) {
    Glide& g = *it;
    if (userMoved(g.id)) {
      dropTouch(g.id);
      it = glides_.erase(it);
      continue;
    }
    const Deck& d = deck(g.deck);
    const float now = current(g.id);
    bool done = true;
    // A glide advances only while its deck plays the same track and the value is finite. Otherwise
    // it jumps to its target and ends.
    if (!immediate && d.track == g.track && d.playing && std::isfinite(now)) {
      const double beat = beatNow(d);
      if (g.startBeat < 0) {
        g.startBeat = beat;
        g.startValue = now;
      }
      // `startBeat` is recorded on the first step, so `h` counts from there.
      const double h = (beat - g.startBeat) / g.length;
      if (h < 0) {
        if (std::abs(g.startValue - now) > 0.001f) set(g.id, g.startValue, false);
        done = false;
      } else if (h < 1) {
        const auto value = static_cast<float>(g.startValue + (g.target - g.startValue) * h);
        if (std::abs(value - now) > 0.001f) set(g.id, value, false);
        done = false;
      } else if (g.target != now) {
        // The last step lands exactly on the target, however small the rest.
        set(g.id, g.target, true);
      }
    } else if (g.target != now) {
      set(g.id, g.target, true);
    }
    // Finished glides drop their touch, so user-move detection for that control stops.
    if (done) {
      dropTouch(g.id);
      it = glides_.erase(it);
    } else {
      ++it;
    }
  }
}

// `writeControl` may write nothing. When it does write, the value actually written is recorded as
// the touch that `userMoved` compares against.
void AutoMix::set(int id, float value, bool settled) {
  const size_t before = out_->size();
  writeControl(*out_, id, value, settled);
  if (out_->size() == before) return;
  const float written = out_->back().value;
  if (Touch* t = touchOf(id)) {
    t->value = written;
  } else {
    s_.touched.push_back({id, written});
  }
}

AutoMix::Touch* AutoMix::touchOf(int id) {
  const auto it = std::find_if(s_.touched.begin(), s_.touched.end(), [id](const Touch& t) { return t.id == id; });
  return it != s_.touched.end() ? &*it : nullptr;
}

bool AutoMix::userMoved(int id) {
  const Touch* t = touchOf(id);
  // The 0.002 tolerance is above the 0.001 write threshold, so the engine's own small drift is not
  // read as a user move.
  return t != nullptr && std::abs(current(id) - t->value) > 0.002f;
}

bool AutoMix::isTaken(int id) const { return std::find(s_.taken.begin(), s_.taken.end(), id) != s_.taken.end(); }

void AutoMix::dropTouch(int id) {
  std::erase_if(s_.touched, [id](const Touch& t) { return t.id == id; });
}

// Scans only the actions queued for this step.
bool AutoMix::writtenThisStep(int id) const {
  return std::any_of(out_->begin(), out_->end(), [id](const Action& a) { return a.kind == Action::kSet && a.id == id; });
}

}  // namespace solvane::automix
