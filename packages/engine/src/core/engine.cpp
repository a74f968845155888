#include "core/engine.h"

#include <cmath>
#include <cstring>

#include "core/controls.h"
#include "core/track.h"

namespace solvane {

Engine::Engine(int rate)
    : rate_(rate),
      buffers_(std::make_unique<RenderBuffers>()),
      fxLines_(rate),
      echoLow_(Biquad::lowPass(6000, 0.707, rate)),
      echoHigh_(Biquad::highPass(150, 0.707, rate)) {
  setupReverb();
  for (int id = 0; id < kControls; ++id) mirror_[id].store(controlGet(state_.taken, id), std::memory_order_relaxed);
}

Engine::~Engine() {
  for (int d = 0; d < kDecks; ++d) {
    Voice& v = state_.voices[d];
    if (v.track != nullptr && !v.tapeOwnsTrack) v.track->release();
    Track* waiting = decks_[d].incoming.clear();
    if (waiting != nullptr && waiting != kUnload) waiting->release();
    if (Track* stem = state_.copies[d].track) stem->release();
  }
  collect();
}

// ---- JVM threads ----

void Engine::command(int deck, int code, int arg, float value, long long at) {
  if (static_cast<unsigned>(deck) >= kDecks || !std::isfinite(value)) return;
  if (!queue_.push(Cmd{deck, code, arg, value, at})) dropped_.fetch_add(1, std::memory_order_relaxed);
}

void Engine::load(int deck, Track* track) {
  if (static_cast<unsigned>(deck) >= kDecks) return;
  PublishedDeck& p = decks_[deck];
  if (track != nullptr) track->retain();
  Track* replaced = nullptr;
  {
    // Loads on one deck take their stamps in the order they fill its slot.
    std::lock_guard<std::mutex> lock(loads_);
    replaced = p.incoming.put(track != nullptr ? track : kUnload, p.loadRequested.fetch_add(1) + 1);
  }
  if (replaced != nullptr && replaced != kUnload) replaced->release();
  // A dropped record is harmless: takeCommands installs waiting tracks anyway.
  queue_.push(Cmd{deck, 8, 0, 0, 0});
  collect();
}

void Engine::setMix(int type, int index, float value) {
  const int id = controlIndex(type, index);
  if (id < 0) return;
  if (auto stored = controlValue(type, value)) mirror_[id].exchange(*stored, std::memory_order_relaxed);
}

float Engine::atomicControl(int id) const {
  return static_cast<unsigned>(id) < kControls ? mirror_[id].load(std::memory_order_relaxed) : 0.0f;
}

Inputs Engine::heardInputs() const {
  uint32_t words[sizeof(Inputs) / 4];
  for (;;) {
    const uint32_t before = publishedSequence_.load(std::memory_order_acquire);
    if (before & 1) continue;
    // Acquire loads keep the second read of the counter after the words.
    for (size_t i = 0; i < std::size(words); ++i) words[i] = publishedInputs_[i].load(std::memory_order_acquire);
    if (publishedSequence_.load(std::memory_order_relaxed) == before) break;
  }
  Inputs inputs;
  std::memcpy(&inputs, words, sizeof inputs);
  return inputs;
}

void Engine::collect() {
  for (auto& slot : retired_) {
    if (Track* t = slot.exchange(nullptr, std::memory_order_acq_rel)) t->release();
  }
}

solvane_deck_status Engine::status(int deck) {
  collect();
  solvane_deck_status s{};
  if (static_cast<unsigned>(deck) >= kDecks) return s;
  PublishedDeck& p = decks_[deck];
  s.position = p.position.load();
  s.speed = p.speed.load();
  s.speedWithNudge = p.speedWithNudge.load();
  s.running = p.running.load();
  s.ended = p.ended.exchange(false);
  s.syncRate = p.syncRate.load();
  for (int k = 0; k < 8; ++k) s.hotCues[k] = p.hotCues[k].load();
  s.loadCurrent = p.loadShown.load() == p.loadRequested.load();
  const int32_t loop = p.loop.load();
  s.loopMagnitude = loop < 0 ? -loop : loop;
  s.manualLoop = loop < 0;
  s.loopStart = p.loopStart.load();
  s.loopLength = p.loopLength.load();
  s.synced = p.synced.load();
  s.leader = p.leader.load();
  s.loopIn = p.loopIn.load();
  s.hasSavedLoop = p.hasSavedLoop.load();
  if (publishedPaused_.load()) {
    s.speed = 0;
    s.speedWithNudge = 0;
    s.running = false;
  }
  return s;
}

// ---- audio thread ----

bool Engine::retireSlotFree() const {
  for (const auto& slot : retired_) {
    if (slot.load(std::memory_order_acquire) == nullptr) return true;
  }
  return false;
}

bool Engine::inputsChanged() const {
  bool waiting = !queue_.empty();
  for (const auto& p : decks_) waiting = waiting || p.incoming.waiting();
  if (waiting && (!blocked_ || retireSlotFree())) return true;
  if (copyDue()) return true;
  for (int id = 0; id < kControls; ++id) {
    const float m = mirror_[id].load(std::memory_order_relaxed);
    const float t = controlGet(state_.taken, id);
    if (!(m == t)) return true;  // NaN counts as a change
  }
  return false;
}

void Engine::applyInputs(double now) {
  const double base = std::round(now) - 40000;
  if (hasPressBase_ && std::fabs(base - pressBase_) <= 20000) {
    // Small differences are jitter of the device clock: glide toward them.
    const double w = static_cast<double>(framesSinceApply_) / (rate_ * 0.2);
    pressBase_ = w >= 1 ? base : pressBase_ + w * (base - pressBase_);
  } else {
    pressBase_ = base;
    hasPressBase_ = true;
  }
  framesSinceApply_ = 0;
  state_.latency = outputLatency_.load(std::memory_order_relaxed);
  takeCommands();
  takeControls();
  settle();
}

void Engine::takeCommands() {
  const uint32_t end = queue_.writeIndex();
  for (uint32_t i = queue_.readIndex(); i != end; ++i) {
    Cmd cmd = queue_.at(i);
    if (cmd.code == 8 && !takeIncoming(cmd.deck)) {
      // The load stays at the head of the queue and holds everything behind it.
      queue_.consumeTo(i);
      blocked_ = true;
      return;
    }
    if (state_.paused) cmd.at = 0;
    switch (cmd.code) {
      case 18: state_.paused = cmd.value != 0; break;
      case 14: beatFxPress(cmd.arg, cmd.value != 0); break;
      case 8: break;
      default: apply(cmd); break;
    }
  }
  queue_.consumeTo(end);
  blocked_ = false;
  for (int d = 0; d < kDecks; ++d) {
    if (!takeIncoming(d)) blocked_ = true;
  }
}

void Engine::takeControls() {
  for (int id = 0; id < kControls; ++id) {
    const float m = mirror_[id].load(std::memory_order_relaxed);
    if (m == controlGet(state_.taken, id)) continue;
    controlSet(state_.taken, id, m);
    controlSet(state_.inputs, id, m);
  }
}

void Engine::settle() {
  followChannelFx();
  dropEnded();
  for (int d = 0; d < kDecks; ++d) {
    Voice& v = state_.voices[d];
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
      if (v.moving() && !v.hand && followsMovingLeader(d)) {
        const double before = v.position;
        alignBeats(d);
        if (v.position != before) handReset(v, v.position);
      }
      if (lead(d) == (d ^ 1)) {
        for (Copy& c : state_.copies) {
          if (c.track != nullptr && c.deck == d && !c.released) putOnBeats(c);
        }
      }
    }
  }
  int leads[kDecks];
  for (int d = 0; d < kDecks; ++d) {
    Voice& v = state_.voices[d];
    leads[d] = lead(d);
    v.syncRate = v.rateHeld && v.moving() ? v.heldRate : leads[d] >= 0 ? syncRate(d) : -1;
  }
  for (int d = 0; d < kDecks; ++d) state_.voices[d].lead = leads[d];
  for (int d = 0; d < kDecks; ++d) {
    bool followed = false;
    for (int i = 0; i < kDecks; ++i) followed = followed || (i != d && leads[i] == d);
    state_.voices[d].leader = followed && leads[d] < 0;
  }
}

