#pragma once

// The automix's own control ids: the vocabulary it shares with the application, which maps
// each id onto the engine control or command of the same role. Deck d (0 or 1) owns the
// blocks 16(d+1)..+15 (strip), 48+4d..51+4d (channel echo), 64+8d..71+8d (stem volumes) and
// 256(d+1)..+255 (buttons, tempo, seek, key and loop pads).

namespace solvane::automix {

inline constexpr int kCrossfaderId = 1;

// Strip controls, offsets in a deck's 16-id block.
enum class Strip : int { kFader = 0, kEqHigh = 1, kEqMid = 2, kEqLow = 3, kFilter = 4 };
// Channel echo, offsets in a deck's 4-id block.
enum class Echo : int { kOn = 0, kBeats = 1, kWet = 2 };
// Offsets in a deck's 256-id block.
enum class Button : int { kPlay = 1, kTempo = 5, kSync = 6, kSeek = 7, kKeyShift = 9 };

inline constexpr int stripId(int deck, Strip c) { return 16 * (deck + 1) + static_cast<int>(c); }
inline constexpr int echoId(int deck, Echo c) { return 48 + 4 * deck + static_cast<int>(c); }
inline constexpr int stemVolumeId(int deck, int slot) { return 64 + 8 * deck + slot; }
inline constexpr int buttonId(int deck, Button c) { return 256 * (deck + 1) + static_cast<int>(c); }
inline constexpr int padId(int deck, int pad) { return 256 * (deck + 1) + pad; }

// Effect units (0x900 + unit), the selected effect type, the effect's channel routing (one id
// per channel 1..4) and, in plans only, routing of effect k to decks (0x920 + k, deck mask).
inline constexpr int kFxUnitId = 0x900;
inline constexpr int kFxUnits = 12;
inline constexpr int kFxTypeId = 0x911;
inline constexpr int kFxChannelId = 0x914;
inline constexpr int kFxRouteId = 0x920;
inline constexpr int kFxLastId = 0x9FF;

inline constexpr bool isFxId(int id) { return id >= kFxUnitId && id <= kFxLastId; }
inline constexpr bool isFxRouteId(int id) { return id >= kFxRouteId && id < kFxRouteId + kFxUnits; }

// Which block of which deck an id lies in.
inline constexpr bool inStripBlock(int id, int deck) { return id >= 16 * (deck + 1) && id < 16 * (deck + 2); }
inline constexpr bool inEchoBlock(int id, int deck) { return id >= 48 + 4 * deck && id < 52 + 4 * deck; }
inline constexpr bool inStemBlock(int id, int deck) { return id >= 64 + 8 * deck && id < 72 + 8 * deck; }
inline constexpr bool inButtonBlock(int id, int deck) { return id >= 256 * (deck + 1) && id < 256 * (deck + 2); }

// Loop lengths in beats of pads 32..39 and 56..63 of a deck's button block.
inline constexpr double kLoopBeats[8] = {1, 2, 4, 8, 12, 16, 24, 32};
inline constexpr double kShortLoopBeats[8] = {1.0 / 64, 1.0 / 32, 1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2, 1, 2};

// The loop length of a pad (the low byte of its id), 0 for anything that is not a loop pad.
double loopPadBeats(int pad);
// The pad that engages a loop of len64 sixty-fourths of a beat, or -1.
int loopPadFor(int len64);

// Maps an id of one deck to the same role on the other deck when `mirror` is set.
int forDeck(int id, bool mirror);
// Mirrors a value with its id: the crossfader is negated, effect-to-deck masks swap bits 0, 1.
float valueForDeck(int id, float value, bool mirror);

// The range of values a control takes, for the ids of the table; false for other ids.
struct Range {
  float low;
  float high;
  bool whole;  // whole numbers only
};
bool controlRange(int id, Range& range);
// A finite value brought into the control's range (whole where the control is).
float clampToControl(int id, float value);

}  // namespace solvane::automix
