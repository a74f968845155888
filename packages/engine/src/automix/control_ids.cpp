/*
 * Translates automix control ids between decks, resolves loop pads to loop lengths and back, and
 * gives ids the value ranges used to clamp plan values.
 */
#include "automix/control_ids.h"

#include <algorithm>
#include <cmath>

namespace solvane::automix {

double loopPadBeats(int pad) {
  // Pad 35 gives kLoopBeats[3], 8 beats; pad 58 gives a sixteenth of a beat.
  if (pad >= 32 && pad < 40) return kLoopBeats[pad - 32];
  if (pad >= 56 && pad < 64) return kShortLoopBeats[pad - 56];
  return 0;
}

int loopPadFor(int len64) {
  // Pads 62 and 63 (one and two beats) are never chosen: pads 32 and 33 hold those lengths.
  struct Pad {
    int len64;
    int pad;
  };
  static constexpr Pad kPads[] = {{1, 56},   {2, 57},   {4, 58},   {8, 59},   {16, 60},   {32, 61},   {64, 32},
                                  {128, 33}, {256, 34}, {512, 35}, {768, 36}, {1024, 37}, {1536, 38}, {2048, 39}};
  // Exact lengths only: 64 sixty-fourths (one beat) gives pad 32, and 48 gives -1.
  for (const Pad& p : kPads) {
    if (p.len64 == len64) return p.pad;
  }
  return -1;
}

int forDeck(int id, bool mirror) {
  if (!mirror) return id;
  struct Pair {
    int first;  // deck 0's block
    int size;
    int shift;  // deck 1's block lies this far on
  };
  static constexpr Pair kPairs[] = {{256, 256, 256}, {16, 16, 16}, {48, 4, 4}, {64, 8, 8}};
  // An id in deck 0's block moves up by the shift and one in deck 1's block moves down. For
  // example, stripId(0, kFilter) 20 becomes 36, and 300 becomes 556.
  for (const Pair& p : kPairs) {
    if (id >= p.first && id < p.first + p.size) return id + p.shift;
    if (id >= p.first + p.shift && id < p.first + p.shift + p.size) return id - p.shift;
  }
  return id;
}

float valueForDeck(int id, float value, bool mirror) {
  if (!mirror) return value;
  if (id == kCrossfaderId) return -value;
  if (isFxRouteId(id)) {
    // Rounds the mask, then swaps bits 0 and 1 and keeps the rest: mask 1 becomes 2, and 3 stays
    // 3.
    const long mask = std::lround(std::clamp(value, -1e6f, 1e6f));
    return static_cast<float>((mask & ~3L) | ((mask & 1) << 1) | ((mask >> 1) & 1));
  }
  return value;
}

bool controlRange(int id, Range& range) {
  const auto set = [&range](float low, float high, bool whole) {
    range = {low, high, whole};
    return true;
  };
  if (id == kCrossfaderId) return set(-1, 1, false);
  for (int d = 0; d < 2; ++d) {
    if (id == stripId(d, Strip::kFader)) return set(0, 1, false);
    // The three EQ bands and the filter, offsets 1..4.
    if (id > stripId(d, Strip::kFader) && id <= stripId(d, Strip::kFilter)) return set(-1, 1, false);
    if (id == echoId(d, Echo::kOn) || id == echoId(d, Echo::kWet)) return set(0, 1, false);
    if (id == echoId(d, Echo::kBeats)) return set(1.0f / 64, 8, false);
    if (inStemBlock(id, d)) return set(0, 1, false);
    if (id == buttonId(d, Button::kTempo)) return set(-1, 1, false);
    if (id == buttonId(d, Button::kSeek)) return set(0, 1, false);
    if (id == buttonId(d, Button::kKeyShift)) return set(-12, 12, true);
    if (id == buttonId(d, Button::kPlay) || id == buttonId(d, Button::kSync)) return set(0, 1, false);
    // Only loop pads get a range; other ids in the button block fall through to false.
    if (inButtonBlock(id, d) && loopPadBeats(id & 0xFF) > 0) return set(0, 1, false);
  }
  if (id >= kFxUnitId && id < kFxUnitId + kFxUnits) return set(0, 1, false);
  if (id == kFxTypeId) return set(0, 7, true);
  if (id >= kFxChannelId && id < kFxChannelId + 4) return set(0, 1, false);
  if (isFxRouteId(id)) return set(0, 3, true);
  return false;
}

float clampToControl(int id, float value) {
  Range r{};
  if (!controlRange(id, r)) return value;
  const float v = std::clamp(value, r.low, r.high);
  // Whole-number controls round after clamping: key shift 13.4 becomes 12.
  return r.whole ? std::round(v) : v;
}

}  // namespace solvane::automix
