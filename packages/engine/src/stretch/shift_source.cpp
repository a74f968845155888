/*
 * Produces mixed stereo frames of a track. unlooped weighs the main track by 1 - stemWeight and
 * adds each stem, linearly interpolated at its own rate. mixed wraps positions into the loop and
 * crossfades the loop's tail. at and mix are the public entries, and mix takes a direct loop when
 * only the main track is heard.
 */
#include "stretch/shift_source.h"

#include <cmath>

namespace solvane {

namespace {
constexpr float kScale = 1.0f / 32768.0f;
}

void ShiftSource::unlooped(long long frame, float& left, float& right) const {
  left = right = 0;
  // Outside first .. last, or with no track, the stems are silent too.
  if (frame < first || frame > last || samples == nullptr) return;
  const float main = (1 - stemWeight) * kScale;
  left = samples[2 * frame] * main;
  right = samples[2 * frame + 1] * main;
  for (const ShiftStem& stem : stems) {
    const float g = stem.gain * stemWeight;
    // !(g > 0) also skips a NaN gain.
    if (stem.samples == nullptr || !(g > 0)) continue;
    const double at = static_cast<double>(frame) * stem.ratio;
    const double floor = std::floor(at);
    const long long i = static_cast<long long>(floor);
    // At ratio 1.5, frame 101 reads stem position 151.5, so i = 151 and f = 0.5, halfway to stem
    // frame 152.
    const float f = static_cast<float>(at - floor);
    // Past the stem's end (or before its start) a frame reads 0.
    const auto sample = [&](long long k, int c) {
      return k >= 0 && k < stem.filled ? static_cast<float>(stem.samples[2 * k + c]) : 0.0f;
    };
    const float scale = g * kScale;
    left += (sample(i, 0) + f * (sample(i + 1, 0) - sample(i, 0))) * scale;
    right += (sample(i, 1) + f * (sample(i + 1, 1) - sample(i, 1))) * scale;
  }
}

void ShiftSource::mixed(double frame, float& left, float& right) const {
  if (!looped() || frame < loopEnd - loopFade) {
    unlooped(static_cast<long long>(std::floor(frame)), left, right);
    return;
  }
  const double length = loopEnd - loopStart;
  // Positions past the loop end wrap back: with a loop of 1000 .. 3000, frame 3500 becomes 1500.
  if (frame >= loopEnd) frame = loopStart + std::fmod(frame - loopStart, length);
  if (frame < loopEnd - loopFade) {
    unlooped(static_cast<long long>(std::floor(frame)), left, right);
    return;
  }
  // The last frames of the loop fade into the material before its start, so the wrap is seamless.
  const float h = static_cast<float>((frame + loopFade - loopEnd + 0.5) / loopFade);
  float l0, r0, l1, r1;
  unlooped(static_cast<long long>(std::floor(frame)), l0, r0);
  // The partner frame lies one loop length earlier, just before loopStart.
  unlooped(static_cast<long long>(std::floor(frame - length)), l1, r1);
  left = (1 - h) * l0 + h * l1;
  right = (1 - h) * r0 + h * r1;
}

float ShiftSource::at(long long frame, int channel) const {
  float left, right;
  mixed(static_cast<double>(frame), left, right);
  return channel == 0 ? left : right;
}

void ShiftSource::mix(long long a, int count, float* out) const {
  bool plain = !looped() && samples != nullptr;
  // The fast path needs no loop, a track, and every stem empty or without positive weight, the
  // same tests unlooped applies.
  for (const ShiftStem& stem : stems) plain = plain && (stem.samples == nullptr || !(stem.gain * stemWeight > 0));
  if (!plain) {
    for (int i = 0; i < count; ++i) mixed(static_cast<double>(a + i), out[2 * i], out[2 * i + 1]);
    return;
  }
  // The common case, the main track alone, as one straight loop.
  const float main = (1 - stemWeight) * kScale;
  for (int i = 0; i < count; ++i) {
    const long long f = a + i;
    const bool valid = f >= first && f <= last;
    out[2 * i] = valid ? samples[2 * f] * main : 0.0f;
    out[2 * i + 1] = valid ? samples[2 * f + 1] * main : 0.0f;
  }
}

bool ShiftSource::sameMix(const ShiftSource& o) const {
  if (trackId != o.trackId || samples != o.samples || stemWeight != o.stemWeight || loopStart != o.loopStart ||
      loopEnd != o.loopEnd || loopFade != o.loopFade) {
    return false;
  }
  for (int i = 0; i < kStems; ++i) {
    const ShiftStem& a = stems[i];
    const ShiftStem& b = o.stems[i];
    if (a.samples != b.samples || a.gain != b.gain || a.filled != b.filled || a.ratio != b.ratio) return false;
  }
  return true;
}

}  // namespace solvane
