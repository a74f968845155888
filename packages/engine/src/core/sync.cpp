// Tempo sync: who follows whom, at what rate, and how far out of phase.
#include "core/sync.h"

#include <algorithm>
#include <cmath>

#include "core/loops.h"
#include "core/track.h"
#include "core/voice_track.h"

namespace solvane {

namespace {
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kInvSqrt2 = 0.7071067811865476;
// Leader chains are acyclic by construction; this only bounds the walk.
constexpr int kMaxChain = 4;

// A loopBeats of 0 always passes; otherwise its magnitude must divide evenly, for example 192 %
// 128 = 64 fails.
bool wholeMultiple(int32_t loopBeats, int of64ths) {
  return loopBeats == 0 || (loopBeats < 0 ? -loopBeats : loopBeats) % of64ths == 0;
}
}  // namespace

int lead(const Voices& voices, int d) {
  const Voice& v = voices[d];
  // A deck that is not synced, is held and moving, or has no grid has no leader.
  if (!v.syncOn || (v.rateHeld && v.moving()) || !hasGrid(v)) return -1;
  const int p = v.lead;
  if (p >= 0 && p != d && hasGrid(voices[p])) {
    const Voice& l = voices[p];
    // The stored leader is kept only while it has a grid and is held and moving, unsynced, or
    // synced earlier than d.
    if ((l.rateHeld && l.moving()) || !l.syncOn || l.syncOrder < v.syncOrder) return p;
  }
  return pickLead(voices, d);
}

int pickLead(const Voices& voices, int d) {
  const Voice& v = voices[d];
  if (!v.syncOn || (v.rateHeld && v.moving()) || !hasGrid(v)) return -1;
  const int other = d < 2 ? 2 : 0;
  // The partner deck d^1 comes first, then the other pair; for example, d = 3 gives {2, 0, 1}.
  const int candidates[3] = {d ^ 1, other, other + 1};
  auto earliestSynced = [&](bool mustMove) {
    int best = -1;
    for (int c : candidates) {
      const Voice& x = voices[c];
      if (!hasGrid(voices[c]) || !x.syncOn || x.syncOrder >= v.syncOrder || (mustMove && !x.moving())) continue;
      if (best < 0 || x.syncOrder < voices[best].syncOrder) best = c;
    }
    return best;
  };
  auto firstUnsynced = [&](bool mustMove) {
    for (int c : candidates) {
      const Voice& x = voices[c];
      if (hasGrid(voices[c]) && !x.syncOn && (!mustMove || x.moving())) return c;
    }
    return -1;
  };
  // Order of preference: a held, moving deck; then an earlier-synced moving deck; then an unsynced
  // moving one; then the same two without the moving test.
  for (int c : candidates) {
    const Voice& x = voices[c];
    if (hasGrid(voices[c]) && x.rateHeld && x.moving()) return c;
  }
  int pick = earliestSynced(true);
  if (pick < 0) pick = firstUnsynced(true);
  if (pick < 0) pick = earliestSynced(false);
  if (pick < 0) pick = firstUnsynced(false);
  return pick;
}

bool followsMovingLeader(const Voices& voices, int d) {
  const int l = lead(voices, d);
  return l >= 0 && voices[l].moving();
}

bool leadsTo(const Voices& voices, int a, int b) {
  int x = lead(voices, a);
  for (int steps = 0; x >= 0 && steps < kMaxChain; ++steps) {
    if (x == b) return true;
    x = lead(voices, x);
  }
  return false;
}

double ownRate(const Voices& voices, int d) {
  const Voice& v = voices[d];
  return v.rateHeld && v.moving() ? v.heldRate : 1.0 + v.tempo;
}

double syncRate(const Voices& voices, int d) {
  double factor = 1;
  int x = d;
  // Walk up the chain: each follower plays at its leader's tempo (doubled or halved).
  for (int steps = 0; steps < kMaxChain; ++steps) {
    const int l = lead(voices, x);
    if (l < 0) return factor * ownRate(voices, x);
    const double bpmX = voices[x].track->bpm();
    double bpmL = voices[l].track->bpm();
    // The leader's bpm is doubled or halved to within a factor of √2; for example, a follower at
    // 140 with a leader at 70 gives q = 2, bpmL becomes 140, and the factor stays 1.
    const double q = bpmX / bpmL;
    if (q > kSqrt2) bpmL *= 2;
    if (q < kInvSqrt2) bpmL /= 2;
    factor *= bpmL / bpmX;
    x = l;
  }
  // When the walk hits kMaxChain, the last deck reached supplies the own rate.
  return factor * ownRate(voices, x);
}

double tempoRate(const Voices& voices, int d) { return follows(voices, d) ? syncRate(voices, d) : ownRate(voices, d); }

double baseRate(const Voices& voices, int d) {
  // Bend only scales a follower's rate.
  return follows(voices, d) ? (1 + voices[d].bend) * syncRate(voices, d) : ownRate(voices, d);
}

double beatsPerOther(const Voices& voices, int d) {
  const int l = lead(voices, d);
  if (l < 0) return 1;
  const double q = voices[d].track->bpm() / voices[l].track->bpm();
  return q > kSqrt2 ? 2 : q < kInvSqrt2 ? 0.5 : 1;
}

double syncPeriod(const Voices& voices, int d) {
  const int l = lead(voices, d);
  if (l < 0) return 1;
  const double f = beatsPerOther(voices, d);
  // A double-time follower locks to two beats only when its loop length divides by 128.
  if (f == 2) return wholeMultiple(voices[d].loopBeats, 128) ? 2 : 1;
  if (f == 0.5) return wholeMultiple(voices[l].loopBeats, 128) ? 1 : 0.5;
  return 1;
}

double beatError(const Voices& voices, int d) {
  const int l = lead(voices, d);
  if (l < 0) return 0;
  const double p = syncPeriod(voices, d);
  const double f = beatsPerOther(voices, d);
  const double c = beatsAt(voices[d], voices[d].position) / p;
  const double g = beatsAt(voices[l], voices[l].position) * f / p;
  // The fractional phases are subtracted and e - round(e) wraps the difference into [-0.5, 0.5];
  // for example, 0.9 - 0.1 = 0.8 becomes -0.2, which is then scaled to beats by p.
  const double e = (c - std::floor(c)) - (g - std::floor(g));
  return (e - std::round(e)) * p;
}

void alignBeats(Voices& voices, int d) {
  Voice& v = voices[d];
  if (lead(voices, d) < 0) return;
  const double p = syncPeriod(voices, d);
  const double span = v.track->rate() * 60.0 / v.track->bpm() * p;
  // span is frames per sync period; the position moves back by the error converted to frames.
  double c = v.position - beatError(voices, d) * span / p;
  if (c < 0) c += span;
  // The position is kept from landing before the start of a loop it is already inside.
  if (v.loopActive() && c < v.loopStart && v.loopStart <= v.position) c += span;
  if (v.track->finished()) {
    // For a finished track, a result past the last frame steps back one span and is then clamped
    // into the track.
    if (c >= lastFrame(v)) c -= span;
    c = std::clamp(c, 0.0, std::max(0.0, lastFrame(v)));
  } else {
    c = std::max(c, 0.0);
  }
  v.position = c;
  wrapLoop(v);
}

double beatSpan(const Voices& voices, int d) {
  const Voice& v = voices[d];
  double p = follows(voices, d) ? syncPeriod(voices, d) : 1;
  for (int i = 0; i < kDecks; ++i) {
    // The span widens to the largest period that any moving follower of d needs.
    if (i == d || !voices[i].moving() || lead(voices, i) != d) continue;
    const double f = beatsPerOther(voices, i);
    double q = syncPeriod(voices, i);
    if (f == 2) q /= 2;
    if (f == 0.5) q *= 2;
    p = std::max(p, q);
  }
  return v.track->rate() * p * 60 / v.track->bpm();
}

double onSameBeat(const Voices& voices, int d, double from, double to) {
  const double s = beatSpan(voices, d);
  const Voice& v = voices[d];
  const bool finished = v.track->finished();
  // The result is the point nearest to `to` that is a whole number of spans from `from`.
  double r = from + std::round((to - from) / s) * s;
  if (r < 0) {
    r += s;
    if (finished && r >= lastFrame(v)) r -= s;
  } else if (finished && r >= lastFrame(v)) {
    r -= s;
  }
  // If stepping cannot keep it non-negative, `to` is returned unchanged.
  return r < 0 ? to : r;
}

bool keepsBeat(const Voices& voices, int d) {
  if (!hasGrid(voices[d]) || voices[d].hand) return false;
  for (int i = 0; i < kDecks; ++i) {
    if (i != d && voices[i].moving() && lead(voices, i) == d) return true;
  }
  return false;
}

void updateBends(Voices& voices, int frames, int rate) {
  // The bend moves at most 0.08 per second; for example, 512 frames at 48000 Hz allows about
  // 0.00085.
  const double step = frames * 0.08 / rate;
  for (int d = 0; d < kDecks; ++d) {
    Voice& v = voices[d];
    const int l = lead(voices, d);
    double target = 0;
    if (l >= 0 && v.moving() && voices[l].moving() && !v.hand && wholeMultiple(v.loopBeats, 64) &&
        wholeMultiple(voices[l].loopBeats, 64)) {
      // The target is half the beat error, negated and clamped to ±0.02, only while both decks
      // move, d is not held by hand, and both loops divide by 64.
      target = std::clamp(-0.5 * beatError(voices, d), -0.02, 0.02);
    }
    v.bend += std::clamp(target - v.bend, -step, step);
  }
}

}  // namespace solvane
