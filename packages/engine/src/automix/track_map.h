#pragma once

#include <cstdint>
#include <vector>

namespace solvane::automix {

// The application's analysis of a track: per bar of the map's own grid, five curves 0..1
// (drums, bass, melody, vocals, energy), a section kind 0..5, a phrase mark, and optionally
// per stem a flag for bars whose separated stem is unreliable.
struct TrackMap {
  static constexpr int kCurves = 5;
  static constexpr int kStems = 4;
  static constexpr int kMostPoints = 100000;

  int32_t track = 0;
  double bpm = 0;
  double firstBeat = 0;
  int32_t beatsPerBar = 4;
  std::vector<float> curves[kCurves];
  std::vector<uint8_t> kind;
  std::vector<uint8_t> mark;
  std::vector<uint8_t> unreliable[kStems];  // empty when not given

  // A map from the application's arrays, values brought into range; false (and the map left
  // alone) when the track, grid, count or a required array is missing or invalid. `stems`,
  // when given, holds 4 x count bytes, stem-major.
  bool assign(int32_t track, double bpm, double firstBeat, int32_t beatsPerBar, int32_t count,
              const float* const curves[kCurves], const uint8_t* kinds, const uint8_t* marks, const uint8_t* stems);
};

}  // namespace solvane::automix
