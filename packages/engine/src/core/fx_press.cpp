// Triggering the effect units: beat presses (command 14) and channel effects.
#include "core/fx_press.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace solvane {

namespace {
// Ends at the next whole beat since the start (a press let go just after one ends at it).
void releaseUnit(FxUnit& u) {
  u.releasing = true;
  u.stopTime = std::max(1.0, std::ceil(u.elapsed - 0.05));
}
}  // namespace

uint8_t switchedChannels(const float (&beatFxOn)[kDecks]) {
  uint8_t mask = 0;
  for (int d = 0; d < kDecks; ++d) {
    if (beatFxOn[d] >= 0.5f) mask = static_cast<uint8_t>(mask | (1u << d));
  }
  return mask;
}

void channelFxPress(BeatFxState& fx, int deck, int kind, bool on, const Inputs& inputs) {
  if (static_cast<unsigned>(deck) >= kDecks || !validFxKind(kind)) return;
  FxUnit& u = fx.units[kind];
  const auto bit = static_cast<uint8_t>(1u << deck);
  if (on) {
    const bool first = u.pressing == 0 && !u.beatPressHeld;
    u.pressing |= bit;
    if (u.starting) {
      if (u.channelsFixed) {
        u.channels |= bit;
      } else {
        // A beat press is starting it: its switched channels, and the pressing deck as always.
        u.heldChannels = switchedChannels(inputs.beatFxOn);
        u.channels |= u.heldChannels | bit;
        u.channelsFixed = true;
      }
      u.stopRequested = false;
      if (first) {
        u.pressingDeck = static_cast<uint8_t>(deck);
        u.ownBeats = inputs.fxBeats[deck];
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
      u.ownBeats = inputs.fxBeats[deck];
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

void beatFxPress(BeatFxState& fx, int kind, bool pressed, uint8_t switched) {
  if (!validFxKind(kind)) return;
  FxUnit& u = fx.units[kind];
  if (pressed) {
    u.beatPressHeld = true;
    u.pressingDeck = kNoDeck;
    if (u.active) {
      const uint8_t mask = switched;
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

void followChannelFx(BeatFxState& fx, const Inputs& inputs) {
  for (int d = 0; d < kDecks; ++d) {
    const float kindValue = inputs.fxKind[d];
    const int k = kindValue >= 0 && kindValue < kFxUnits ? static_cast<int>(kindValue) : -1;
    // Kind 7 as a channel effect is the deck's own echo, not the unit.
    const bool on = inputs.fxOn[d] >= 0.5f && k >= 0 && k != static_cast<int>(FxKind::kEcho);
    uint8_t& held = fx.heldUnit[d];
    if (on && k != held) {
      if (held != kNoDeck) channelFxPress(fx, d, held, false, inputs);
      channelFxPress(fx, d, k, true, inputs);
      held = static_cast<uint8_t>(k);
    } else if (on && (fx.units[k].pressing & (1u << d)) == 0) {
      channelFxPress(fx, d, k, true, inputs);
    } else if (!on && held != kNoDeck) {
      channelFxPress(fx, d, held, false, inputs);
      held = kNoDeck;
    }
  }
}

}  // namespace solvane
