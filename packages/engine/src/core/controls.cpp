/*
 * Translates control ids to and from the (type, index) pairs the application uses, and reads,
 * writes and clamps the Inputs field each id stands for. Every lookup goes through kControlTable:
 * controlIndex searches it linearly, controlOnDeck resolves a control's type on another deck back
 * through that search, and controlGet and controlSet use the entry's mask flag to pick an integer
 * mask field or a float field. controlValue stands apart and only limits a value by its type.
 */
#include "core/controls.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace solvane {

namespace {

// The type passes through uint32_t so -1 fills only the low half: pack(-1, 0) is 4294967295.
long long pack(int type, int index) {
  return static_cast<long long>(static_cast<uint32_t>(type)) | (static_cast<long long>(index) << 32);
}

// The float field of a control that is not a mask.
template <class In>
auto& floatField(In& in, const ControlInfo& c) {
  // Stem volumes split the index into deck i / kStemSlots and slot i % kStemSlots; the default
  // serves kBeatFxOn, so callers send mask types to maskField instead.
  const int i = c.index;
  switch (c.type) {
    case kFader: return in.deck[i].fader;
    case kHigh: return in.deck[i].high;
    case kMid: return in.deck[i].mid;
    case kLow: return in.deck[i].low;
    case kFilter: return in.deck[i].filter;
    case kTempo: return in.deck[i].tempo;
    case kSync: return in.deck[i].sync;
    case kCue: return in.deck[i].cue;
    case kTrim: return in.deck[i].trim;
    case kCrossfader: return in.crossfader;
    case kMaster: return in.master;
    case kKey: return in.key[i];
    case kStemVolume: return in.stemVolume[i / kStemSlots][i % kStemSlots];
    case kLentStemVolume: return in.lentStemVolume[i / kStemSlots][i % kStemSlots];
    case kFxOn: return in.fxOn[i];
    case kFxBeats: return in.fxBeats[i];
    case kFxAmount: return in.fxAmount[i];
    case kFxKind: return in.fxKind[i];
    case kSide: return in.side[i];
    case kBeatFxBeats: return in.beatFxBeats;
    default: return in.beatFxOn[i];
  }
}

template <class In>
auto& maskField(In& in, const ControlInfo& c) {
  // Any mask type other than kStemsOn reads lentStems.
  return c.type == kStemsOn ? in.stems[c.index] : in.lentStems[c.index];
}

}  // namespace

long long controlId(int id) {
  if (static_cast<unsigned>(id) >= kControls) return pack(-1, 0);
  const ControlInfo& c = kControlTable[static_cast<size_t>(id)];
  return pack(c.type, c.index);
}

int controlIndex(int type, int index) {
  // The index is not looked at for the mixer-wide types with one control.
  if (type == kCrossfader || type == kMaster || type == kBeatFxBeats) index = 0;
  // An index outside its type's range matches no entry and gives -1.
  for (int id = 0; id < kControls; ++id) {
    const ControlInfo& c = kControlTable[static_cast<size_t>(id)];
    if (c.type == type && c.index == index) return id;
  }
  return -1;
}

int controlDeck(int id) {
  return static_cast<unsigned>(id) < kControls ? kControlTable[static_cast<size_t>(id)].deck : -1;
}

int controlOnDeck(int id, int deck) {
  if (controlDeck(id) < 0 || static_cast<unsigned>(deck) >= kDecks) return -1;
  const ControlInfo& c = kControlTable[static_cast<size_t>(id)];
  const bool perStem = c.type == kStemVolume || c.type == kLentStemVolume;
  // Per-stem controls keep their slot: the index becomes deck * kStemSlots plus the old slot.
  return controlIndex(c.type, perStem ? deck * kStemSlots + c.index % kStemSlots : deck);
}

float controlGet(const Inputs& inputs, int id) {
  if (static_cast<unsigned>(id) >= kControls) return 0;
  const ControlInfo& c = kControlTable[static_cast<size_t>(id)];
  return c.mask ? static_cast<float>(maskField(inputs, c)) : floatField(inputs, c);
}

void controlSet(Inputs& inputs, int id, float value) {
  if (static_cast<unsigned>(id) >= kControls) return;
  const ControlInfo& c = kControlTable[static_cast<size_t>(id)];
  if (c.mask) {
    // Out-of-range values would be undefined to convert; they keep no bits of their own.
    maskField(inputs, c) = std::isfinite(value) && std::fabs(value) < 2147483648.0f ? static_cast<int32_t>(value) & 0xFF
                                                                                    : 0;
    return;
  }
  floatField(inputs, c) = value;
}

std::optional<float> controlValue(int type, float v) {
  if (!std::isfinite(v)) return std::nullopt;
  switch (type) {
    case kCrossfader: case kHigh: case kMid: case kLow: case kFilter: case kTempo: case kSync: case kCue:
      return std::clamp(v, -1.0f, 1.0f);
    case kFader: case kMaster: case kStemVolume: case kLentStemVolume: case kFxAmount:
      return std::clamp(v, 0.0f, 1.0f);
    case kTrim:
      return std::clamp(v, -24.0f, 12.0f);
    case kKey:
      // Whole semitones within plus or minus 12: 3.6 gives 4, -15 gives -12.
      return v < -12 ? -12.0f : v > 12 ? 12.0f : std::round(v);
    case kStemsOn: case kLentStemsOn:
      if (v < 0) return std::nullopt;
      // Negative masks are ignored; 300.7 stores 255.
      return std::min(std::trunc(v), 255.0f);
    case kFxOn: case kBeatFxOn:
      return v >= 0.5f ? 1.0f : 0.0f;
    case kFxBeats: case kBeatFxBeats:
      // Zero and negative lengths are ignored; 0.001 stores 1/64.
      if (!(v > 0)) return std::nullopt;
      return std::clamp(v, 1.0f / 64, 8.0f);
    case kFxKind:
      if (v < 0 || v >= 12) return std::nullopt;
      return std::trunc(v);
    case kSide:
      return v <= -0.5f ? -1.0f : v >= 0.5f ? 1.0f : 0.0f;
    // Unknown types, 10 and 21 among them, are ignored.
    default:
      return std::nullopt;
  }
}

}  // namespace solvane
