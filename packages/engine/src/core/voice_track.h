#pragma once

#include "core/track.h"
#include "core/voice.h"

namespace solvane {

// What a deck's track says about the deck. Audio thread.

// Without a track, conversions use this rate.
constexpr double kNoTrackRate = 44100;

inline double trackRate(const Voice& v) { return v.track != nullptr ? v.track->rate() : kNoTrackRate; }
inline bool hasGrid(const Voice& v) { return v.track != nullptr && v.track->bpm() > 0; }
inline double lastFrame(const Voice& v) {
  return v.track != nullptr ? static_cast<double>(v.track->filled() - 1) : 0.0;
}
inline bool finishedAtEnd(const Voice& v, double x) {
  return v.track != nullptr && v.track->finished() && x >= lastFrame(v);
}
// Beats of the track's grid at track frame x.
inline double beatsAt(const Voice& v, double x) {
  const Track* t = v.track;
  return (x / t->rate() * 1000 - t->firstBeatMs()) / (60000 / t->bpm());
}

}  // namespace solvane
