/*
 * Serves the threads outside the audio thread, none of which ever wait for it. Commands go into a
 * shared queue, and a full queue only counts the drop. Loads go through a per-deck incoming slot
 * stamped under a lock. Control values go into an atomic mirror, and status is read from per-deck
 * atomics the audio thread publishes. Whatever the audio thread retires, including old tape
 * scripts, is freed by collect(), which load, status and playTape run on the calling thread.
 */
#include "core/engine.h"

#include <cmath>

#include "core/controls.h"
#include "core/track.h"

namespace solvane {

// Seeds the mirror from the mixer's starting control values, so atomicControl answers correctly
// before any setMix.
Engine::Engine(int rate) : mixer_(rate, shared_, log_) {
  for (int id = 0; id < kControls; ++id) {
    shared_.mirror[id].store(controlGet(mixer_.state().taken, id), std::memory_order_relaxed);
  }
}

// A slot can still hold a track that the audio thread never installed; the slot owns one reference
// to it. kUnload is a marker, not a track, so it is never released.
Engine::~Engine() {
  for (PublishedDeck& p : shared_.decks) {
    Track* waiting = p.incoming.clear();
    if (waiting != nullptr && waiting != IncomingSlot::kUnload) waiting->release();
  }
  // The mixer drops the state's references and its tape when it goes (after this body); what
  // it retired, and the scripts it never took or let go of, go now.
  collect();
  delete shared_.newTape.exchange(nullptr);
}

void Engine::collect() {
  shared_.retired.collect();
  delete shared_.oldTape.exchange(nullptr, std::memory_order_acq_rel);
}

// The unsigned cast also rejects negative decks. Non-finite values are refused before they can
// reach the audio thread.
void Engine::command(int deck, int code, int arg, float value, long long at) {
  if (static_cast<unsigned>(deck) >= kDecks || !std::isfinite(value)) return;
  if (!shared_.queue.push(Cmd{deck, static_cast<CommandCode>(code), arg, value, at})) {
    shared_.dropped.fetch_add(1, std::memory_order_relaxed);
  }
}

// The track is retained before it enters the slot, so the slot owns that reference. A track it
// displaces was never installed and is released here. The stamp is loadRequested + 1, and status()
// reports loadCurrent once the audio thread's loadShown reaches it.
void Engine::load(int deck, Track* track) {
  if (static_cast<unsigned>(deck) >= kDecks) return;
  PublishedDeck& p = shared_.decks[deck];
  if (track != nullptr) track->retain();
  Track* replaced = nullptr;
  {
    // Loads on one deck take their stamps in the order they fill its slot.
    std::lock_guard<std::mutex> lock(shared_.loads);
    replaced = p.incoming.put(track != nullptr ? track : IncomingSlot::kUnload, p.loadRequested.fetch_add(1) + 1);
  }
  if (replaced != nullptr && replaced != IncomingSlot::kUnload) replaced->release();
  // A dropped record is harmless: the audio thread installs waiting tracks anyway.
  shared_.queue.push(Cmd{deck, CommandCode::kLoad, 0, 0, 0});
  collect();
}

void Engine::setMix(int type, int index, float value) {
  const int id = controlIndex(type, index);
  if (id < 0) return;
  // controlValue can return nothing, and then the stored value is left as it was.
  if (auto stored = controlValue(type, value)) shared_.mirror[id].exchange(*stored, std::memory_order_relaxed);
}

float Engine::atomicControl(int id) const {
  return static_cast<unsigned>(id) < kControls ? shared_.mirror[id].load(std::memory_order_relaxed) : 0.0f;
}

// Bit d of each mask is deck d; for example, decks 0 and 2 running gives 0b101.
unsigned Engine::heardMoving(unsigned& loaded) const {
  unsigned moving = 0;
  loaded = 0;
  for (int d = 0; d < kDecks; ++d) {
    if (shared_.decks[d].running.load(std::memory_order_relaxed)) moving |= 1u << d;
    if (shared_.decks[d].loaded.load(std::memory_order_relaxed)) loaded |= 1u << d;
  }
  return moving;
}

bool Engine::tapeTaken(int control) const {
  if (static_cast<unsigned>(control) >= kControls) return false;
  return (shared_.tapeTaken[control / 32].load(std::memory_order_relaxed) >> (control % 32)) & 1;
}

// ended is swapped back to false as it is read, so each end shows in one status only. A negative
// loop value marks a manual loop of magnitude -loop. While the heard output is paused, speeds read
// 0 and running reads false.
solvane_deck_status Engine::status(int deck) {
  collect();
  solvane_deck_status s{};
  if (static_cast<unsigned>(deck) >= kDecks) return s;
  PublishedDeck& p = shared_.decks[deck];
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
  if (shared_.heard.paused()) {
    s.speed = 0;
    s.speedWithNudge = 0;
    s.running = false;
  }
  return s;
}

// Ids count up from 1, and a stop gets its id too, so tapeStatus can tell it was handed over last.
// Any script still waiting in newTape is deleted unheard.
int Engine::playTape(std::unique_ptr<TapeScript> script) {
  const bool stop = script == nullptr;
  if (stop) script = stopScript();
  script->tapeId = shared_.tapeCounter.fetch_add(1, std::memory_order_relaxed) + 1;
  const int id = script->tapeId;
  // A script still waiting was never taken over: nothing of it was heard.
  delete shared_.newTape.exchange(script.release(), std::memory_order_acq_rel);
  collect();
  return stop ? 0 : id;
}

// Id 0 always gives 0. An id equal to the heard tape's gives its published status. An id equal to
// the last one handed over gives kWaiting. Any other id gives 0.
int Engine::tapeStatus(unsigned id, int64_t& elapsed) const {
  int32_t heard = 0;
  int32_t status = 0;
  shared_.tape.read(heard, status, elapsed);
  if (id == 0) return 0;
  if (id == static_cast<uint32_t>(heard)) return status;
  // Handed over and not heard yet.
  if (id == static_cast<uint32_t>(shared_.tapeCounter.load(std::memory_order_relaxed))) return PublishedTape::kWaiting;
  return 0;
}

}  // namespace solvane
