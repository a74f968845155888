#pragma once

#include <cstdint>

// What the automix sees at each step: both decks and the mixer as the engine last reported
// them. Positions are milliseconds of track time. The same layout is the flat input record.

namespace solvane::automix {

struct Deck {
  int32_t track = 0;  // id of the loaded track, 0 = empty
  double bpm = 0;
  double firstBeat = 0;
  double duration = 0;
  double position = 0;
  bool playing = false;
  bool synced = false;
  bool tempoHold = false;  // the tempo control must not be glided
  float tempo = 0;         // tempo fader, -1..1 of tempoRange
  float fader = 0;
  float eqHigh = 0;
  float eqMid = 0;
  float eqLow = 0;
  float filter = 0;
  bool stemsReady = false;
  bool stemsPending = false;
  int32_t key = 0;  // 1..24, 0 = none
  int32_t keyShift = 0;
  float tempoRange = 0.08f;
  float stemVolume[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  float echoOn = 0;
  float echoBeats = 4;
  float echoWet = 0.5f;
  int32_t loop64 = 0;     // engaged loop in 1/64 beat, 0 = none
  double loopStart = -1;  // where the engaged loop begins, -1 when not given
};

struct Input {
  Deck decks[2];
  float crossfader = -1;  // -1 fully deck 0, +1 fully deck 1
  bool autoLoad = false;
  int32_t fxOn = 0;  // bit i: effect unit i is on
  bool fxByValue = false;
  int32_t fxType = 0;
  int32_t fxChannels = 0;
  int32_t fxRoutes[12] = {};
  bool fxAllowed = false;
  int32_t tapeState = 0;  // 2 and 3: a tape is running
  double tapeProgress = 0;
};

// Every field brought into its valid set; bad numbers never reach the state machine.
Input sanitized(const Input& raw);

// The beat of the deck's grid at a position (a deck without a grid counts 120 bpm), and back.
double beatAt(const Deck& deck, double ms);
double msAt(const Deck& deck, double beat);
inline double beatNow(const Deck& deck) { return beatAt(deck, deck.position); }

// Playing, fader up and the crossfader not fully on the other side.
bool audible(const Input& in, int deck);

// The input field a control id mirrors; NaN for ids without one (seek, loop pads, ...).
float controlValue(const Input& in, int id);
// Writes a value control's field (buttons and ids without a field are left alone).
void setControlValue(Input& in, int id, float value);

}  // namespace solvane::automix
