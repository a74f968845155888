#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "automix/action.h"
#include "automix/automix.h"
#include "automix/control_ids.h"
#include "automix/input.h"

namespace solvane::automix::testing {

// The application and an ideal engine in one: both decks and the mixer as the automix sees
// them, changed by its actions as the application would apply them, with time passing by
// steps. Decks play at their own tempo (1 + tempo x range); presses toggle.
class Desk {
 public:
  static constexpr double kStepMs = 20;

  Desk() {
    in.autoLoad = true;
    in.fxAllowed = true;
    for (Deck& d : in.decks) d.fader = 0.8f;
  }

  // A track of `beats` beats on a deck, stopped at its start.
  void load(int d, int track, double bpm, double beats, double firstBeat = 0) {
    Deck& k = in.decks[d];
    k.track = track;
    k.bpm = bpm;
    k.firstBeat = firstBeat;
    k.duration = firstBeat + beats * 60000 / bpm;
    k.position = 0;
    k.playing = false;
    k.loop64 = 0;
  }

  // One step of the application: the automix steps on the present snapshot, its actions are
  // applied, then `ms` pass.
  void step(double ms = kStepMs) {
    in = sanitized(in);
    automix.step(in, actions);
    for (const Action& a : actions) apply(a);
    for (Deck& d : in.decks) {
      if (d.playing) d.position += ms * (1 + d.tempo * d.tempoRange);
      if (d.duration > 0 && d.position >= d.duration && d.playing) {
        d.position = d.duration;
        d.playing = false;  // the track ended
      }
    }
  }

  void steps(int n, double ms = kStepMs) {
    for (int i = 0; i < n; ++i) step(ms);
  }

  // Steps until the status reaches `state` (at most `limit` steps); true when it did.
  bool stepUntil(int state, int limit = 100000) {
    for (int i = 0; i < limit; ++i) {
      step();
      if (automix.status().state == state) return true;
    }
    return false;
  }

  // Steps until a transition begins; returns the outgoing beat the beginning step saw (NaN if
  // none began within `limit` steps).
  double stepUntilBegun(int limit = 100000) {
    for (int i = 0; i < limit; ++i) {
      const double beat = beatNow(in.decks[std::max(automix.status().from, 0)]);
      step();
      if (automix.status().state == Status::kMixing) return beat;
    }
    return std::nan("");
  }

  void apply(const Action& a) {
    if (a.kind == Action::kLoad) loadRequests.push_back(a.deck);
    if (a.kind != Action::kSet) return;
    for (int d = 0; d < 2; ++d) {
      Deck& k = in.decks[d];
      if (a.id == buttonId(d, Button::kPlay)) {
        if (a.value == 1) k.playing = !k.playing;
        return;
      }
      if (a.id == buttonId(d, Button::kSync)) {
        if (a.value == 1) k.synced = !k.synced;
        return;
      }
      if (a.id == buttonId(d, Button::kSeek)) {
        k.position = a.value * k.duration;
        return;
      }
      const double pad = inButtonBlock(a.id, d) ? loopPadBeats(a.id & 0xFF) : 0;
      if (pad > 0) {
        if (a.value == 1) k.loop64 = k.loop64 == 0 ? static_cast<int32_t>(std::lround(64 * pad)) : 0;
        return;
      }
    }
    if (a.id >= kFxUnitId && a.id < kFxUnitId + kFxUnits && !in.fxByValue) {
      if (a.value == 1) in.fxOn ^= 1 << (a.id - kFxUnitId);
      return;
    }
    setControlValue(in, a.id, a.value);
  }

  // The actions of the last step that set `id`.
  std::vector<float> written(int id) const {
    std::vector<float> values;
    for (const Action& a : actions) {
      if (a.kind == Action::kSet && a.id == id) values.push_back(a.value);
    }
    return values;
  }

  bool pressed(int id) const {
    const std::vector<float> v = written(id);
    return v.size() == 2 && v[0] == 1 && v[1] == 0;
  }

  double beat(int d) const { return beatNow(in.decks[d]); }

  Input in;
  AutoMix automix;
  std::vector<Action> actions;    // of the last step
  std::vector<int> loadRequests;  // decks asked for
};

}  // namespace solvane::automix::testing
