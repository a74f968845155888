/*
 * Converts between a Tape's header, the TapeInfo struct and a fixed array of kInfoValues doubles.
 * The array holds eight scalars first, then seven fields for each deck, then the stem value in its
 * last slot. infoFromValues reads the same layout back, saturating the integer fields.
 */
#include "tape/tape_info.h"

#include "tape/array_values.h"
#include "tape/tape.h"
#include "tape/tape_stems.h"

namespace solvane {

namespace {
constexpr int kDeckFields = 8;  // where deck 0's fields begin; each deck has 7
// The slot of a deck's field: deck 2, field 3 is at 8 + 14 + 3 = 25.
int deckField(int d, int field) { return kDeckFields + 7 * d + field; }
}  // namespace

TapeInfo tapeInfo(const Tape& tape) {
  TapeInfo info;
  info.rate = tape.rate;
  info.length = tape.length;
  info.fromDeck = tape.fromDeck;
  info.toDeck = tape.toDeck;
  info.mixStart = tape.mixStart;
  info.mixEnd = tape.mixEnd;
  info.decks = tape.decks;
  info.clock = tape.clock;
  for (int d = 0; d < kDecks; ++d) {
    info.trackId[d] = tape.trackId[d];
    info.trackRate[d] = tape.trackRate[d];
    info.bpm[d] = tape.bpm[d];
    info.firstBeat[d] = tape.firstBeat[d];
    info.position[d] = tape.position[d];
    info.minPosition[d] = tape.minPosition[d];
    info.maxPosition[d] = tape.maxPosition[d];
  }
  // The stem value is not a Tape member; it is computed from the tape here.
  info.stems = tapeStems(tape);
  return info;
}

void infoToValues(const TapeInfo& info, double (&out)[kInfoValues]) {
  out[0] = info.rate;
  out[1] = static_cast<double>(info.length);
  out[2] = info.fromDeck;
  out[3] = info.toDeck;
  out[4] = static_cast<double>(info.mixStart);
  out[5] = static_cast<double>(info.mixEnd);
  out[6] = info.decks;
  out[7] = static_cast<double>(info.clock);
  for (int d = 0; d < kDecks; ++d) {
    out[deckField(d, 0)] = static_cast<double>(info.trackId[d]);
    out[deckField(d, 1)] = info.trackRate[d];
    out[deckField(d, 2)] = info.bpm[d];
    out[deckField(d, 3)] = info.firstBeat[d];
    out[deckField(d, 4)] = info.position[d];
    out[deckField(d, 5)] = info.minPosition[d];
    out[deckField(d, 6)] = info.maxPosition[d];
  }
  out[kInfoValues - 1] = info.stems;
}

TapeInfo infoFromValues(const double (&in)[kInfoValues]) {
  TapeInfo info;
  // Saturating clamps values outside the target integer's range rather than overflowing the
  // conversion.
  info.rate = saturated<int32_t>(in[0]);
  info.length = saturated<int64_t>(in[1]);
  info.fromDeck = saturated<int32_t>(in[2]);
  info.toDeck = saturated<int32_t>(in[3]);
  info.mixStart = saturated<int64_t>(in[4]);
  info.mixEnd = saturated<int64_t>(in[5]);
  info.decks = saturated<int32_t>(in[6]);
  info.clock = saturated<int64_t>(in[7]);
  for (int d = 0; d < kDecks; ++d) {
    info.trackId[d] = saturated<uint64_t>(in[deckField(d, 0)]);
    info.trackRate[d] = saturated<int32_t>(in[deckField(d, 1)]);
    // Doubles pass through unchecked; tapeFromArrays later turns non-finite ones into 0.
    info.bpm[d] = in[deckField(d, 2)];
    info.firstBeat[d] = in[deckField(d, 3)];
    info.position[d] = in[deckField(d, 4)];
    info.minPosition[d] = in[deckField(d, 5)];
    info.maxPosition[d] = in[deckField(d, 6)];
  }
  return info;
}

}  // namespace solvane
