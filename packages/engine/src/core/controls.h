#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/inputs.h"

namespace solvane {

// Control types as the application addresses them (types 10 and 21 do not exist).
enum ControlType : int {
  kCrossfader = 0, kFader = 1, kHigh = 2, kMid = 3, kLow = 4, kFilter = 5, kTempo = 6, kSync = 7,
  kCue = 8, kTrim = 9, kMaster = 11, kKey = 12, kStemsOn = 13, kLentStemsOn = 14, kStemVolume = 15,
  kLentStemVolume = 16, kFxOn = 17, kFxBeats = 18, kFxAmount = 19, kSide = 20, kBeatFxBeats = 22,
  kBeatFxOn = 23, kFxKind = 24,
};

// One control: the (type, index) the application addresses it by, the deck it belongs to (-1
// for the mixer-wide ones), and whether its field is an integer mask. The id is its place in
// kControlTable; the control log and tapes store ids, so the order is fixed.
struct ControlInfo {
  ControlType type;
  int index;
  int deck;
  bool mask;
};

namespace detail {
constexpr std::array<ControlInfo, kControls> controlTable() {
  std::array<ControlInfo, kControls> t{};
  int id = 0;
  auto add = [&](ControlType type, int index, int deck) {
    t[id++] = ControlInfo{type, index, deck, type == kStemsOn || type == kLentStemsOn};
  };
  // Ids in field order: the four deck blocks of nine, then the mixer's fields.
  for (int d = 0; d < kDecks; ++d) {
    for (ControlType type : {kFader, kHigh, kMid, kLow, kFilter, kTempo, kSync, kCue, kTrim}) add(type, d, d);
  }
  add(kCrossfader, 0, -1);
  add(kMaster, 0, -1);
  for (ControlType type : {kKey, kStemsOn, kLentStemsOn}) {
    for (int d = 0; d < kDecks; ++d) add(type, d, d);
  }
  for (ControlType type : {kStemVolume, kLentStemVolume}) {
    for (int i = 0; i < kDecks * kStemSlots; ++i) add(type, i, i / kStemSlots);
  }
  for (ControlType type : {kFxOn, kFxBeats, kFxAmount, kFxKind, kSide}) {
    for (int d = 0; d < kDecks; ++d) add(type, d, d);
  }
  add(kBeatFxBeats, 0, -1);
  for (int d = 0; d < kDecks; ++d) add(kBeatFxOn, d, d);
  return t;
}
}  // namespace detail

// Every control, by id.
inline constexpr std::array<ControlInfo, kControls> kControlTable = detail::controlTable();
static_assert(kControlTable[kControls - 1].type == kBeatFxOn && kControlTable[kControls - 1].index == kDecks - 1,
              "the table fills ids 0-138 exactly");
// Every field of Inputs is a control, except the deck blocks' unused slot 0.
static_assert(sizeof(Inputs) == (kControls + kDecks) * 4, "a control for every Inputs field");

// The (type, index) of a control id: type in the low 32 bits, index in the high 32 bits.
// Ids outside 0..138 give type -1, index 0.
long long controlId(int id);
// The id of (type, index), or -1 for an unknown type or an index out of range.
int controlIndex(int type, int index);
// The deck a control belongs to, or -1 for the mixer-wide ones.
int controlDeck(int id);
// The same control of another deck (the same stem slot for stem volumes); -1 for the
// mixer-wide controls and decks outside 0..3.
int controlOnDeck(int id, int deck);

// Read and write the field of an id without clamping; masks are integers (low 8 bits kept).
float controlGet(const Inputs& inputs, int id);
void controlSet(Inputs& inputs, int id, float value);

// The value a control of this type stores when the application sets it, or nothing when
// the table ignores that value.
std::optional<float> controlValue(int type, float value);

}  // namespace solvane
