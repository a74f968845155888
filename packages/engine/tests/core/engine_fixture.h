#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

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

  // A deck holding a freshly installed track.
  Track* loaded(int deck, long long frames = 48000 * 60, int rate = 48000, double bpm = 120) {
    Track* t = track(frames, rate, bpm);
    engine->load(deck, t);
    block();
    return t;
  }

  void block(double now = kNow) {
    if (engine->inputsChanged()) engine->applyInputs(now);
    engine->publish(engine->state());
  }

  Voice& voice(int deck) { return engine->state().voices[deck]; }

  std::unique_ptr<Engine> engine = std::make_unique<Engine>(48000);

 private:
  std::vector<Track*> tracks_;
};

}  // namespace solvane::testing
