// Tempo sync: who follows whom, at what rate, and how far out of phase.
#include <algorithm>
#include <cmath>

#include "core/engine.h"
#include "core/track.h"

namespace solvane {

namespace {
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kInvSqrt2 = 0.7071067811865476;
// Leader chains are acyclic by construction; this only bounds the walk.
constexpr int kMaxChain = 4;

bool wholeMultiple(int32_t loopBeats, int of64ths) { return loopBeats == 0 || (loopBeats < 0 ? -loopBeats : loopBeats) % of64ths == 0; }
}  // namespace

bool Engine::hasGrid(int d) const {
  const Track* t = state_.voices[d].track;
  return t != nullptr && t->bpm() > 0;
}

double Engine::beats(int d, double x) const {
  const Track* t = state_.voices[d].track;
  return (x / t->rate() * 1000 - t->firstBeatMs()) / (60000 / t->bpm());
}

double Engine::beatPhase(int d, double x) const {
  const double b = beats(d, x);
  return b - std::floor(b);
}

int Engine::lead(int d) const {
  const Voice& v = state_.voices[d];
  if (!v.syncOn || (v.rateHeld && v.moving()) || !hasGrid(d)) return -1;
  const int p = v.lead;
  if (p >= 0 && p != d && hasGrid(p)) {
    const Voice& l = state_.voices[p];
    if ((l.rateHeld && l.moving()) || !l.syncOn || l.syncOrder < v.syncOrder) return p;
  }
  return pickLead(d);
}

int Engine::pickLead(int d) const {
  const Voice& v = state_.voices[d];
  if (!v.syncOn || (v.rateHeld && v.moving()) || !hasGrid(d)) return -1;
  const int other = d < 2 ? 2 : 0;
  const int candidates[3] = {d ^ 1, other, other + 1};
  auto earliestSynced = [&](bool mustMove) {
    int best = -1;
    for (int c : candidates) {
      const Voice& x = state_.voices[c];
      if (!hasGrid(c) || !x.syncOn || x.syncOrder >= v.syncOrder || (mustMove && !x.moving())) continue;
      if (best < 0 || x.syncOrder < state_.voices[best].syncOrder) best = c;
    }
    return best;
  };
  auto firstUnsynced = [&](bool mustMove) {
    for (int c : candidates) {
      const Voice& x = state_.voices[c];
      if (hasGrid(c) && !x.syncOn && (!mustMove || x.moving())) return c;
    }
    return -1;
  };
  for (int c : candidates) {
    const Voice& x = state_.voices[c];
    if (hasGrid(c) && x.rateHeld && x.moving()) return c;
  }
  int pick = earliestSynced(true);
  if (pick < 0) pick = firstUnsynced(true);
  if (pick < 0) pick = earliestSynced(false);
  if (pick < 0) pick = firstUnsynced(false);
  return pick;
}

bool Engine::leadsTo(int a, int b) const {
  int x = lead(a);
  for (int steps = 0; x >= 0 && steps < kMaxChain; ++steps) {
    if (x == b) return true;
    x = lead(x);
  }
  return false;
}

double Engine::ownRate(int d) const {
  const Voice& v = state_.voices[d];
  return v.rateHeld && v.moving() ? v.heldRate : 1.0 + v.tempo;
}

double Engine::syncRate(int d) const {
  double factor = 1;
  int x = d;
  // Walk up the chain: each follower plays at its leader's tempo (doubled or halved).
  for (int steps = 0; steps < kMaxChain; ++steps) {
    const int l = lead(x);
    if (l < 0) return factor * ownRate(x);
    const double bpmX = state_.voices[x].track->bpm();
    double bpmL = state_.voices[l].track->bpm();
    const double q = bpmX / bpmL;
    if (q > kSqrt2) bpmL *= 2;
    if (q < kInvSqrt2) bpmL /= 2;
    factor *= bpmL / bpmX;
    x = l;
  }
  return factor * ownRate(x);
}

double Engine::tempoRate(int d) const { return follows(d) ? syncRate(d) : ownRate(d); }

double Engine::baseRate(int d) const {
  return follows(d) ? (1 + state_.voices[d].bend) * syncRate(d) : ownRate(d);
}

double Engine::beatsPerOther(int d) const {
  const int l = lead(d);
  if (l < 0) return 1;
  const double q = state_.voices[d].track->bpm() / state_.voices[l].track->bpm();
  return q > kSqrt2 ? 2 : q < kInvSqrt2 ? 0.5 : 1;
}

double Engine::syncPeriod(int d) const {
  const int l = lead(d);
  if (l < 0) return 1;
  const double f = beatsPerOther(d);
  if (f == 2) return wholeMultiple(state_.voices[d].loopBeats, 128) ? 2 : 1;
  if (f == 0.5) return wholeMultiple(state_.voices[l].loopBeats, 128) ? 1 : 0.5;
  return 1;
}

double Engine::beatError(int d) const {
  const int l = lead(d);
  if (l < 0) return 0;
  const double p = syncPeriod(d);
  const double f = beatsPerOther(d);
  const double c = beats(d, state_.voices[d].position) / p;
  const double g = beats(l, state_.voices[l].position) * f / p;
  const double e = (c - std::floor(c)) - (g - std::floor(g));
  return (e - std::round(e)) * p;
}

void Engine::alignBeats(int d) {
  Voice& v = state_.voices[d];
  if (lead(d) < 0) return;
  const double p = syncPeriod(d);
  const double span = v.track->rate() * 60.0 / v.track->bpm() * p;
  double c = v.position - beatError(d) * span / p;
  if (c < 0) c += span;
  if (v.loopActive() && c < v.loopStart && v.loopStart <= v.position) c += span;
  if (v.track->finished()) {
    if (c >= lastFrame(d)) c -= span;
    c = std::clamp(c, 0.0, std::max(0.0, lastFrame(d)));
  } else {
    c = std::max(c, 0.0);
  }
  v.position = c;
  wrapLoop(v);
}

double Engine::beatSpan(int d) const {
  const Voice& v = state_.voices[d];
  double p = follows(d) ? syncPeriod(d) : 1;
  for (int i = 0; i < kDecks; ++i) {
    if (i == d || !state_.voices[i].moving() || lead(i) != d) continue;
    const double f = beatsPerOther(i);
    double q = syncPeriod(i);
    if (f == 2) q /= 2;
    if (f == 0.5) q *= 2;
    p = std::max(p, q);
  }
  return v.track->rate() * p * 60 / v.track->bpm();
}

double Engine::onSameBeat(int d, double from, double to) const {
  const double s = beatSpan(d);
  const bool finished = state_.voices[d].track->finished();
  double r = from + std::round((to - from) / s) * s;
  if (r < 0) {
    r += s;
    if (finished && r >= lastFrame(d)) r -= s;
  } else if (finished && r >= lastFrame(d)) {
    r -= s;
  }
  return r < 0 ? to : r;
}

bool Engine::keepsBeat(int d) const {
  if (!hasGrid(d) || state_.voices[d].hand) return false;
  for (int i = 0; i < kDecks; ++i) {
    if (i != d && state_.voices[i].moving() && lead(i) == d) return true;
  }
  return false;
}

void Engine::updateBend(int frames) {
  const double step = frames * 0.08 / rate_;
  for (int d = 0; d < kDecks; ++d) {
    Voice& v = state_.voices[d];
    const int l = lead(d);
    double target = 0;
    if (l >= 0 && v.moving() && state_.voices[l].moving() && !v.hand && wholeMultiple(v.loopBeats, 64) &&
        wholeMultiple(state_.voices[l].loopBeats, 64)) {
      target = std::clamp(-0.5 * beatError(d), -0.02, 0.02);
    }
    v.bend += std::clamp(target - v.bend, -step, step);
  }
}

}  // namespace solvane
