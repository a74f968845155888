#pragma once

#include <cstdint>

namespace solvane {

// One stem as the shifter reads it.
struct ShiftStem {
  const int16_t* samples = nullptr;  // stereo frames, or null for an empty slot
  long long filled = 0;              // frames valid in `samples`
  float gain = 0;
  double ratio = 1;  // stem frames per track frame
};

// What the shifter reads: a track with its stems and loop, rebuilt by the caller for each block.
// A plain value holding no ownership; the caller keeps the track alive while it is used.
struct ShiftSource {
  static constexpr int kStems = 8;

  const int16_t* samples = nullptr;  // the track's stereo frames
  long long trackId = 0;
  long long first = 0;  // first and last valid frame
  long long last = -1;
  float stemWeight = 0;  // h: the main track counts 1 - h, each stem h x its gain
  ShiftStem stems[kStems];
  double loopStart = 0;  // no loop when loopStart >= loopEnd
  double loopEnd = 0;
  double loopFade = 0;  // frames before the loop end that crossfade into the frames before the start

  bool looped() const { return loopStart < loopEnd; }

  // The mixed value of one frame, full scale 1.0.
  float at(long long frame, int channel) const;
  // Frames a .. a + count - 1 mixed into `out` as interleaved stereo.
  void mix(long long a, int count, float* out) const;
  // Whether both sources mix the same material (the range of valid frames aside).
  bool sameMix(const ShiftSource& other) const;

 private:
  void mixed(double frame, float& left, float& right) const;
  void unlooped(long long frame, float& left, float& right) const;
};

}  // namespace solvane
