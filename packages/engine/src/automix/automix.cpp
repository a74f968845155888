// The automix's step: which deck is live, whether the other deck holds a track worth planning
// for, and what to do when nothing is heard. Performing a plan is in automix_run.cpp.
#include "automix/automix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "automix/control_ids.h"
#include "automix/level_model.h"

namespace solvane::automix {

namespace {

// Deck 0 sits at the crossfader's left end (-1) and deck 1 at its right end (+1).
float crossfaderEnd(int deck) { return deck == 0 ? -1.0f : 1.0f; }

}  // namespace

// in_ and out_ point at the caller's objects only for this call. previous_ and last_ keep this
// input and these actions, so the next step can measure beat progress and off() can rebuild the
// mixer. Outside a planned or running transition, any published options are withdrawn and the
// mapped plan is forgotten.
void AutoMix::step(const Input& input, std::vector<Action>& actions) {
  actions.clear();
  in_ = &input;
  out_ = &actions;
  advance();
  if (status_.state != Status::kPlanned && status_.state != Status::kMixing && s_.published.count > 0) {
    clearOptionState();
    publishOptions();
    forgetMappedPlan();
  }
  previous_ = input;
  last_ = actions;
  in_ = nullptr;
  out_ = nullptr;
}

// Beat smoothing runs even while disabled, so stepBeats stays current. The steadiness counters are
// updated before anything reads them, and a running transition takes the whole step before the
// live deck is looked for.
void AutoMix::advance() {
  smooth();
  if (!s_.enabled) {
    setStatus(Status::kOff, -1, -1);
    return;
  }
  for (int d = 0; d < 2; ++d) {
    DeckMemory& m = s_.decks[d];
    // A track counts as steady after kSteadySteps (10) consecutive steps with the same id. Any
    // change of id resets the count, so planning waits for a freshly loaded deck to settle.
    if (deck(d).track == m.seen) {
      m.steady = std::min(m.steady + 1, kSteadySteps);
    } else {
      m.seen = deck(d).track;
      m.steady = 0;
    }
    // A load request stays pending until the deck's track id changes, which stops askLoad from
    // repeating it every step.
    if (m.loadAsked != -1 && deck(d).track != m.loadAsked) m.loadAsked = -1;
  }
  if (s_.mixing) {
    runMix();
    return;
  }
  runGlides(false);

  const bool heard[2] = {audible(*in_, 0), audible(*in_, 1)};
  if (!heard[0] && !heard[1]) {
    noAudibleDeck();
    return;
  }
  // With one deck heard, that deck is live. With both heard, the crossfader side decides: -0.2
  // gives deck 0. At exactly 0 with no live deck yet (s_.live is -1), max gives deck 0.
  int live = heard[0] ? 0 : 1;
  if (heard[0] && heard[1]) {
    // At exactly the middle the live deck stays.
    live = in_->crossfader < 0 ? 0 : in_->crossfader > 0 ? 1 : std::max(s_.live, 0);
  }
  setStatus(Status::kLive, -1, -1);
  for (int d = 0; d < 2; ++d) {
    if (heard[d]) s_.decks[d].played = deck(d).track;
  }
  // A ramp is armed for one deck, and it is dropped when the live deck switches away from that
  // deck.
  if (s_.live != live && s_.ramp.armed && s_.ramp.deck != live) s_.ramp.armed = false;
  s_.live = live;
  s_.started = true;
  status_.from = live;
  if (s_.ramp.armed) runRamp();

  const int next = 1 - live;
  // While a tape transition for the held pair runs, control passes to the tape's run instead of
  // planning.
  if (tapeRunning(live, next)) {
    handOverToTape(live, next);
    return;
  }
  if (holdsNew(next)) {
    // Planning waits until the incoming deck is stopped and its track is steady. The first visit
    // for a track prepares it, and later visits go through planStep.
    if (!deck(next).playing && s_.decks[next].steady == kSteadySteps) {
      status_.to = next;
      if (deck(next).track != s_.decks[next].prepared) {
        prepare(live, next);
        // A mapped plan is shown as planned straight away only when options have been published.
        if (mapped(live, next) && s_.published.count > 0) {
          status_.state = Status::kPlanned;
          showPlan(s_.mapped.plan, beatNow(deck(live)), false);
        }
      } else {
        planStep(live, next);
      }
    }
    return;
  }
  // No new track on the other deck: ask for one. askLoad holds back while that deck is audible.
  if (in_->autoLoad) askLoad(next);
}

// Estimates the beats advanced per step as a running average (10% new, 90% old): an old value of
// 0.2 and a delta of 0.3 give 0.21, and a stored 0 takes the delta directly. A track change resets
// the value. Steps where either snapshot loops, or whose delta lies outside (0, 0.5) (a pause,
// seek or jump), are ignored.
void AutoMix::smooth() {
  for (int d = 0; d < 2; ++d) {
    const Deck& now = deck(d);
    const Deck& before = previous_.decks[d];
    if (now.track != before.track) {
      s_.stepBeats[d] = 0;
    } else if (now.loop64 == 0 && before.loop64 == 0) {
      const double delta = beatNow(now) - beatNow(before);
      if (delta > 0 && delta < 0.5) s_.stepBeats[d] = s_.stepBeats[d] <= 0 ? delta : 0.1 * delta + 0.9 * s_.stepBeats[d];
    }
  }
}

// Before any deck has been live, this starts the set. Otherwise it pauses, unless the live deck
// stopped within kPlayedOutMs of its end: a 240000 ms track stopped at 238700 ms has played out,
// since 238700 >= 238500.
void AutoMix::noAudibleDeck() {
  if (!s_.started) {
    start();
    return;
  }
  const int live = s_.live;
  if (live < 0 || deck(live).playing || deck(live).track == 0) {
    setStatus(Status::kPaused, live, -1);
    return;
  }
  const Deck& l = deck(live);
  if (!(l.duration > 0 && l.position >= l.duration - kPlayedOutMs)) {
    setStatus(Status::kPaused, live, -1);
    return;
  }
  // The live track has played out: bring in the next one without a transition.
  setStatus(Status::kStarting, live, -1);
  const int other = 1 - live;
  if (holdsNew(other)) {
    // The next track is cut in only once it is steady. The first visit prepares it, and a later
    // one cuts over.
    if (s_.decks[other].steady != kSteadySteps) return;
    if (s_.decks[other].prepared == deck(other).track) {
      cutOver(other);
    } else {
      prepare(live, other);
    }
    return;
  }
  // With no new track and auto-load off, nothing is left to play, so the automix stops itself.
  if (in_->autoLoad) {
    askLoad(other);
  } else {
    stopSelf();
  }
}

// Takes the deck the crossfader leans to (deck 0 at the middle), or the other deck if that one
// holds no track with a length. With neither, it asks for a load or stops.
void AutoMix::start() {
  setStatus(Status::kStarting, -1, -1);
  const auto holds = [this](int d) { return deck(d).track != 0 && deck(d).duration > 0; };
  int p = in_->crossfader > 0 ? 1 : 0;
  if (!holds(p)) {
    if (!holds(1 - p)) {
      if (in_->autoLoad) {
        askLoad(p);
      } else {
        stopSelf();
      }
      return;
    }
    p = 1 - p;
  }
  // The chosen deck must be steady before its crossfader side is opened, a closed fader is raised
  // to 0.8 and play is pressed.
  if (s_.decks[p].steady != kSteadySteps) return;
  const Deck& d = deck(p);
  if (d.fader <= 0 || in_->crossfader != crossfaderEnd(p)) writeControl(*out_, kCrossfaderId, crossfaderEnd(p), true);
  if (d.fader <= 0) writeControl(*out_, stripId(p, Strip::kFader), 0.8f, true);
  if (!d.playing) press(buttonId(p, Button::kPlay));
  s_.started = true;
  s_.live = p;
  s_.decks[p].played = d.track;
}

// At most one request per track present, because loadAsked records it. A deck is not reloaded
// while audible, meaning playing, fader up and crossfader not fully at the far end: deck 1 with
// the crossfader at -1 may be reloaded.
void AutoMix::askLoad(int d) {
  if (s_.decks[d].loadAsked != -1) return;
  const Deck& k = deck(d);
  const bool crossfaderOpen = d == 1 ? in_->crossfader > -1 : in_->crossfader < 1;
  if (k.playing && k.fader > 0 && crossfaderOpen) return;
  out_->push_back({Action::kLoad, d, 0, 0, true});
  s_.decks[d].loadAsked = k.track;
}

// Disabling first stops later steps from planning. Glides then run with immediate set, so borrowed
// controls are put back in this same action list ahead of the kStopped action.
void AutoMix::stopSelf() {
  s_.enabled = false;
  setStatus(Status::kOff, -1, -1);
  runGlides(true);
  out_->push_back({Action::kStopped, -1, 0, 0, true});
}

// A hard cut with no transition: the crossfader goes fully to the incoming side and that deck's
// low and high EQ go to 0. The record of written controls is cleared, and the deck is marked
// played, so holdsNew no longer sees it as new.
void AutoMix::cutOver(int to) {
  set(kCrossfaderId, crossfaderEnd(to), true);
  set(stripId(to, Strip::kEqLow), 0, true);
  set(stripId(to, Strip::kEqHigh), 0, true);
  if (!deck(to).playing) press(buttonId(to, Button::kPlay));
  s_.touched.clear();
  s_.live = to;
  s_.decks[to].played = deck(to).track;
}

// The track is marked prepared first, so the next visit moves on to planStep or cutOver. The
// incoming fader is matched to the outgoing one, or set to 0.8 when that fader is closed.
void AutoMix::prepare(int from, int to) {
  s_.decks[to].prepared = deck(to).track;
  s_.cues[to].forget();
  // Sync is off while the deck is cued; the transition engages it.
  if (deck(to).synced) press(buttonId(to, Button::kSync));
  if (mapped(from, to)) {
    replan(from, to, beatNow(deck(from)), false);
  } else {
    s_.cues[to].cue(deck(to), to, plan(deck(from), deck(to), from, 0, false, in_->crossfader), *out_);
  }
  const float fader = deck(from).fader > 0 ? deck(from).fader : 0.8f;
  if (deck(to).fader != fader) writeControl(*out_, stripId(to, Strip::kFader), fader, true);
}

// If the start lies more than kLateBeats before now (start 64 at beat 64.7, for example), the plan
// is made again with mix-now set.
Plan AutoMix::plainPlan(int from, int to, double nowBeat) const {
  Plan p = plan(deck(from), deck(to), from, nowBeat, s_.mixNow, in_->crossfader);
  if (nowBeat - kLateBeats > p.start) p = plan(deck(from), deck(to), from, nowBeat, true, in_->crossfader);
  return p;
}

// Runs on each step while a prepared track waits. The order of precedence is: a declined track
// waits for mix-now; then a held recording that fits; then the mapped plan when the maps give a
// transition (fromBar >= 0); then the plain plan. Each path begins once now reaches the plan's
// start.
void AutoMix::planStep(int from, int to) {
  const double nowBeat = beatNow(deck(from));
  // A decline holds only for the track it was made on, and a different incoming track clears it.
  if (s_.declined != 0 && s_.declined != deck(to).track) s_.declined = 0;
  status_.state = Status::kPlanned;
  // Mix-now overrides the held recording for this transition.
  if (s_.mixNow) held_.use = false;
  if (s_.declined != 0 && !s_.mixNow) {
    // The user stopped this track during a transition: only mix-now brings it in again.
    status_.beatsUntil = std::max(0.0, beatAt(deck(from), deck(from).duration) - nowBeat);
    endOptions();
    return;
  }
  if (recordedFits(from, to, nowBeat) && held_.use) {
    playRecording(from, to, nowBeat);
    return;
  }
  tapeOff();
  if (mapped(from, to) && keepMappedPlanFresh(from, to, nowBeat)) {
    const Plan* m = &s_.mapped.plan;
    // m points into s_.mapped, so a replan here updates what the following lines read.
    if ((s_.mixNow && !m->now) || m->start < nowBeat - kLateBeats) replan(from, to, nowBeat, true);
    if (m->fromBar >= 0) {
      showPlan(*m, nowBeat, false);
      if (nowBeat >= m->start) begin(from, to, *m);
      return;
    }
  }
  // Without maps, or where they give no transition: the plain one.
  const Plan p = plainPlan(from, to, nowBeat);
  s_.cues[to].cue(deck(to), to, p, *out_);
  s_.pickPending = false;
  onlyOption(from, p);
  showPlan(p, nowBeat);
  if (nowBeat >= p.start) begin(from, to, p);
}

// Fits only for the same track pair, with both decks having a tempo, a start no more than
// kLateBeats ago, an end inside the outgoing track and a cue inside the incoming track. When it
// fits, a kRecorded option is rebuilt on every step but republished only when its length or stem
// lanes change.
bool AutoMix::recordedFits(int from, int to, double nowBeat) {
  bool fits = false;
  if (held_.held && held_.fromTrack == deck(from).track && held_.toTrack == deck(to).track && deck(from).bpm > 0 &&
      deck(to).bpm > 0) {
    held_.plan = recordedPlan(held_.recording, deck(from), from);
    const Plan& p = held_.plan;
    fits = p.start >= nowBeat - kLateBeats && msAt(deck(from), p.start + p.length) <= deck(from).duration &&
           deck(to).duration > p.cueMs;
  }
  if (!fits) {
    // When the recording no longer fits, its option is withdrawn once.
    if (held_.hasExtra) {
      held_.hasExtra = false;
      publishOptions();
    }
    return false;
  }
  MixOption extra;
  extra.technique = kRecorded;
  extra.length = held_.plan.length;
  stemLanes(held_.plan, deck(from), deck(to), from, in_->crossfader, extra.stems);
  const bool same = held_.hasExtra && held_.extra.length == extra.length &&
                    std::memcmp(held_.extra.stems, extra.stems, sizeof extra.stems) == 0;
  held_.extra = extra;
  held_.extraStart = held_.plan.start;
  held_.extraDeck = from;
  held_.hasExtra = true;
  if (!same) publishOptions();
  return true;
}

// In tape mode, the tape start is requested once and then awaited. A tape state of 0, or passing
// one beat after the plan's start, switches the tape off and drops the recording for this
// transition. Without tape mode, the recording's plan is cued and begun like any other plan.
void AutoMix::playRecording(int from, int to, double nowBeat) {
  keepMappedPlanFresh(from, to, nowBeat);
  showPlan(held_.plan, nowBeat);
  if (held_.tapeMode) {
    if (!held_.tapeStarted) {
      out_->push_back({Action::kTapeStart, from, to, 0, true});
      held_.tapeStarted = true;
    } else if (in_->tapeState == 0 || nowBeat > held_.plan.start + 1) {
      // The tape did not take the transition over in time.
      tapeOff();
      held_.use = false;
    }
    return;
  }
  tapeOff();
  s_.cues[to].cue(deck(to), to, held_.plan, *out_);
  if (nowBeat >= held_.plan.start) {
    held_.use = false;
    begin(from, to, held_.plan);
  }
}

// States 2 and 3 count as running, and only for the exact held pair on the present decks.
bool AutoMix::tapeRunning(int from, int to) const {
  return held_.tapeStarted && held_.tapeMode && (in_->tapeState == 2 || in_->tapeState == 3) &&
         held_.fromTrack == deck(from).track && held_.toTrack == deck(to).track;
}

// Builds a Run from the held plan with tapeRun set. The ramp and the record of written controls
// start empty, and kRecorded joins the recent techniques.
void AutoMix::handOverToTape(int from, int to) {
  s_.run = Run{};
  s_.run.from = from;
  s_.run.to = to;
  s_.run.fromTrack = deck(from).track;
  s_.run.toTrack = deck(to).track;
  s_.run.plan = held_.plan;
  s_.mixing = true;
  s_.tapeRun = true;
  s_.touched.clear();
  s_.ramp = Ramp{};
  s_.mixNow = false;
  remember(kRecorded);
  runTape();
}

// Keeps the newest kRecent (4) techniques, newest first.
void AutoMix::remember(int technique) {
  s_.recent.insert(s_.recent.begin(), technique);
  if (s_.recent.size() > kRecent) s_.recent.pop_back();
}

bool AutoMix::holdsNew(int d) const {
  return deck(d).track != 0 && deck(d).duration > 0 && deck(d).track != s_.decks[d].played;
}

// Every other status field goes back to its default on each call.
void AutoMix::setStatus(int state, int from, int to) {
  status_ = Status{};
  status_.state = state;
  status_.from = from;
  status_.to = to;
}

void AutoMix::showPlan(const Plan& p, double nowBeat, bool always) {
  status_.beatsUntil = std::max(0.0, p.start - nowBeat);
  const bool hidden = !always && s_.hideOptions;
  describeStatus(status_, p.text.data(), hidden ? 0 : static_cast<int>(p.text.size()));
}

// The options generation is attached on reading, since setStatus rebuilds status_.
Status AutoMix::status() const {
  Status s = status_;
  s.generation = optionsGeneration_;
  return s;
}

// Asking for the current state does nothing. A real switch replaces the session and bumps both
// generations.
void AutoMix::enable(bool on) {
  if (on == s_.enabled) return;
  s_ = Session{};
  status_ = Status{};
  ++optionsGeneration_;  // readers refresh
  ++mapsGeneration_;
  s_.enabled = on;
}

// Refused while disabled or while a transition runs.
bool AutoMix::mixNow() {
  s_.mixNow = s_.enabled && !s_.mixing;
  return s_.mixNow;
}

int AutoMix::off(std::vector<Action>& actions) {
  actions.clear();
  out_ = &actions;
  tapeOff();
  // The mixer as it stands once the last step's actions are applied.
  Input now = previous_;
  // A non-zero write to a loop pad toggles that deck's loop: with no loop running, it starts one
  // of pad beats x 64 (4 beats gives 256); otherwise it clears the loop.
  for (const Action& a : last_) {
    if (a.kind != Action::kSet) continue;
    for (int d = 0; d < 2; ++d) {
      const double padBeats = inButtonBlock(a.id, d) ? loopPadBeats(a.id & 0xFF) : 0;
      if (padBeats > 0 && a.value != 0) {
        int32_t& loop = now.decks[d].loop64;
        loop = loop == 0 ? static_cast<int32_t>(std::lround(64 * padBeats)) : 0;
      }
    }
    setControlValue(now, a.id, a.value);
  }
  in_ = &now;
  // A transition that is not a tape run is wound down in order: lanes land on the incoming side,
  // the loop ends, effects are released, then the rest is restored as stopped. A tape run is only
  // switched off above.
  if (s_.enabled && s_.mixing && !s_.tapeRun) {
    landLanes(true);
    endLoop();
    s_.run.effects.release(now, actions);
    restore(Ending::kStopped);
  }
  runGlides(true);
  // Cue keys are taken back before enable(false), because enable replaces the session that holds
  // the cues.
  if (s_.enabled) {
    for (int d = 0; d < 2; ++d) s_.cues[d].takeBackKey(now.decks[d], d, actions);
    enable(false);
  }
  // Glides survive enable, so they are dropped explicitly here.
  glides_.clear();
  in_ = nullptr;
  out_ = nullptr;
  return static_cast<int>(actions.size());
}

// Deck indexes other than 0 and 1 are ignored. Each change bumps the maps generation, which a
// mapped plan records alongside what it was made from.
void AutoMix::setMap(int d, const TrackMap& map) {
  if (d != 0 && d != 1) return;
  maps_[d] = map;
  hasMap_[d] = true;
  ++mapsGeneration_;
}

void AutoMix::clearMap(int d) {
  if (d != 0 && d != 1) return;
  maps_[d] = TrackMap{};
  hasMap_[d] = false;
  ++mapsGeneration_;
}

const TrackMap* AutoMix::map(int d) const { return (d == 0 || d == 1) && hasMap_[d] ? &maps_[d] : nullptr; }

// A zero track or a null recording clears everything held except tapeStarted, and withdraws the
// held option if one was published. Otherwise a copy is held with tape mode off, and setTape
// switches tape mode on afterwards.
void AutoMix::setRecording(int fromTrack, int toTrack, const Recording* recording, bool use) {
  if (fromTrack == 0 || toTrack == 0 || recording == nullptr) {
    const bool tapeStarted = held_.tapeStarted;
    const bool hadExtra = held_.hasExtra;
    held_ = Held{};
    held_.tapeStarted = tapeStarted;  // a running tape is still ours to stop
    if (hadExtra) publishOptions();
    return;
  }
  held_.held = true;
  held_.fromTrack = fromTrack;
  held_.toTrack = toTrack;
  held_.recording = *recording;
  held_.use = use;
  held_.tapeMode = false;
}

// Converts the tape to a Recording of its start, cue and length in beats, then sets tape mode only
// if the recording was held.
bool AutoMix::setTape(int fromTrack, int toTrack, const TapeMix* tape, bool use) {
  if (tape == nullptr) {
    setRecording(0, 0, nullptr, false);
    return false;
  }
  Recording r;
  r.startMs = tape->startMs;
  r.cueMs = tape->cueMs;
  r.lengthBeats = tape->lengthBeats;
  setRecording(fromTrack, toTrack, &r, use);
  held_.tapeMode = held_.held;
  return held_.held;
}

}  // namespace solvane::automix
