#pragma once

#include <cstdint>

#include "core/inputs.h"

namespace solvane {

struct Tape;

// A tape's header as the application sees it: the 37-value info array (a stored format:
// rate, length, from and to deck, mix start and end, heard decks, clock, then per deck track
// id, track rate, bpm, first beat, position, lowest and highest position, and last the stems
// mask, which is only ever written out).
struct TapeInfo {
  int32_t rate = 0;
  int64_t length = 0;
  int32_t fromDeck = 0;
  int32_t toDeck = 0;
  int64_t mixStart = 0;
  int64_t mixEnd = 0;
  int32_t decks = 0;
  int64_t clock = 0;
  uint64_t trackId[kDecks] = {};
  int32_t trackRate[kDecks] = {};
  double bpm[kDecks] = {};
  double firstBeat[kDecks] = {};
  double position[kDecks] = {};
  double minPosition[kDecks] = {};
  double maxPosition[kDecks] = {};
  int32_t stems = 0;
};

constexpr int kInfoValues = 37;

// The header of `tape`, with its stems mask.
TapeInfo tapeInfo(const Tape& tape);

void infoToValues(const TapeInfo& info, double (&out)[kInfoValues]);
// Integers are truncated (saturating), track ids read as unsigned; the stems mask is ignored.
TapeInfo infoFromValues(const double (&in)[kInfoValues]);

}  // namespace solvane
