// Triggering the effect units: beat presses (command 14), channel effects, and the start of a
// unit with its length, phase and clock deck.
#include <algorithm>
#include <bit>
#include <cmath>

#include "core/controls.h"
#include "core/engine.h"
#include "core/track.h"

namespace solvane {

namespace {
bool validKind(int kind) { return static_cast<unsigned>(kind) < kFxUnits; }
}  // namespace

uint8_t Engine::beatFxMask(bool fromMirror) const {
  uint8_t mask = 0;
  for (int d = 0; d < kDecks; ++d) {
    const float on = fromMirror ? mirror_[controlIndex(kBeatFxOn, d)].load(std::memory_order_relaxed)
                                : state_.inputs.beatFxOn[d];
    if (on >= 0.5f) mask = static_cast<uint8_t>(mask | (1u << d));
  }
  return mask;
}

// Ends at the next whole beat since the start (a press let go just after one ends at it).
void Engine::releaseUnit(FxUnit& u) const {
  u.releasing = true;
  u.stopTime = std::max(1.0, std::ceil(u.elapsed - 0.05));
}

void Engine::channelFxPress(int deck, int kind, bool on) {
  if (static_cast<unsigned>(deck) >= kDecks || !validKind(kind)) return;
  FxUnit& u = state_.units[kind];
  const auto bit = static_cast<uint8_t>(1u << deck);
  if (on) {
    const bool first = u.pressing == 0 && !u.beatPressHeld;
    u.pressing |= bit;
    if (u.starting) {
      if (u.channelsFixed) {
        u.channels |= bit;
      } else {
        // A beat press is starting it: its switched channels, and the pressing deck as always.
        u.heldChannels = beatFxMask(false);
        u.channels |= u.heldChannels | bit;
        u.channelsFixed = true;
      }
      u.stopRequested = false;
      if (first) {
        u.pressingDeck = static_cast<uint8_t>(deck);
        u.ownBeats = state_.inputs.fxBeats[deck];
      }
    } else if (u.active) {
      u.channels |= bit;
      u.releasing = u.stopRequested = false;
      if (first) u.pressingDeck = static_cast<uint8_t>(deck);
    } else {
      u.channels = bit;
      u.heldChannels = 0;
      u.channelsFixed = true;
      u.starting = true;
      u.stopRequested = false;
      u.pressingDeck = static_cast<uint8_t>(deck);
      u.ownBeats = state_.inputs.fxBeats[deck];
    }
    return;
  }
  if ((u.pressing & bit) == 0) return;
  u.pressing = static_cast<uint8_t>(u.pressing & ~bit);
  // The deck leaves the unit unless a beat press holds it there, and never as its last channel.
  const bool stays = u.beatPressHeld && (u.heldChannels & bit) != 0;
  if ((u.pressing != 0 || u.beatPressHeld) && !stays && (u.channels & ~bit) != 0) {
    u.channels = static_cast<uint8_t>(u.channels & ~bit);
  }
  if (u.pressing == 0 && !u.beatPressHeld) {
    if (u.starting) {
      u.stopRequested = true;
    } else if (u.active && !u.releasing) {
      releaseUnit(u);
    }
  }
}

void Engine::beatFxPress(int kind, bool pressed) {
  if (!validKind(kind)) return;
  FxUnit& u = state_.units[kind];
  if (pressed) {
    u.beatPressHeld = true;
    u.pressingDeck = kNoDeck;
    if (u.active) {
      // The JVM's latest switches: commands are taken before the controls.
      const uint8_t mask = beatFxMask(true);
      if (mask == u.channels || !u.releasing) {
        u.heldChannels |= static_cast<uint8_t>(mask & u.channels);
        u.releasing = u.starting = false;
      } else {
        u.stopTime = u.elapsed;  // fade out now and start again on the new channels
        u.starting = true;
      }
    } else {
      u.ownBeats = 0;
      u.starting = true;
      u.stopRequested = false;
    }
    return;
  }
  u.beatPressHeld = false;
  if (u.pressing != 0) {
    const auto kept = static_cast<uint8_t>(u.channels & u.pressing);
    if (kept != 0) u.channels = kept;
    u.heldChannels = 0;
    // The decks still pressing hold it now, at their depth.
    u.pressingDeck = static_cast<uint8_t>(std::countr_zero(u.pressing));
  } else if (u.starting) {
    u.stopRequested = true;
  } else if (u.active && !u.releasing) {
    releaseUnit(u);
  }
}

void Engine::followChannelFx() {
  for (int d = 0; d < kDecks; ++d) {
    const float kindValue = state_.inputs.fxKind[d];
    const int k = kindValue >= 0 && kindValue < kFxUnits ? static_cast<int>(kindValue) : -1;
    const bool on = state_.inputs.fxOn[d] >= 0.5f && k >= 0 && k != kFxEcho;
    uint8_t& held = state_.heldUnit[d];
    if (on && k != held) {
      if (held != kNoDeck) channelFxPress(d, held, false);
      channelFxPress(d, k, true);
      held = static_cast<uint8_t>(k);
    } else if (on && (state_.units[k].pressing & (1u << d)) == 0) {
      channelFxPress(d, k, true);
    } else if (!on && held != kNoDeck) {
      channelFxPress(d, held, false);
      held = kNoDeck;
    }
  }
}

double Engine::fxBeat(int kind) const {
  const int clock = state_.units[kind].clockDeck;
  return clock >= 0 ? echoBeat(clock) : 0.5 * rate_;
}

void Engine::startBeatFx(int kind, int frame) {
  FxUnit& u = state_.units[kind];
  if (!u.channelsFixed) u.channels = u.heldChannels = beatFxMask(false);
  u.channels &= 0xf;
  u.heldChannels &= 0xf;

  u.clockDeck = -1;
  for (int d = 0; d < kDecks && u.clockDeck < 0; ++d) {
    if ((u.channels >> d & 1) && hasGrid(d) && state_.voices[d].moving()) u.clockDeck = d;
  }
  for (int d = 0; d < kDecks && u.clockDeck < 0; ++d) {
    if ((u.channels >> d & 1) && hasGrid(d)) u.clockDeck = d;
  }
  const double beat = fxBeat(kind);

  double length = u.ownBeats > 0 ? u.ownBeats : state_.inputs.beatFxBeats;
  const double span = kind == 3 ? 2.2 : kind == kFxStop ? 2 : 1;
  while (span * length * beat > 8.0 * rate_ && length > 1.0 / 64) length /= 2;

  double offset = 0;
  if (u.clockDeck >= 0) {
    offset = std::fmod(beats(u.clockDeck, buffers_->decks[u.clockDeck].positions[frame]), length);
    if (offset < 0) offset += length;
  }
  u.firstBoundary = (length - offset) * beat;

  u.releasing = u.stopRequested;  // released before it started: plays one beat
  u.active = true;
  u.starting = u.stopRequested = u.channelsFixed = false;
  u.wet = 0;
  u.elapsed = 0;
  u.stopTime = 1;
  u.elapsedFrames = 0;
  u.period = length;
  u.offset = offset;
  u.periodFrames = std::max(1.0, (kind == kFxStop ? 4 : 1) * length * beat);

  for (FxBus* bus : {&state_.fxMain, &state_.fxCue}) {
    if (kind == 5) {
      for (auto& f : bus->mod) f[0] = f[1] = 0;
      bus->modWrite = 0;
    } else if (kind == 6) {
      for (auto& ch : bus->allpass) std::fill(std::begin(ch), std::end(ch), 0.0f);
      bus->phaserFeedback[0] = bus->phaserFeedback[1] = 0;
    } else if (const int r = delayRecordOf(kind); r >= 0) {
      DelayRecord& rec = bus->delays[r];
      if (static_cast<double>(rec.idle) > 40 * std::max(1.0, rec.delay)) {
        rec.start = bus->frame;  // forget the line
        rec.idle = kLongIdle;
      }
      // Within 8 s, as every capture read: a longer delay would read the 12 s line where it wrapped.
      rec.delay = std::clamp(beat * length, 1.0, 8.0 * rate_);
      rec.feedback = kind == kFxSingle ? 0.0f : 0.6f;
      rec.gain = kind == kFxEcho ? 0.8f : 0.9f;
    } else if (kind == kFxReverb) {
      ReverbState& rv = bus->reverb;
      rv.decay = std::min(6.0 * rate_, std::max(0.5 * rate_, 8 * length * beat));
      for (int k = 0; k < 8; ++k) rv.gains[k] = static_cast<float>(std::pow(10.0, -3.0 * reverbDelays_[k] / rv.decay));
    }
  }
}

}  // namespace solvane
