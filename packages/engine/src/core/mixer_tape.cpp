// Tape replay on the audio thread: taking a script over, waiting for the anchor, restoring the
// replayed decks from the tape's start, and running its operations at their frames. Replay
// state lives in the State, so a rewind runs the same operations again.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/controls.h"
#include "core/deck_commands.h"
#include "core/fx_press.h"
#include "core/hand.h"
#include "core/mixer.h"
#include "tape/tape_script.h"

namespace solvane {

namespace {

constexpr int64_t kNothingDue = std::numeric_limits<int64_t>::max();
// How far the anchor deck may move in one span and still start the replay, in track frames.
constexpr double kAnchorReach = 24000;

bool isClock(LogType type) { return type == LogType::kClock || type == LogType::kReplayClock; }

}  // namespace

bool Mixer::tapeWaiting() const {
  return shared_.newTape.load(std::memory_order_relaxed) != nullptr &&
         shared_.oldTape.load(std::memory_order_relaxed) == nullptr;
}

void Mixer::takeTape() {
  // The replaced script must be freed before the next can replace the current one.
  if (shared_.oldTape.load(std::memory_order_acquire) != nullptr) return;
  TapeScript* next = shared_.newTape.exchange(nullptr, std::memory_order_acq_rel);
  if (next == nullptr) return;
  shared_.oldTape.store(tape_, std::memory_order_release);
  tape_ = next;
  state_.tapeId = next->stops() ? 0 : next->tapeId;
  state_.tapeStart = next->stops() ? state_.clock : -1;
  state_.opIndex = 0;
  state_.anchorSeen = -1;
  state_.blockedDecks = 0;
  for (uint32_t& w : state_.changedControls) w = 0;
  for (auto& w : shared_.tapeTaken) w.store(0, std::memory_order_relaxed);
}

int64_t Mixer::runTape() {
  if (state_.tapeId == 0 || tape_ == nullptr || tape_->tapeId != state_.tapeId) return kNothingDue;
  const TapeScript& script = *tape_;
  bool started = false;
  if (state_.tapeStart < 0) {
    if (static_cast<unsigned>(script.anchorDeck) >= kDecks) return kNothingDue;
    const Voice& anchor = state_.voices[script.anchorDeck];
    const double previous = state_.anchorSeen;
    if (anchor.track == nullptr) {
      state_.anchorSeen = -1;
      return kNothingDue;
    }
    const double now = anchor.position;
    state_.anchorSeen = now;
    // Only a forward pass over the anchor starts it: not a jump over it, a backwards move or
    // a deck already past it.
    if (previous < 0 || !(previous < script.anchorPos && script.anchorPos <= now) || now - previous > kAnchorReach) {
      return kNothingDue;
    }
    state_.tapeStart = state_.clock - startTape(script);
    started = true;
  }
  relogReplay(script.live);

  const int64_t elapsed = state_.clock - state_.tapeStart;
  const auto count = static_cast<int32_t>(script.ops.size());
  while (state_.opIndex < count && elapsed >= script.ops[static_cast<size_t>(state_.opIndex)].frame) {
    const Logged& op = script.ops[static_cast<size_t>(state_.opIndex++)];
    runTapeOp(script, op);
    // Operations at one frame are one batch, settled once.
    const Logged* following = state_.opIndex < count ? &script.ops[static_cast<size_t>(state_.opIndex)] : nullptr;
    if (following == nullptr || isClock(following->type) || following->frame != op.frame) {
      settle();
      replayBatchDone();
    }
  }
  // A recording made now can start where the replay did.
  if (started && logRanOps_) keyframe(true);
  relogReplay(false);
  return state_.opIndex < count ? script.ops[static_cast<size_t>(state_.opIndex)].frame - elapsed : kNothingDue;
}

int64_t Mixer::startTape(const TapeScript& script) {
  if (script.start == nullptr) return 0;
  const State& start = *script.start;
  int64_t offset = 0;
  if (static_cast<unsigned>(script.anchorDeck) < kDecks) {
    const Voice& anchor = state_.voices[script.anchorDeck];
    if (anchor.track != nullptr && std::fabs(anchor.speed) > 1e-9) {
      const double since = std::floor((anchor.position - script.anchorPos) / std::fabs(anchor.speed));
      offset = static_cast<int64_t>(std::clamp(since, 0.0, kAnchorReach));
    }
  }
  for (int i = 0; i < kDecks; ++i) {
    const int e = script.deckMap[i];
    if (static_cast<unsigned>(e) >= kDecks) continue;
    const Voice& s = start.voices[i];
    Voice& v = state_.voices[e];
    if (v.track != nullptr) {
      // A deck the user already plays keeps its own motion and strip.
      if (!v.moving()) {
        v.speed = s.speed;
        v.coasting = s.coasting;
        std::copy(std::begin(s.lastOut), std::end(s.lastOut), v.lastOut);
        v.bend = s.bend;
        v.bendShown = s.bendShown;
        v.syncOn = s.syncOn;
        v.syncOrder = s.syncOrder;
        std::copy(std::begin(s.stemGains), std::end(s.stemGains), v.stemGains);
        v.strip = s.strip;
      }
      if (e != script.anchorDeck) v.position = s.position + (s.moving() ? static_cast<double>(offset) * s.speed : 0);
      v.playing = s.playing;
      v.cueHeld = v.hotCueHeld = false;
      v.cuePoint = s.cuePoint;
      v.loopBeats = s.loopBeats;
      v.loopStart = s.loopStart;
      v.loopEnd = s.loopEnd;
      v.loopManual = s.loopManual;
      v.loopIn = s.loopIn;
      v.savedBeats = s.savedBeats;
      v.savedStart = s.savedStart;
      v.savedEnd = s.savedEnd;
      v.savedManual = s.savedManual;
      v.nudge = 0;
      if (e != script.anchorDeck) handReset(v, v.position, state_.press);
    }
    // The deck's controls, even without a track; the crossfader sides stay the user's.
    for (int id = 0; id < kControls; ++id) {
      if (controlDeck(id) != i || kControlTable[static_cast<size_t>(id)].type == kSide) continue;
      controlSet(state_.inputs, controlOnDeck(id, e), controlGet(start.inputs, id));
    }
  }
  state_.inputs.crossfader = script.mirror ? -start.inputs.crossfader : start.inputs.crossfader;
  state_.inputs.beatFxBeats = start.inputs.beatFxBeats;
  settle();
  return offset;
}

void Mixer::runTapeOp(const TapeScript& script, const Logged& op) {
  switch (op.type) {
    case LogType::kClock:
    case LogType::kReplayClock: state_.replayClockBase = op.arg; break;
    case LogType::kLatency: break;
    case LogType::kCommand: {
      if (static_cast<unsigned>(op.target) >= kDecks) return;
      const int e = script.deckMap[op.target];
      if (e < 0) return;
      int64_t at = op.arg;
      // The recorded press time, moved into the present; a time that cannot be moved is dropped.
      int64_t shift = 0;
      if (at > 0 && (__builtin_sub_overflow(std::llround(state_.press.base() + PressClock::kLead),
                                            state_.replayClockBase, &shift) ||
                     __builtin_add_overflow(at, shift, &at))) {
        at = 0;
      }
      const auto code = static_cast<CommandCode>(op.code);
      if (code == CommandCode::kBeatFx) {
        float switched[kDecks];
        for (int d = 0; d < kDecks; ++d) switched[d] = controlGet(state_.inputs, controlIndex(kBeatFxOn, d));
        beatFxPress(state_.fx, op.param, op.value != 0, switchedChannels(switched));
      } else if ((state_.blockedDecks >> e) & 1) {
        return;
      } else {
        DeckCommands(state_, state_.press, rate_, shared_.retired).apply(Cmd{e, code, op.param, op.value, at});
      }
      logRan({0, LogType::kCommand, e, op.code, op.param, op.value, at});
      break;
    }
    case LogType::kLoad: {
      if (static_cast<unsigned>(op.target) >= kDecks) return;
      const int e = script.deckMap[op.target];
      // The user's track stays; the deck is the user's again.
      if (e >= 0) state_.blockedDecks = static_cast<uint8_t>(state_.blockedDecks | 1u << e);
      break;
    }
    case LogType::kControl: {
      if (static_cast<unsigned>(op.target) >= kControls) return;
      const ControlType type = kControlTable[static_cast<size_t>(op.target)].type;
      if (type == kSide || type == kMaster) return;
      int id = op.target;
      float value = op.value;
      const int deck = controlDeck(id);
      if (deck < 0) {
        if (type == kCrossfader && script.mirror) value = -value;
      } else {
        const int e = script.deckMap[deck];
        if (e < 0 || ((state_.blockedDecks >> e) & 1)) return;
        id = controlOnDeck(id, e);
      }
      if ((state_.changedControls[id / 32] >> (id % 32)) & 1) return;
      controlSet(state_.inputs, id, value);
      logRan({0, LogType::kControl, id, 0, 0, value, 0});
      break;
    }
  }
}

void Mixer::publishTape(const State& heard) {
  if (heard.tapeId == 0 || tape_ == nullptr || heard.tapeId != tape_->tapeId) {
    shared_.tape.publish(0, 0, 0);
    return;
  }
  const bool waiting = heard.tapeStart < 0;
  const int64_t elapsed = waiting ? 0 : heard.clock - heard.tapeStart;
  const int32_t status = waiting ? PublishedTape::kWaiting
                         : elapsed < tape_->length ? PublishedTape::kPlaying
                                                   : PublishedTape::kPast;
  shared_.tape.publish(heard.tapeId, status, elapsed);
}

}  // namespace solvane
