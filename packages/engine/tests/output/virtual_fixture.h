#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/engine.h"
#include "core/track.h"
#include "jni/output_api.h"
#include "output/ahead.h"
#include "output/outputs.h"
#include "output/virtual_device.h"
#include "audio_thread_for_tests.h"

namespace solvane::testing {

// An engine whose outputs play on a virtual device; the test is the device: each call()
// plays one 105-frame callback (block boundaries fall inside callbacks) on every endpoint.
// Endpoint 1: 48 kHz stereo (the default); 2: 44.1 kHz stereo; 3: 48 kHz, 8 channels.
class VirtualEngine : public ::testing::Test {
 protected:
  static constexpr int kCallback = 105;
  static constexpr double kCallbackMicros = kCallback * 1e6 / 48000;

  ~VirtualEngine() override {
    outputs.stopAll();
    for (Track* t : tracks_) t->release();
  }

  // A finished 48 kHz track of a sine at `hz`.
  Track* sine(double hz, float amplitude, long long frames = 48000 * 20) {
    Track* t = Track::create(frames, 48000, 120, 0);
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    for (long long i = 0; i < frames; ++i) {
      const double x = amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 48000);
      pcm[static_cast<size_t>(2 * i)] = pcm[static_cast<size_t>(2 * i + 1)] = static_cast<int16_t>(std::lrint(x));
    }
    t->append(pcm.data(), frames);
    t->finish();
    tracks_.push_back(t);
    return t;
  }

  // A finished 48 kHz sawtooth of a prime period, below the clipper's knee: what one lap of
  // the buses holds differs from the next lap's.
  Track* ramp(long long frames = 48000 * 40) {
    Track* t = Track::create(frames, 48000, 120, 0);
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    for (long long i = 0; i < frames; ++i) {
      pcm[static_cast<size_t>(2 * i)] = pcm[static_cast<size_t>(2 * i + 1)] = static_cast<int16_t>(2 * (i % 10007));
    }
    t->append(pcm.data(), frames);
    t->finish();
    tracks_.push_back(t);
    return t;
  }

  void play(int deck, Track* track) {
    engine.load(deck, track);
    engine.command(deck, 1, 0, 1, 0);
  }

  // Configures through the flat layout array; true when it was accepted.
  bool configure(const std::vector<int32_t>& layout) {
    return solvane_outputs_configure(&outputs, layout.data(), layout.size()) == 1;
  }

  void call(int times = 1) {
    for (int i = 0; i < times; ++i) device.advance(kCallbackMicros);
  }

  // Plays until the render stage is 2 s ahead of what is heard.
  void fillAhead() {
    for (int i = 0; i < 20000 && ahead().rendered() - outputs.liveFrame() < Ahead::kFarAhead - 240; ++i) call();
    ASSERT_GE(ahead().rendered() - outputs.liveFrame(), Ahead::kFarAhead - 240);
  }

  Ahead& ahead() { return *outputs.ahead(); }

  float busLeft(long long frame) {
    float left = 0;
    float right = 0;
    EXPECT_TRUE(outputs.bus(0).frame(frame, left, right)) << frame;
    return left;
  }

  Engine engine{48000};
  VirtualDevice device{{{48000, 2}, {44100, 2}, {48000, 8}}};
  Outputs outputs{&engine, &device};

 private:
  std::vector<Track*> tracks_;
};

}  // namespace solvane::testing
