// Taking inputs at a block boundary: commands, loads and control values into the state, the
// settling that follows, and the publication of what is heard.
#include <cmath>

#include "core/controls.h"
#include "core/copies.h"
#include "core/deck_commands.h"
#include "core/fx_press.h"
#include "core/hand.h"
#include "core/mixer.h"
#include "core/sync.h"
#include "core/track.h"

namespace solvane {

bool Mixer::inputsChanged() const {
  bool waiting = !shared_.queue.empty();
  for (const auto& p : shared_.decks) waiting = waiting || p.incoming.waiting();
  if (waiting && (!blocked_ || shared_.retired.slotFree())) return true;
  if (copyDue(state_.copies) || tapeWaiting()) return true;
  for (int id = 0; id < kControls; ++id) {
    const float m = shared_.mirror[id].load(std::memory_order_relaxed);
    const float t = controlGet(state_.taken, id);
    if (!(m == t)) return true;  // NaN counts as a change
  }
  return false;
}

void Mixer::applyInputs(double now) {
  state_.press.apply(now, rate_);
  state_.latency = shared_.outputLatency.load(std::memory_order_relaxed);
  applied_->frame = state_.clock;
  applied_->time = std::llround(now);
  applied_->latency = state_.latency;
  applied_->commandCount = applied_->loadCount = applied_->controlCount = 0;
  takeTape();
  takeCommands();
  takeControls();
  settle();
  if (log_.logging()) log_.appendApplied(*applied_);
}

void Mixer::takeCommands() {
  DeckCommands table(state_, state_.press, rate_, shared_.retired);
  CommandQueue& queue = shared_.queue;
  const uint32_t end = queue.writeIndex();
  uint32_t i = queue.readIndex();
  for (; i != end; ++i) {
    Cmd cmd = queue.at(i);
    // A load that cannot be installed yet stays at the head of the queue and holds everything
    // behind it.
    if (cmd.code == CommandCode::kLoad && !takeIncoming(cmd.deck)) break;
    if (state_.paused) cmd.at = 0;
    switch (cmd.code) {
      case CommandCode::kStopOutput: state_.paused = cmd.pressed(); break;
      case CommandCode::kBeatFx: {
        // The channels the application switched on last: commands are taken before the controls.
        float switched[kDecks];
        for (int d = 0; d < kDecks; ++d) {
          switched[d] = shared_.mirror[controlIndex(kBeatFxOn, d)].load(std::memory_order_relaxed);
        }
        beatFxPress(state_.fx, cmd.arg, cmd.pressed(), switchedChannels(switched));
        break;
      }
      case CommandCode::kLoad: break;
      default: table.apply(cmd); break;
    }
    const Track* t = state_.voices[cmd.deck].track;
    applied_->commands[applied_->commandCount++] = {cmd, t != nullptr ? t->id() : 0};
  }
  for (int d = 0; d < kDecks; ++d) {
    if ((table.endedCleared() >> d) & 1) shared_.decks[d].ended.store(false);
  }
  queue.consumeTo(i);
  blocked_ = i != end;
  if (blocked_) return;
  // A track may wait without its load command (the queue was full when it was loaded).
  for (int d = 0; d < kDecks; ++d) {
    const Track* before = state_.voices[d].track;
    if (!takeIncoming(d)) blocked_ = true;
    const Track* after = state_.voices[d].track;
    if (after != before) applied_->loads[applied_->loadCount++] = {d, after != nullptr ? after->id() : 0};
  }
}

void Mixer::takeControls() {
  for (int id = 0; id < kControls; ++id) {
    const float m = shared_.mirror[id].load(std::memory_order_relaxed);
    if (m == controlGet(state_.taken, id)) continue;
    const float applied = controlGet(state_.inputs, id);
    controlSet(state_.taken, id, m);
    controlSet(state_.inputs, id, m);
    applied_->controls[applied_->controlCount++] = {id, m};
    // Moved by the user while a tape plays it: the tape lets go of it.
    if (state_.tapeId != 0 && std::fabs(static_cast<double>(m) - applied) > 1e-6) markTaken(id);
  }
}

void Mixer::markTaken(int id) {
  takeNow(id);
  shared_.tapeTaken[id / 32].fetch_or(1u << (id % 32), std::memory_order_relaxed);
}

void Mixer::takeNow(int id) {
  if (static_cast<unsigned>(id) < kControls) state_.changedControls[id / 32] |= 1u << (id % 32);
}

void Mixer::settle() {
  followChannelFx(state_.fx, state_.inputs);
  dropEnded(state_.copies, shared_.retired);
  Voices& voices = state_.voices;
  for (int d = 0; d < kDecks; ++d) {
    Voice& v = voices[d];
    const DeckInputs& in = state_.inputs.deck[d];
    if (!v.moving()) {
      v.rateHeld = false;
    } else if (v.rateHeld && in.tempo != v.tempo) {
      v.heldRate = 1.0 + in.tempo;  // moving the tempo control takes over from the held rate
    }
    v.tempo = in.tempo;
    if (in.sync == 0) {
      v.syncOn = false;
      v.rateHeld = false;
    } else if (!v.syncOn) {
      v.syncOn = true;
      v.syncOrder = ++state_.syncCounter;
      // Only a moving deck falls into step at once: a stopped one would lose its place (and
      // a cue pressed next would store the moved place); it aligns when it starts.
      if (v.moving() && !v.hand && followsMovingLeader(voices, d)) {
        const double before = v.position;
        alignBeats(voices, d);
        if (v.position != before) handReset(v, v.position, state_.press);
      }
      if (lead(voices, d) == (d ^ 1)) {
        for (Copy& c : state_.copies) {
          if (c.track != nullptr && c.deck == d && !c.released) putOnBeats(c, voices);
        }
      }
    }
  }
  int leads[kDecks];
  for (int d = 0; d < kDecks; ++d) {
    Voice& v = voices[d];
    leads[d] = lead(voices, d);
    v.syncRate = v.rateHeld && v.moving() ? v.heldRate : leads[d] >= 0 ? syncRate(voices, d) : -1;
  }
  for (int d = 0; d < kDecks; ++d) voices[d].lead = leads[d];
  for (int d = 0; d < kDecks; ++d) {
    bool followed = false;
    for (int i = 0; i < kDecks; ++i) followed = followed || (i != d && leads[i] == d);
    voices[d].leader = followed && leads[d] < 0;
  }
}

bool Mixer::takeIncoming(int deck) {
  PublishedDeck& p = shared_.decks[deck];
  if (!p.incoming.waiting()) return true;
  Voice& v = state_.voices[deck];
  if (v.track != nullptr && !shared_.retired.slotFree()) return false;
  Track* incoming = nullptr;
  int32_t stamp = 0;
  if (!p.incoming.take(incoming, stamp)) return true;  // a load under way is taken at a later block
  Track* track = incoming == IncomingSlot::kUnload ? nullptr : incoming;
  v.loadStamp = stamp;
  const bool tapeOwned = v.tapeOwnsTrack;
  Track* previous = nullptr;
  install(deck, track, previous);
  if (!tapeOwned) shared_.retired.retire(previous);  // a slot was checked free above
  p.ended.store(false);
  return true;
}

void Mixer::install(int deck, Track* track, Track*& previous) {
  Voices& voices = state_.voices;
  // Decks that follow this one keep their tempo instead of jumping to the new track's.
  for (int i = 0; i < kDecks; ++i) {
    Voice& f = voices[i];
    if (i == deck || !f.moving() || !leadsTo(voices, i, deck)) continue;
    const double rate = f.syncRate >= 0 ? f.syncRate : baseRate(voices, i);
    f.rateHeld = true;
    f.bend = 0;
    f.heldRate = rate;
  }
  Voice& v = voices[deck];
  previous = v.track;
  v.track = track;
  v.rateHeld = false;
  v.tapeOwnsTrack = false;
  v.position = 0;
  v.cuePoint = 0;
  v.hand = false;
  v.playing = v.cueHeld = v.hotCueHeld = false;
  v.heldHotCue = -1;
  v.speed = 0;
  v.nudge = 0;
  handReset(v, 0, state_.press);
  v.releasing = false;
  v.coasting = false;
  v.loopBeats = 0;
  v.loopManual = false;
  v.pendingBeats = 0;
  v.savedBeats = 0;
  v.loopIn = -1;
  v.edgeMode = 0;
  v.edgeRest = 0;
  for (double& h : v.hotCues) h = -1;
  for (float& g : v.stemGains) g = 0;
}

void Mixer::publish(const State& heard) {
  shared_.heard.publish(heard.inputs, heard.clock, heard.paused);
  publishTape(heard);
  for (int d = 0; d < kDecks; ++d) {
    const Voice& v = heard.voices[d];
    PublishedDeck& p = shared_.decks[d];
    const Track* t = v.track;
    const bool loaded = t != nullptr && t->capacity() >= 1;
    p.loaded.store(loaded);
    if (loaded) {
      const double toMs = 1000.0 / t->rate();
      const double normal = static_cast<double>(t->rate()) / rate_;
      p.position.store(v.position * toMs);
      p.speed.store(v.speed / normal);
      p.speedWithNudge.store(v.speed / normal + v.bendShown);
      p.running.store(v.moving() && !v.hand);
      p.syncRate.store(v.syncRate);
      p.synced.store(v.syncRate >= 0 && (!v.rateHeld || !v.moving()));
      p.leader.store(v.leader);
      for (int k = 0; k < 8; ++k) p.hotCues[k].store(v.hotCues[k] < 0 ? -1.0 : v.hotCues[k] * toMs);
    } else {
      p.position.store(0);
      p.speed.store(1);
      p.speedWithNudge.store(0);
      p.running.store(false);
      p.syncRate.store(-1);
      p.synced.store(false);
      p.leader.store(false);
      for (auto& h : p.hotCues) h.store(-1);
    }
    p.loadShown.store(v.loadStamp);
    if (t != nullptr) {
      const double toMs = 1000.0 / t->rate();
      if (v.loopActive()) {
        p.loopStart.store(v.loopStart * toMs);
        p.loopLength.store((v.loopEnd - v.loopStart) * toMs);
      }
      p.loopIn.store(v.loopIn < 0 ? -1.0 : v.loopIn * toMs);
      p.hasSavedLoop.store(v.savedBeats >= 1);
      p.loop.store(v.loopManual ? -v.loopBeats : v.loopBeats);
    } else {
      p.loopIn.store(-1);
      p.hasSavedLoop.store(false);
      p.loop.store(0);
    }
    if (v.endCount > p.endCount.load(std::memory_order_relaxed)) p.ended.store(true);
    p.endCount.store(v.endCount, std::memory_order_relaxed);
  }
}

}  // namespace solvane
