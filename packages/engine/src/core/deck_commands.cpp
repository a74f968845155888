// The command table: how one queued command changes a deck, and the tail every command shares.
#include "core/deck_commands.h"

#include <algorithm>
#include <cmath>

#include "core/copies.h"
#include "core/hand.h"
#include "core/loop_wrap.h"
#include "core/loops.h"
#include "core/sync.h"
#include "core/track.h"
#include "core/voice_track.h"

namespace solvane {

namespace {
// One turn of the platter is this much audio.
constexpr double kTurnSeconds = 1.8;
}  // namespace

// Returns 0 unless a track is loaded, the deck is moving with no hand on it, and its position
// still sits at `blockEnd`. Otherwise the distance is track frames per second times the delay
// since the press times the base rate, capped at `travelled`.
double DeckCommands::distanceSincePress(int d, long long at) const {
  const Voice& v = state_.voices[d];
  if (v.track == nullptr || !v.moving() || v.hand || v.position != v.blockEnd) return 0;
  return std::min(trackRate(v) * clock_.delay(at, state_.latency) * baseRate(state_.voices, d), v.travelled);
}

// Position and motion are taken before the switch so `commonTail` can tell what the command
// changed. `target` carries a hot cue's own position when `applyHotCue` jumped.
void DeckCommands::apply(const Cmd& cmd) {
  const int d = cmd.deck;
  Voice& v = state_.voices[d];
  const double oldPosition = v.position;
  const bool wasMoving = v.moving();
  const double delay = clock_.delay(cmd.at, state_.latency);
  bool hotCueJump = false;
  double target = 0;
  switch (cmd.code) {
    case CommandCode::kPlay: applyPlay(d, cmd.value, delay); break;
    case CommandCode::kCue: applyCue(d, cmd.value); break;
    case CommandCode::kJog: applyJog(d, cmd.arg, cmd.value, cmd.at); break;
    case CommandCode::kTouch: applyTouch(d, cmd.value, cmd.at); break;
    case CommandCode::kHotCue: hotCueJump = applyHotCue(d, cmd.arg, cmd.value, cmd.at, delay, target); break;
    case CommandCode::kSetHotCue: applySetHotCue(d, cmd.arg, cmd.value); break;
    case CommandCode::kSeek: {
      // The value is in milliseconds. At a track rate of 44100, 2000 gives 88200 frames; negative
      // values land on 0.
      const double x = trackRate(v) * cmd.value / 1000;
      v.position = x > 0 ? x : 0;
      break;
    }
    case CommandCode::kBeatLoop: applyBeatLoop(d, cmd.arg, cmd.at); break;
    case CommandCode::kLoopIn: applyLoopIn(d, cmd.value); break;
    case CommandCode::kLoopOut: applyLoopOut(d, cmd.value); break;
    case CommandCode::kReloop: applyReloop(d, cmd.value); break;
    case CommandCode::kBorrow: borrow(state_.copies, state_.voices, state_.inputs, d, cmd.arg, retired_); break;
    case CommandCode::kGiveBack: giveBack(state_.copies, d, cmd.arg); break;
    // Taken before the table (load, beat effect, stop output), or nothing at all (none, 12, 13).
    case CommandCode::kNone:
    case CommandCode::kLoad:
    case CommandCode::kBeatFx:
    case CommandCode::kStopOutput: break;
  }
  commonTail(cmd, oldPosition, wasMoving, hotCueJump, hotCueJump ? target : v.position);
}

void DeckCommands::applyPlay(int d, float value, double delay) {
  Voice& v = state_.voices[d];
  const bool wasMoving = v.moving();
  v.playing = value != 0;
  if (!v.playing) return;
  // Sets bit d, so the published ended flag of this deck is cleared.
  endedCleared_ = static_cast<uint8_t>(endedCleared_ | (1u << d));
  // A track that stopped at its end restarts from the cue point rather than from the last frame.
  if (finishedAtEnd(v, v.position)) v.position = v.cuePoint;
  // Catching up only applies to a deck that was standing, has no hand on it, and follows a moving
  // leader.
  if (wasMoving || v.hand || !followsMovingLeader(state_.voices, d)) return;
  // Started late behind a moving leader: catch up with the time since the press.
  v.position += trackRate(v) * baseRate(state_.voices, d) * delay;
  wrapLoop(v);
}

void DeckCommands::applyCue(int d, float value) {
  Voice& v = state_.voices[d];
  if (value != 0) {
    // Pressing while playing stops at the cue point. Pressing while stopped sets the cue point
    // here and holds it. Releasing a hold returns there unless play started meanwhile.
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

bool DeckCommands::applyHotCue(int d, int slot, float value, long long at, double delay, double& target) {
  // The unsigned cast rejects negative slots as well as slots of 8 and above.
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
  // A negative slot is empty, so the press stores a cue at the press moment instead of jumping.
  if (v.hotCues[slot] < 0) {
    double p = v.position - distanceSincePress(d, at);
    if (v.syncOn && hasGrid(v)) {
      const Track* t = v.track;
      const double beat = 60.0 / t->bpm() * t->rate();
      const double first = t->firstBeatMs() / 1000 * t->rate();
      // With 120 bpm at 44100 the beat is 22050 frames. With first at 0, p = 30000 rounds to beat
      // 1, giving 22050.
      double snapped = first + beat * std::round((p - first) / beat);
      // A snap before 0 moves one beat later, and a snap past a finished track's end moves one
      // beat back. If it is still negative, the unsnapped p stays.
      if (snapped < 0) snapped += beat;
      if (finishedAtEnd(v, snapped)) snapped -= beat;
      if (snapped >= 0) p = snapped;
    }
    v.hotCues[slot] = p;
    return false;
  }
  const double before = v.position;
  v.position = v.hotCues[slot];
  // A stopped deck previews the cue while it is held. Releasing the press (value 0 above) returns
  // it there.
  if (!v.playing) {
    v.hotCueHeld = true;
    v.heldHotCue = slot;
  } else {
    const bool keeps = keepsBeat(state_.voices, d);
    if (keeps || followsMovingLeader(state_.voices, d)) {
      v.position = v.hotCues[slot] + trackRate(v) * baseRate(state_.voices, d) * delay;
      // Followers would be thrown out of phase by a jump to another beat phase.
      if (keeps) v.position = onSameBeat(state_.voices, d, before, v.position);
    }
  }
  // The cue itself, not the caught-up position, becomes the target, so a carried loop starts
  // exactly on the cue.
  target = v.hotCues[slot];
  return true;
}

void DeckCommands::applySetHotCue(int d, int slot, float value) {
  if (static_cast<unsigned>(slot) >= 8) return;
  Voice& v = state_.voices[d];
  // Values of 0 ms and up set the cue. A negative value clears it and ends any hold on that slot.
  if (value >= 0) {
    v.hotCues[slot] = trackRate(v) * value / 1000;
    return;
  }
  v.hotCues[slot] = -1;
  if (v.heldHotCue == slot) {
    v.hotCueHeld = false;
    v.heldHotCue = -1;
  }
}

void DeckCommands::applyJog(int d, int arg, float value, long long at) {
  Voice& v = state_.voices[d];
  // One unit of value is one platter turn: 0.1 at 44100 gives 0.1 × 1.8 × 44100 = 7938 track
  // frames.
  const double m = value * kTurnSeconds * trackRate(v);
  if (v.edgeMode != 0 && v.loopActive()) {
    // While a loop edge is being edited, a bend event (arg 1) moves it by a fortieth of m and
    // other events by a quarter.
    moveLoopEdge(v, m * (arg == 1 ? 0.025 : 0.25));
  } else if (v.hand) {
    if (arg != 1) handAdd(v, at, m, clock_);  // a bend-only event means nothing to a hand
  } else if (v.moving()) {
    // A moving deck is not moved here. The nudge builds up and the render spreads it over the
    // following frames.
    v.nudge += 0.08 * m;
  } else {
    v.position = std::max(0.0, v.position + m);
  }
}

void DeckCommands::applyTouch(int d, float value, long long at) {
  Voice& v = state_.voices[d];
  if (value != 0) {
    if (v.edgeMode != 0 && v.loopActive()) return;  // the jog is editing a loop edge
    // A touch during a release cancels the release and keeps the existing hand, without resetting
    // it.
    if (v.releasing) {
      v.releasing = false;
    } else if (!v.hand) {
      v.hand = true;
      handTouch(v, at, clock_, rate_);
      v.nudge = 0;
      v.coasting = false;
    }
  } else if (v.hand) {
    // Letting go starts a release timed on the hand clock; the hand itself stays on until the
    // release completes.
    v.releasing = true;
    v.releaseAt = handClock(at, clock_);
  }
}

void DeckCommands::applyBeatLoop(int d, int n, long long at) {
  Voice& v = state_.voices[d];
  const int pending = v.pendingBeats;
  v.pendingBeats = 0;
  // The pending loop is cleared before anything else, so any beat-loop press replaces a waiting
  // loop.
  if (pending != 0 && pending == n) return;  // pressed again: the waiting loop is cancelled
  // Pressing the size of the active automatic loop toggles it off, as do a size below 1 or a track
  // without a grid.
  if (n < 1 || (v.loopActive() && !v.loopManual && n == v.loopBeats) || !hasGrid(v)) {
    clearLoop(v);
    return;
  }
  Track* t = v.track;
  if (v.loopActive()) {
    // Resized from its start.
    if (beatLoop(v, t, n)) {
      rememberLoop(v);
    } else {
      clearLoop(v);
    }
    return;
  }
  // The start goes onto the grid: onto the next beat when the press came just before it,
  // else onto the grid point of the loop's size at or before the press.
  const double rate = t->rate();
  const double beat = rate * 60 / t->bpm();
  const double first = t->firstBeatMs() / 1000 * rate;
  int g = 64;
  while (g > 2 && g > n) g /= 2;
  const double grid = n < 2 ? beat / 64 : beat * g / 64;
  const double press = v.position - distanceSincePress(d, at);
  const double next = first + std::ceil((press - first) / beat) * beat;
  // If the next beat is less than an eighth of a beat past the press, the loop starts on it.
  // Otherwise it starts on the last grid point at or before the press.
  double start = next - press < beat / 8 ? next : first + std::floor((press - first) / grid) * grid;
  start = std::max(0.0, std::floor(start));

  // A start still ahead of a moving deck waits as a pending loop; rendering starts it when
  // reached.
  if (start > v.position && v.moving()) {
    v.pendingBeats = n;
    v.pendingStart = start;
    v.pendingBeat = beat;
    return;
  }
  const double before = v.position;
  // A stopped deck jumps to the start; a moving one keeps its place inside the new loop.
  if (!v.moving()) v.position = start;
  v.loopStart = start;
  if (beatLoop(v, t, n)) {
    rememberLoop(v);
  } else {
    // When `beatLoop` rejects the loop, the position moved just above is restored.
    v.position = before;
    clearLoop(v);
  }
}

void DeckCommands::applyLoopIn(int d, float value) {
  Voice& v = state_.voices[d];
  if (value == 0) {
    // Releasing loop-in leaves edge editing only if the in edge was the one being edited.
    if (v.edgeMode == 1) v.edgeMode = 0;
  } else if (!v.loopActive()) {
    v.loopIn = std::floor(v.position);
  } else if (!v.hand) {
    v.edgeMode = 1;
    v.edgeRest = 0;
  }
}

void DeckCommands::applyLoopOut(int d, float value) {
  Voice& v = state_.voices[d];
  if (value == 0) {
    if (v.edgeMode == 2) v.edgeMode = 0;
  } else if (v.loopActive()) {
    if (!v.hand) {
      v.edgeMode = 2;
      v.edgeRest = 0;
    }
  } else if (v.loopIn >= 0) {
    const double end = std::floor(v.position);
    // Loops shorter than 10 ms, and never shorter than one frame, are ignored, and the loop-in
    // mark is kept.
    if (end - v.loopIn < std::max(trackRate(v) * 0.01, 1.0)) return;  // under 10 ms
    v.loopStart = v.loopIn;
    v.loopEnd = end;
    v.loopManual = true;
    v.loopIn = -1;
    v.loopBeats = manualLen(v, v.track);
    wrapLoop(v);
    rememberLoop(v);
  }
}

void DeckCommands::applyReloop(int d, float value) {
  if (value == 0) return;
  Voice& v = state_.voices[d];
  if (v.loopActive()) {
    clearLoop(v);
    return;
  }
  if (v.savedBeats < 1) return;
  const Track* t = v.track;
  // On a fully decoded track the saved end is clamped to the last frame. If that leaves nothing
  // after the start, reloop does nothing.
  const double end = t != nullptr && t->finished() ? std::min(v.savedEnd, lastFrame(v)) : v.savedEnd;
  if (end <= v.savedStart) return;
  v.loopStart = v.savedStart;
  v.loopEnd = end;
  v.loopBeats = v.savedBeats;
  v.loopManual = v.savedManual;
  v.loopIn = -1;
  v.position = v.loopStart;
}

void DeckCommands::commonTail(const Cmd& cmd, double oldPosition, bool wasMoving, bool hotCueJump, double target) {
  const int d = cmd.deck;
  Voice& v = state_.voices[d];
  const bool moved = v.position != oldPosition;
  const CommandCode code = cmd.code;
  // Any other command that moves the deck drops a waiting beat loop.
  if (v.pendingBeats != 0 && moved && code != CommandCode::kBeatLoop) v.pendingBeats = 0;
  if (!v.loopActive()) v.edgeMode = 0;

  // Loop commands are excluded because they set the loop themselves.
  if (v.loopActive() && code != CommandCode::kBeatLoop && code != CommandCode::kLoopOut && code != CommandCode::kReloop &&
      (moved || hotCueJump)) {
    if ((code == CommandCode::kCue || code == CommandCode::kHotCue) && cmd.pressed()) {
      // A jump inside a loop carries the loop along to the jump target.
      const double length = v.loopEnd - v.loopStart;
      v.loopStart = std::floor(target);
      v.loopEnd = v.loopStart + length;
      const Track* t = v.track;
      if (t != nullptr && t->finished()) v.loopEnd = std::min(v.loopEnd, lastFrame(v));
      // A position behind the new start is moved a beat span forward before being wrapped into the
      // loop.
      if (v.position < v.loopStart) v.position += beatSpan(state_.voices, d);
      const double newLength = v.loopEnd - v.loopStart;
      if (newLength > 0) v.position = wrapInto(v.position, v.loopStart, newLength);
      // The loop survives only if it is non-empty and the position lies inside it; otherwise it is
      // cleared.
      if (newLength > 0 && v.position >= v.loopStart && v.position < v.loopEnd) {
        rememberLoop(v);
      } else {
        clearLoop(v);
      }
    } else if (v.position < v.loopStart || v.position >= v.loopEnd) {
      clearLoop(v);
    }
  }

  // A start or a jump while playing re-phases the deck to its leader, then its own followers to
  // it. A hand on the deck skips this.
  const bool started = code == CommandCode::kPlay && cmd.pressed() && !wasMoving;
  const bool jumped = code != CommandCode::kJog && code != CommandCode::kBeatLoop && code != CommandCode::kLoopOut &&
                      v.position != oldPosition && v.playing;
  if ((started || jumped) && !v.hand) {
    if (followsMovingLeader(state_.voices, d)) alignBeats(state_.voices, d);
    alignFollowersOf(d);
  }

  // Any move resets the hand's reference positions. A jog keeps its nudge, since the jog itself
  // just set it.
  if (v.position != oldPosition) {
    handReset(v, v.position, clock_);
    if (code != CommandCode::kJog) {
      v.nudge = 0;
      if (v.hand) {
        v.handSpeed = 0;
        v.speed = 0;
      }
    }
  }
  // A deck at rest carries no pending nudge and no held rate.
  if (!v.moving()) {
    v.nudge = 0;
    v.rateHeld = false;
  }
}

// Three rounds let chains of followers three deep line up, each only after its leader is handled.
// Deck d itself is never realigned.
void DeckCommands::alignFollowersOf(int d) {
  bool handled[kDecks] = {};
  handled[d] = true;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kDecks; ++i) {
      Voice& f = state_.voices[i];
      const int l = lead(state_.voices, i);
      if (i == d || l < 0 || !handled[l] || !f.playing || f.hand) continue;
      const double before = f.position;
      alignBeats(state_.voices, i);
      if (f.position != before) handReset(f, f.position, clock_);
      handled[i] = true;
    }
  }
}

}  // namespace solvane
