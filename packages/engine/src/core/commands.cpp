// The command table: how one queued command changes a deck, and the tail every command shares.
#include <algorithm>
#include <cmath>

#include "core/engine.h"
#include "core/track.h"

namespace solvane {

namespace {
// Frames per second assumed for an empty deck, so millisecond values still convert to frames.
constexpr double kNoTrackRate = 44100;
constexpr int kPlay = 1, kCue = 2, kJog = 3, kHotCue = 5, kSetHotCue = 6, kSeek = 7, kBeatLoop = 9,
              kLoopOut = 16, kReloop = 17;
}  // namespace

double Engine::trackRate(int d) const {
  const Track* t = state_.voices[d].track;
  return t != nullptr ? t->rate() : kNoTrackRate;
}

double Engine::lastFrame(int d) const {
  const Track* t = state_.voices[d].track;
  return t != nullptr ? static_cast<double>(t->filled() - 1) : 0.0;
}

// A track still loading never counts as finished, and an empty deck never does.
bool Engine::finishedAtEnd(int d, double x) const {
  const Track* t = state_.voices[d].track;
  return t != nullptr && t->finished() && x >= lastFrame(d);
}

bool Engine::followsMovingLeader(int d) const {
  const int l = lead(d);
  return l >= 0 && state_.voices[l].moving();
}

// Seconds from the user's action to the audio now rendered, with every term in microseconds:
// pressBase_ 1000000, latency 10000 and at 1030000 give (1000000 + 40000 + 10000 - 1030000) / 1e6
// = 0.02. Results that are not positive, or that exceed the latency plus half a second, count as
// 0.
double Engine::pressDelay(long long at) const {
  if (at <= 0) return 0;
  const double latency = state_.latency;
  const double delay = (pressBase_ + 40000 + latency - static_cast<double>(at)) / 1e6;
  return delay > 0 && delay < latency / 1e6 + 0.5 ? delay : 0;
}

// Frames played since the press, so a stored hot cue lands where the user pressed: 44100 frames a
// second, base rate 1 and 0.02 s give 882, capped at travelled. It is zero unless the deck plays
// on its own and has not been moved since the last block.
double Engine::distanceSincePress(int d, long long at) const {
  const Voice& v = state_.voices[d];
  if (v.track == nullptr || !v.moving() || v.hand || v.position != v.blockEnd) return 0;
  return std::min(trackRate(d) * pressDelay(at) * baseRate(d), v.travelled);
}

// Position and motion are taken before the handler runs so commonTail can tell what the command
// changed.
void Engine::apply(const Cmd& cmd) {
  const int d = cmd.deck;
  Voice& v = state_.voices[d];
  const double oldPosition = v.position;
  const bool wasMoving = v.moving();
  const double delay = pressDelay(cmd.at);
  bool hotCueJump = false;
  double target = 0;
  switch (cmd.code) {
    case kPlay: applyPlay(d, cmd.value, delay); break;
    case kCue: applyCue(d, cmd.value); break;
    case kHotCue: hotCueJump = applyHotCue(d, cmd.arg, cmd.value, cmd.at, delay, target); break;
    case kSetHotCue: applySetHotCue(d, cmd.arg, cmd.value); break;
    case kSeek: {
      // 1500 ms at 44100 frames a second is frame 66150; negative values start at 0.
      const double x = trackRate(d) * cmd.value / 1000;
      v.position = x > 0 ? x : 0;
      break;
    }
    default: break;  // 0, 12 and 13 do nothing; 8 and 18 are taken before apply
  }
  commonTail(cmd, oldPosition, wasMoving, hotCueJump, hotCueJump ? target : v.position);
}

void Engine::applyPlay(int d, float value, double delay) {
  Voice& v = state_.voices[d];
  const bool wasMoving = v.moving();
  v.playing = value != 0;
  if (!v.playing) return;
  decks_[d].ended.store(false);
  if (finishedAtEnd(d, v.position)) v.position = v.cuePoint;
  // Only a deck starting from rest, not under hand, behind a moving leader skips ahead by the
  // frames played since the press.
  if (wasMoving || v.hand || !followsMovingLeader(d)) return;
  // Started late behind a moving leader: catch up with the time since the press.
  v.position += trackRate(d) * baseRate(d) * delay;
  wrapLoop(v);
}

// A press while playing stops at the cue point; a press while stopped sets the cue point here and
// holds it; releasing a held cue returns there unless the deck is playing.
void Engine::applyCue(int d, float value) {
  Voice& v = state_.voices[d];
  if (value != 0) {
    if (v.playing) {
      v.playing = false;
      v.position = v.cuePoint;
    } else if (!v.cueHeld) {
      v.cueHeld = true;
      v.cuePoint = v.position;
    }
  } else if (v.cueHeld) {
    v.cueHeld = false;
    if (!v.playing) v.position = v.cuePoint;
  }
}

bool Engine::applyHotCue(int d, int slot, float value, long long at, double delay, double& target) {
  // The unsigned cast also rejects negative slots.
  if (static_cast<unsigned>(slot) >= 8) return false;
  Voice& v = state_.voices[d];
  if (value == 0) {
    if (v.hotCueHeld && v.heldHotCue == slot) {
      v.hotCueHeld = false;
      v.heldHotCue = -1;
      if (!v.playing) v.position = v.hotCues[slot];
    }
    return false;
  }
  // A negative entry marks an empty slot: the press stores the position instead of jumping,
  // snapped to the nearest beat when sync is on and the track has a grid.
  if (v.hotCues[slot] < 0) {
    double p = v.position - distanceSincePress(d, at);
    if (v.syncOn && hasGrid(d)) {
      const Track* t = v.track;
      const double beat = 60.0 / t->bpm() * t->rate();
      const double first = t->firstBeatMs() / 1000 * t->rate();
      // At 120 bpm and 44100 frames a second a beat is 22050 frames; with the first beat at 0, p =
      // 30000 snaps to 22050.
      double snapped = first + beat * std::round((p - first) / beat);
      if (snapped < 0) snapped += beat;
      if (finishedAtEnd(d, snapped)) snapped -= beat;
      if (snapped >= 0) p = snapped;
    }
    v.hotCues[slot] = p;
    return false;
  }
  const double before = v.position;
  v.position = v.hotCues[slot];
  if (!v.playing) {
    v.hotCueHeld = true;
    v.heldHotCue = slot;
  } else {
    const bool keeps = keepsBeat(d);
    if (keeps || followsMovingLeader(d)) {
      v.position = v.hotCues[slot] + trackRate(d) * baseRate(d) * delay;
      // Followers would be thrown out of phase by a jump to another beat phase.
      if (keeps) v.position = onSameBeat(d, before, v.position);
    }
  }
  // The loop logic in commonTail gets the stored cue, not the catch-up position.
  target = v.hotCues[slot];
  return true;
}

void Engine::applySetHotCue(int d, int slot, float value) {
  if (static_cast<unsigned>(slot) >= 8) return;
  Voice& v = state_.voices[d];
  // Zero or more is milliseconds; a negative value clears the slot.
  if (value >= 0) {
    v.hotCues[slot] = trackRate(d) * value / 1000;
    return;
  }
  v.hotCues[slot] = -1;
  if (v.heldHotCue == slot) {
    v.hotCueHeld = false;
    v.heldHotCue = -1;
  }
}

void Engine::commonTail(const Cmd& cmd, double oldPosition, bool wasMoving, bool hotCueJump, double target) {
  const int d = cmd.deck;
  Voice& v = state_.voices[d];
  const bool moved = v.position != oldPosition;
  if (v.pendingBeats != 0 && moved && cmd.code != kBeatLoop) v.pendingBeats = 0;
  if (!v.loopActive()) v.edgeMode = 0;

  if (v.loopActive() && cmd.code != kBeatLoop && cmd.code != kLoopOut && cmd.code != kReloop && (moved || hotCueJump)) {
    if ((cmd.code == kCue || cmd.code == kHotCue) && cmd.value != 0) {
      // A jump inside a loop carries the loop along to the jump target.
      const double length = v.loopEnd - v.loopStart;
      // With a 2000-frame loop and a target of 10000.4 the loop becomes 10000..12000, and a
      // position of 10500 then stays put.
      v.loopStart = std::floor(target);
      v.loopEnd = v.loopStart + length;
      const Track* t = v.track;
      if (t != nullptr && t->finished()) v.loopEnd = std::min(v.loopEnd, lastFrame(d));
      if (v.position < v.loopStart) v.position += beatSpan(d);
      const double newLength = v.loopEnd - v.loopStart;
      if (newLength > 0) {
        double offset = std::fmod(v.position - v.loopStart, newLength);
        if (offset < 0) offset += newLength;
        v.position = v.loopStart + offset;
      }
      // A loop that still holds the position is remembered in the saved fields; otherwise it is
      // dropped.
      if (newLength > 0 && v.position >= v.loopStart && v.position < v.loopEnd) {
        v.savedBeats = v.loopBeats;
        v.savedStart = v.loopStart;
        v.savedEnd = v.loopEnd;
        v.savedManual = v.loopManual;
      } else {
        v.loopBeats = 0;
        v.edgeMode = 0;
      }
    } else if (v.position < v.loopStart || v.position >= v.loopEnd) {
      v.loopBeats = 0;
      v.edgeMode = 0;
    }
  }

  const bool started = cmd.code == kPlay && cmd.value != 0 && !wasMoving;
  const bool jumped = cmd.code != kJog && cmd.code != kBeatLoop && cmd.code != kLoopOut && v.position != oldPosition &&
                      v.playing;
  // Jog, beat loop and loop out moves, and hand control, leave beat phase alone.
  if ((started || jumped) && !v.hand) {
    if (followsMovingLeader(d)) alignBeats(d);
    alignFollowersOf(d);
  }

  // Nudge survives only a jog; a hand-held deck stops dead.
  if (v.position != oldPosition) {
    handReset(v, v.position);
    if (cmd.code != kJog) {
      v.nudge = 0;
      if (v.hand) {
        v.handVelocity = 0;
        v.speed = 0;
      }
    }
  }
  if (!v.moving()) {
    v.nudge = 0;
    v.rateHeld = false;
  }
}

// Walks leader chains outward from d: a playing deck not under hand is aligned once its leader has
// been, and three rounds reach at least three links.
void Engine::alignFollowersOf(int d) {
  bool handled[kDecks] = {};
  handled[d] = true;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kDecks; ++i) {
      Voice& f = state_.voices[i];
      const int l = lead(i);
      if (i == d || l < 0 || !handled[l] || !f.playing || f.hand) continue;
      const double before = f.position;
      alignBeats(i);
      if (f.position != before) handReset(f, f.position);
      handled[i] = true;
    }
  }
}

}  // namespace solvane
