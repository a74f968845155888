#pragma once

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

// The (type, index) of a control id: type in the low 32 bits, index in the high 32 bits.
// Ids outside 0..138 give type -1, index 0.
long long controlId(int id);
// The id of (type, index), or -1 for an unknown type or an index out of range.
int controlIndex(int type, int index);
// The deck a control belongs to, or -1 for the mixer-wide ones.
int controlDeck(int id);

// Read and write the field of an id without clamping; masks are integers (low 8 bits kept).
float controlGet(const Inputs& inputs, int id);
void controlSet(Inputs& inputs, int id, float value);

// The value a control of this type stores when the application sets it, or nothing when
// the table ignores that value.
std::optional<float> controlValue(int type, float value);

}  // namespace solvane
