#pragma once

#include <cstdint>
#include <vector>

#include "core/inputs.h"
#include "tape/logged.h"

namespace solvane {

// One track loaded during a tape, with the facts its keyframes showed.
struct TapeLoad {
  int32_t deck = 0;
  int64_t frame = 0;    // of its load operation, after the tape's first frame
  int64_t trackId = 0;  // at recording time
  int32_t rate = 0;     // 0 when no keyframe showed the track
  double bpm = 0;
  double firstBeat = 0;    // ms
  double minPosition = 0;  // ms, over the keyframes that showed it on the deck
  double maxPosition = 0;

  bool operator==(const TapeLoad&) const = default;
};

// A recorded stretch of a mix: the state at its first frame (the start snapshot array), every
// logged change after it, the tracks loaded during it, and which decks the mix went from and
// to. Immutable once built; frames are engine frames at `rate`.
struct Tape {
  int32_t rate = 0;
  int64_t startFrame = 0;  // engine frame of the first frame when recorded; 0 when built from arrays
  int64_t length = 0;
  int32_t fromDeck = 0;
  int32_t toDeck = 0;
  int64_t mixStart = 0;  // where the transition began and ended, after the first frame
  int64_t mixEnd = 0;
  int32_t decks = 0;  // 4-bit mask: the decks heard during the transition
  int64_t clock = 0;  // µs at which the first frame was heard
  uint64_t trackId[kDecks] = {};
  int32_t trackRate[kDecks] = {};
  double bpm[kDecks] = {};
  double firstBeat[kDecks] = {};    // ms
  double position[kDecks] = {};     // ms, at the first frame
  double minPosition[kDecks] = {};  // ms, over the keyframes that showed the same track
  double maxPosition[kDecks] = {};
  std::vector<double> start;
  // Frames after the first (above 0, at most `length`, in order); clock arguments and non-zero
  // press times relative to `clock`; a load's arg is its index in `loads`.
  std::vector<Logged> ops;
  std::vector<TapeLoad> loads;
};

}  // namespace solvane
