#pragma once

#include <cstdint>

namespace solvane::automix {

// A transition composed stem by stem: per stem of each deck, the bar (counted from the body's
// start) where it enters or leaves and how fast. Stems are 0 drums, 1 bass, 2 melody, 3 vocals.
struct Composition {
  static constexpr int kStems = 4;
  enum Flourish : uint8_t { kEcho = 1, kFilter = 2 };

  int8_t bars = 0;                // body length in bars; 0 for plans not composed
  int8_t inStart[kStems] = {};    // incoming stem starts to fade in
  int8_t inFade[kStems] = {};     // over this many bars, one of kFades; 0 is a cut
  int8_t inFull[kStems] = {};     // reaches full level here, holding at 0.71 after its fade
  int8_t outDuck[kStems] = {};    // outgoing stem dips to at most 0.71 here
  int8_t outStart[kStems] = {};   // outgoing stem starts to fade out
  int8_t outFade[kStems] = {};    // over this many bars, one of kFades; 0 is a cut
  uint8_t flourish = 0;           // kEcho, kFilter

  bool operator==(const Composition&) const = default;
};

// The fade lengths a composition may use, in bars.
inline constexpr int8_t kFades[4] = {0, 1, 2, 4};

// Brings a composition into shape: fades onto kFades (ties to the shorter), starts and full
// points inside the body and in order, flourish bits known, and no echo when every outgoing
// stem leaves at bar 0 (nothing would be left to echo).
void normalize(Composition& c);

}  // namespace solvane::automix
