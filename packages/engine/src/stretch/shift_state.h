#pragma once

#include <cstdint>
#include <type_traits>

namespace solvane {

// A transient found in the source, at a source frame position.
struct ShiftMarker {
  enum Kind : int32_t { kAttack = 0, kRelease = 1 };
  static constexpr double kEmpty = -1e300;  // the position of an empty marker
  double position;
  int32_t kind;
};

// One synthesised frame as the normalisation needs it: where its output starts (output frames
// for the high band, low-band samples for the low band), its gate, as grid samples (-1: none),
// and how far its content was moved against its window (grid samples).
struct ShiftFrameRecord {
  static constexpr int64_t kNone = INT64_MIN / 4;  // the start of an empty record
  int64_t start;
  int32_t cutIn;
  int32_t cutOut;
  int32_t moved;
};

// Everything one time-stretch stream owns. A plain value without pointers: the engine keeps one
// per voice and per copy inside its State and copies it with the State (snapshots, tapes,
// carry). Valid from Shifter::prime on.
struct ShiftState {
  static constexpr int kRing = 2048;
  static constexpr int kLowRing = 1056;
  static constexpr int kHighBins = 1025;
  static constexpr int kLowBins = 264;
  static constexpr int kMarkers = 8;
  static constexpr int kRecords = 6;

  float out[2][kRing];        // full-rate output ring, left then right
  float low[2][kLowRing];     // low-band samples (one per 8 output frames), by sample number mod kLowRing
  float highTheta[kHighBins];  // phase offsets per bin
  float lowTheta[kLowBins];
  ShiftMarker markers[kMarkers];
  int32_t markerIndex;
  float highStrength;  // smoothed frame strengths
  float lowStrength;
  double highLast;  // last analysis positions (source frames)
  double lowLast;
  ShiftFrameRecord highFrames[kRecords];
  ShiftFrameRecord lowFrames[kRecords];
  int32_t highFrameIndex;
  int32_t lowFrameIndex;
  int32_t writeIndex;  // ring slot of the next output frame
  int32_t highCountdown;
  int32_t lowCountdown;
  int32_t lowSub;     // position of the next output frame within its low-band sample (0 .. 7)
  int64_t lowCount;   // the low-band sample the next output frames are interpolated at
  int64_t outputCount;  // output frames produced since prime
  int64_t furthest;     // last output frame written by a high-band frame
};

static_assert(std::is_trivially_copyable_v<ShiftState> && std::is_standard_layout_v<ShiftState>);

}  // namespace solvane
