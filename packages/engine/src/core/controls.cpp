#include "core/controls.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace solvane {

namespace {

// Per-deck groups of four after the deck blocks, by first id.
struct Group {
  int firstId;
  int type;
};
constexpr Group kDeckGroups[] = {{38, kKey},   {42, kStemsOn},  {46, kLentStemsOn}, {114, kFxOn},
                                 {118, kFxBeats}, {122, kFxAmount}, {126, kFxKind},    {130, kSide},
                                 {135, kBeatFxOn}};

long long pack(int type, int index) {
  return static_cast<long long>(static_cast<uint32_t>(type)) | (static_cast<long long>(index) << 32);
}

// Inputs is a run of 4-byte words: deck d's slot s is word 10d + s, and from id 36 on each id's
// word lies four further on (the four unused slot-0 words sit in the deck blocks).
int wordOf(int id) { return id < 36 ? 10 * (id / 9) + id % 9 + 1 : id + 4; }

bool isMask(int id) { return id >= 42 && id < 50; }

}  // namespace

long long controlId(int id) {
  if (static_cast<unsigned>(id) >= kControls) return pack(-1, 0);
  if (id < 36) return pack(id % 9 + 1, id / 9);
  if (id == 36) return pack(kCrossfader, 0);
  if (id == 37) return pack(kMaster, 0);
  if (id == 134) return pack(kBeatFxBeats, 0);
  if (id >= 50 && id < 82) return pack(kStemVolume, id - 50);
  if (id >= 82 && id < 114) return pack(kLentStemVolume, id - 82);
  for (const Group& g : kDeckGroups) {
    if (id >= g.firstId && id < g.firstId + kDecks) return pack(g.type, id - g.firstId);
  }
  return pack(-1, 0);
}

int controlIndex(int type, int index) {
  switch (type) {
    case kCrossfader: return 36;
    case kMaster: return 37;
    case kBeatFxBeats: return 134;
    case kStemVolume:
    case kLentStemVolume:
      if (static_cast<unsigned>(index) >= kDecks * kStemSlots) return -1;
      return (type == kStemVolume ? 50 : 82) + index;
    default: break;
  }
  if (static_cast<unsigned>(index) >= kDecks) return -1;
  if (type >= kFader && type <= kTrim) return 9 * index + type - 1;
  for (const Group& g : kDeckGroups) {
    if (g.type == type) return g.firstId + index;
  }
  return -1;
}

int controlDeck(int id) {
  if (static_cast<unsigned>(id) >= kControls) return -1;
  if (id < 36) return id / 9;
  if (id == 36 || id == 37 || id == 134) return -1;
  if (id >= 50 && id < 82) return (id - 50) / 8;
  if (id >= 82 && id < 114) return (id - 82) / 8;
  return static_cast<int>(controlId(id) >> 32);
}

float controlGet(const Inputs& inputs, int id) {
  if (static_cast<unsigned>(id) >= kControls) return 0;
  const auto* word = reinterpret_cast<const unsigned char*>(&inputs) + 4 * wordOf(id);
  if (isMask(id)) {
    int32_t mask;
    std::memcpy(&mask, word, 4);
    return static_cast<float>(mask);
  }
  float value;
  std::memcpy(&value, word, 4);
  return value;
}

void controlSet(Inputs& inputs, int id, float value) {
  if (static_cast<unsigned>(id) >= kControls) return;
  auto* word = reinterpret_cast<unsigned char*>(&inputs) + 4 * wordOf(id);
  if (isMask(id)) {
    // Out-of-range values would be undefined to convert; they keep no bits of their own.
    const int32_t mask = std::isfinite(value) && std::fabs(value) < 2147483648.0f
                             ? static_cast<int32_t>(value) & 0xFF
                             : 0;
    std::memcpy(word, &mask, 4);
    return;
  }
  std::memcpy(word, &value, 4);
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
      return v < -12 ? -12.0f : v > 12 ? 12.0f : std::round(v);
    case kStemsOn: case kLentStemsOn:
      if (v < 0) return std::nullopt;
      return std::min(std::trunc(v), 255.0f);
    case kFxOn: case kBeatFxOn:
      return v >= 0.5f ? 1.0f : 0.0f;
    case kFxBeats: case kBeatFxBeats:
      if (!(v > 0)) return std::nullopt;
      return std::clamp(v, 1.0f / 64, 8.0f);
    case kFxKind:
      if (v < 0 || v >= 12) return std::nullopt;
      return std::trunc(v);
    case kSide:
      return v <= -0.5f ? -1.0f : v >= 0.5f ? 1.0f : 0.0f;
    default:
      return std::nullopt;
  }
}

}  // namespace solvane
