#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

#include "core/engine.h"
#include "core/track.h"

namespace solvane::testing {

// A finished 48 kHz track at 120 bpm from a function of the frame (the right channel at half).
inline Track* makeTrack(long long frames, const std::function<double(long long)>& f) {
  Track* t = Track::create(frames, 48000, 120, 0);
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  for (long long i = 0; i < frames; ++i) {
    const auto x = static_cast<int16_t>(std::lrint(32767 * f(i)));
    pcm[static_cast<size_t>(2 * i)] = x;
    pcm[static_cast<size_t>(2 * i + 1)] = static_cast<int16_t>(x / 2);
  }
  t->append(pcm.data(), frames);
  t->finish();
  return t;
}

// What a carry has to carry: deck 0 key-locked, deck 1 looping two beats into its ringing
// channel echo, a phaser held as a beat effect on deck 0, and a silent track on deck 2.
struct CarryScene {
  CarryScene()
      : chord(makeTrack(48000 * 30,
                        [](long long i) {
                          const double t = static_cast<double>(i) / 48000;
                          return 0.2 * std::sin(2 * std::numbers::pi * 220 * t) +
                                 0.15 * std::sin(2 * std::numbers::pi * 277.2 * t) +
                                 0.1 * (std::fmod(t * 3, 1.0) - 0.5);
                        })),
        clicks(makeTrack(48000 * 30,
                         [](long long i) {
                           const long long k = i % 6000;
                           return k < 240 ? 0.6 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(k) / 48000)
                                          : 0.0;
                         })),
        quiet(makeTrack(48000 * 10, [](long long) { return 0.0; })) {}
  ~CarryScene() {
    for (Track* t : {chord, clicks, quiet}) t->release();
  }
  CarryScene(const CarryScene&) = delete;
  CarryScene& operator=(const CarryScene&) = delete;

  // The tracks, and the controls every engine of the scene sets, as the application would.
  void load(Engine& e, bool deck2 = true) const {
    e.load(0, chord);
    e.load(1, clicks);
    if (deck2) e.load(2, quiet);
    e.setMix(1, 0, 1);
    e.setMix(1, 1, 1);
    e.setMix(6, 0, 0.08f);  // key lock: deck 0 plays faster at its own pitch
    e.setMix(17, 1, 1);     // deck 1's channel echo
    e.setMix(18, 1, 0.75f);
    e.setMix(19, 1, 0.8f);
    e.setMix(23, 1, 0);  // the beat effect on deck 0 only
  }

  // Once the tracks are in: the decks start, deck 1 loops, the phaser is held.
  static void start(Engine& e) {
    e.command(0, 1, 0, 1, 0);
    e.command(1, 1, 0, 1, 0);
    e.command(1, 9, 128, 0, 0);
    e.command(0, 14, 6, 1, 0);
  }

  Track* chord;
  Track* clicks;
  Track* quiet;
};

}  // namespace solvane::testing