bool Engine::takeIncoming(int deck) {
  PublishedDeck& p = decks_[deck];
  if (!p.incoming.waiting()) return true;
  Voice& v = state_.voices[deck];
  if (v.track != nullptr && !retireSlotFree()) return false;
  Track* incoming = nullptr;
  int32_t stamp = 0;
  if (!p.incoming.take(incoming, stamp)) return true;  // a load under way is taken at a later block
  Track* track = incoming == kUnload ? nullptr : incoming;
  v.loadStamp = stamp;
  const bool tapeOwned = v.tapeOwnsTrack;
  Track* previous = nullptr;
  install(deck, track, previous);
  if (!tapeOwned) retire(previous);  // a slot was checked free above
  p.ended.store(false);
  return true;
}

void Engine::install(int deck, Track* track, Track*& previous) {
  // Decks that follow this one keep their tempo instead of jumping to the new track's.
  for (int i = 0; i < kDecks; ++i) {
    Voice& f = state_.voices[i];
    if (i == deck || !f.moving() || !leadsTo(i, deck)) continue;
    const double rate = f.syncRate >= 0 ? f.syncRate : baseRate(i);
    f.rateHeld = true;
    f.bend = 0;
    f.heldRate = rate;
  }
  Voice& v = state_.voices[deck];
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
  handReset(v, 0);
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

bool Engine::retire(Track* track) {
  if (track == nullptr) return true;
  for (auto& slot : retired_) {
    Track* empty = nullptr;
    if (slot.compare_exchange_strong(empty, track, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void Engine::publish(const State& heard) {
  publishedClock_.store(heard.clock, std::memory_order_relaxed);
  publishedPaused_.store(heard.paused, std::memory_order_relaxed);
  uint32_t words[sizeof(Inputs) / 4];
  std::memcpy(words, &heard.inputs, sizeof words);
  const uint32_t sequence = publishedSequence_.load(std::memory_order_relaxed);
  publishedSequence_.store(sequence + 1, std::memory_order_relaxed);
  // Release stores: a reader that sees any new word also sees the odd counter.
  for (size_t i = 0; i < std::size(words); ++i) publishedInputs_[i].store(words[i], std::memory_order_release);
  publishedSequence_.store(sequence + 2, std::memory_order_release);

  for (int d = 0; d < kDecks; ++d) {
    const Voice& v = heard.voices[d];
    PublishedDeck& p = decks_[d];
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
