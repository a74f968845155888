#pragma once

#include <cstdint>

namespace solvane {

constexpr int kDecks = 4;
constexpr int kStemSlots = 8;
constexpr int kControls = 139;

// One deck's ten input slots; slot 0 is not a control and stays 0.
struct DeckInputs {
  float unused = 0;
  float fader = 0.8f;  // gain is its square
  float high = 0;
  float mid = 0;
  float low = 0;
  float filter = 0;  // below 0 low-pass, above 0 high-pass
  float tempo = 0;   // rate = 1 + tempo
  float sync = 0;    // non-zero engages sync
  float cue = 0;     // 0.5 or more sends the channel to the cue bus
  float trim = 0;    // decibels
};

// The control values in force, as one copyable value. Field order is the control order.
struct Inputs {
  DeckInputs deck[kDecks];
  float crossfader = 0;
  float master = 1;  // gain is its square
  float key[kDecks] = {};
  int32_t stems[kDecks] = {255, 255, 255, 255};
  int32_t lentStems[kDecks] = {255, 255, 255, 255};
  float stemVolume[kDecks][kStemSlots] = {{1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
                                          {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}};
  float lentStemVolume[kDecks][kStemSlots] = {{1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
                                              {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}};
  float fxOn[kDecks] = {};
  float fxBeats[kDecks] = {1, 1, 1, 1};
  float fxAmount[kDecks] = {0.5f, 0.5f, 0.5f, 0.5f};
  float fxKind[kDecks] = {7, 7, 7, 7};  // 7 is the channel echo
  float side[kDecks] = {-1, 1, -1, 1};  // crossfader side: -1 left, 0 off, 1 right
  float beatFxBeats = 0.25f;
  float beatFxOn[kDecks] = {1, 1, 1, 1};
};

static_assert(sizeof(Inputs) == 143 * 4, "Inputs is 143 four-byte fields");

}  // namespace solvane
