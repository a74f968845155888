/*
 * Brings raw engine input into valid ranges, converts between track milliseconds and beats on a
 * deck's grid, and maps control ids onto the input fields they mirror. sanitized swaps non-finite
 * or out-of-range values for defaults. controlValue and setControlValue both find a deck's float
 * controls through deckField, so reading and writing one id reach the same field.
 */
#include "automix/input.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "automix/control_ids.h"

namespace solvane::automix {

namespace {

template <class T>
T finiteOr(T value, T fallback) {
  return std::isfinite(value) ? value : fallback;
}

template <class T>
T positiveOr(T value, T fallback) {
  // NaN and infinities fail isfinite, so they take the fallback just like zero and negative values
  // do.
  return std::isfinite(value) && value > 0 ? value : fallback;
}

Deck sanitizedDeck(Deck d) {
  d.bpm = positiveOr(d.bpm, 0.0);
  d.firstBeat = finiteOr(d.firstBeat, 0.0);
  d.duration = positiveOr(d.duration, 0.0);
  d.position = finiteOr(d.position, 0.0);
  for (float* f : {&d.tempo, &d.fader, &d.eqHigh, &d.eqMid, &d.eqLow, &d.filter, &d.echoOn, &d.echoBeats, &d.echoWet}) {
    *f = finiteOr(*f, 0.0f);
  }
  // Ready stems clear the pending flag, so the two are never both set after sanitizing.
  if (d.stemsReady) d.stemsPending = false;
  if (d.key < 1 || d.key > 24) d.key = 0;
  d.keyShift = std::clamp(d.keyShift, -12, 12);
  d.tempoRange = positiveOr(d.tempoRange, 0.08f);
  for (float& v : d.stemVolume) v = finiteOr(v, 1.0f);
  d.loop64 = std::max(d.loop64, 0);
  // A loop start of 0 or below becomes -1, the value for a start that is not given.
  d.loopStart = positiveOr(d.loopStart, -1.0);
  return d;
}

float bit(int32_t mask, int i) { return (mask >> i) & 1 ? 1.0f : 0.0f; }

void setBit(int32_t& mask, int i, bool on) { mask = on ? mask | (1 << i) : mask & ~(1 << i); }

// The float field of a value control of a deck (D is Deck or const Deck), or null.
template <class D>
auto deckField(D& d, int deck, int id) -> decltype(&d.fader) {
  if (id == stripId(deck, Strip::kFader)) return &d.fader;
  if (id == stripId(deck, Strip::kEqHigh)) return &d.eqHigh;
  if (id == stripId(deck, Strip::kEqMid)) return &d.eqMid;
  if (id == stripId(deck, Strip::kEqLow)) return &d.eqLow;
  if (id == stripId(deck, Strip::kFilter)) return &d.filter;
  if (id == echoId(deck, Echo::kOn)) return &d.echoOn;
  if (id == echoId(deck, Echo::kBeats)) return &d.echoBeats;
  if (id == echoId(deck, Echo::kWet)) return &d.echoWet;
  // The offset from the deck's first stem-volume id is the stem index.
  if (inStemBlock(id, deck)) return &d.stemVolume[id - stemVolumeId(deck, 0)];
  if (id == buttonId(deck, Button::kTempo)) return &d.tempo;
  return nullptr;
}

}  // namespace

Input sanitized(const Input& raw) {
  Input in = raw;
  for (Deck& d : in.decks) d = sanitizedDeck(d);
  in.crossfader = finiteOr(in.crossfader, -1.0f);
  // fxOn keeps twelve unit bits. Channel and route masks keep four bits, one for each routing
  // channel that writeRouting writes.
  in.fxOn &= 0xFFF;
  in.fxType = std::clamp(in.fxType, 0, 7);
  in.fxChannels &= 0xF;
  for (int32_t& r : in.fxRoutes) r &= 0xF;
  if (in.tapeState < 0 || in.tapeState > 3) in.tapeState = 0;
  // NaN is tested apart because std::clamp returns a NaN argument unchanged.
  in.tapeProgress = std::isnan(in.tapeProgress) ? 0 : std::clamp(in.tapeProgress, 0.0, 1.0);
  return in;
}

double beatAt(const Deck& deck, double ms) {
  // A deck without a grid counts 500 ms a beat. At 128 bpm a beat is 468.75 ms, so with firstBeat
  // 625, position 10000 is beat 20.
  return deck.bpm > 0 ? (ms - deck.firstBeat) / (60000 / deck.bpm) : ms / 500;
}

double msAt(const Deck& deck, double beat) {
  return deck.bpm > 0 ? 60000 / deck.bpm * beat + deck.firstBeat : beat * 500;
}

bool audible(const Input& in, int deck) {
  const Deck& d = in.decks[deck];
  // Deck 0 is cut only with the crossfader at exactly 1, and deck 1 only at exactly -1.
  const bool crossfaderOpen = deck == 0 ? in.crossfader < 1 : in.crossfader > -1;
  return d.playing && d.fader > 0 && crossfaderOpen;
}

float controlValue(const Input& in, int id) {
  if (id == kCrossfaderId) return in.crossfader;
  // Only decks 0 and 1 are searched, and the first id that matches wins.
  for (int deck = 0; deck < 2; ++deck) {
    const Deck& d = in.decks[deck];
    if (const float* f = deckField(d, deck, id)) return *f;
    if (id == buttonId(deck, Button::kPlay)) return d.playing ? 1.0f : 0.0f;
    if (id == buttonId(deck, Button::kSync)) return d.synced ? 1.0f : 0.0f;
    if (id == buttonId(deck, Button::kKeyShift)) return static_cast<float>(d.keyShift);
  }
  if (id >= kFxUnitId && id < kFxUnitId + kFxUnits) return bit(in.fxOn, id - kFxUnitId);
  if (id == kFxTypeId) return static_cast<float>(in.fxType);
  if (id >= kFxChannelId && id < kFxChannelId + 4) return bit(in.fxChannels, id - kFxChannelId);
  // NaN marks an id with no mirrored field, and callers can test for it with isnan.
  return std::numeric_limits<float>::quiet_NaN();
}

void setControlValue(Input& in, int id, float value) {
  if (id == kCrossfaderId) {
    in.crossfader = value;
    return;
  }
  for (int deck = 0; deck < 2; ++deck) {
    Deck& d = in.decks[deck];
    if (float* f = deckField(d, deck, id)) {
      *f = value;
      return;
    }
    if (id == buttonId(deck, Button::kKeyShift)) {
      // The shift is rounded and held to -12..12, the same range sanitized keeps.
      d.keyShift = static_cast<int32_t>(std::lround(std::clamp(value, -12.0f, 12.0f)));
      return;
    }
  }
  // Unit bits are written only when units switch by value. Press-switched units leave fxOn
  // untouched.
  if (id >= kFxUnitId && id < kFxUnitId + kFxUnits && in.fxByValue) setBit(in.fxOn, id - kFxUnitId, value >= 0.5f);
  if (id == kFxTypeId) in.fxType = static_cast<int32_t>(std::lround(std::clamp(value, 0.0f, 7.0f)));
  if (id >= kFxChannelId && id < kFxChannelId + 4) setBit(in.fxChannels, id - kFxChannelId, value >= 0.5f);
}

}  // namespace solvane::automix
