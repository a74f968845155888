#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "audio_thread_for_tests.h"
#include "core/engine.h"
#include "core/track.h"

namespace solvane::testing {

// An engine with the test playing the audio thread: block() takes what is waiting and
// publishes, as the render-ahead stage does at a block boundary.
class EngineFixture : public ::testing::Test {
 protected:
  static constexpr double kNow = 10e6;  // monotonic microseconds of the first block

  ~EngineFixture() override {
    engine.reset();
    for (Track* t : tracks_) t->release();
  }

  // A silent track the test owns (one JVM reference), finished unless asked otherwise.
  Track* track(long long frames, int rate = 48000, double bpm = 120, double firstBeatMs = 0, bool finished = true) {
    Track* t = Track::create(frames, rate, bpm, firstBeatMs);
    std::vector<int16_t> silence(static_cast<size_t>(frames) * 2);
    t->append(silence.data(), frames);
    if (finished) t->finish();
    tracks_.push_back(t);
    return t;
  }

  // A track whose frames come from gen(frame, channel), full scale 1.0.
  template <class Gen>
  Track* signalTrack(long long frames, Gen gen, int rate = 48000, double bpm = 120, double firstBeatMs = 0) {
    Track* t = Track::create(frames, rate, bpm, firstBeatMs);
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    for (long long i = 0; i < frames; ++i) {
      for (int ch = 0; ch < 2; ++ch) pcm[2 * i + ch] = static_cast<int16_t>(std::lround(gen(i, ch) * 32767.0));
    }
    t->append(pcm.data(), frames);
    t->finish();
    tracks_.push_back(t);
    return t;
  }

  // Renders n frames in 240-frame blocks, taking inputs at each boundary as the render-ahead
  // stage does. Returns the main output (and the cue output into *cue when given).
  std::vector<float> render(long long n, std::vector<float>* cue = nullptr) {
    std::vector<float> out(static_cast<size_t>(n) * 2);
    if (cue != nullptr) cue->assign(out.size(), 0.0f);
    for (long long done = 0; done < n; done += 240) {
      const int frames = static_cast<int>(std::min<long long>(240, n - done));
      block(kNow + static_cast<double>(mixer().state().clock) * 1e6 / 48000);
      mixer().renderFrames(out.data() + 2 * done, cue != nullptr ? cue->data() + 2 * done : nullptr, frames);
    }
    return out;
  }

  // A deck holding a freshly installed track.
  Track* loaded(int deck, long long frames = 48000 * 60, int rate = 48000, double bpm = 120) {
    Track* t = track(frames, rate, bpm);
    engine->load(deck, t);
    block();
    return t;
  }

  void block(double now = kNow) {
    if (mixer().inputsChanged()) mixer().applyInputs(now);
    mixer().publish(mixer().state());
  }

  // The engine's audio side, which the test plays.
  Mixer& mixer() { return mixerOf(*engine); }
  State& state() { return mixer().state(); }
  Voice& voice(int deck) { return state().voices[deck]; }

  std::unique_ptr<Engine> engine = std::make_unique<Engine>(48000);

 private:
  std::vector<Track*> tracks_;
};

}  // namespace solvane::testing
