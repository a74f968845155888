// JVM threads call command, mix, load and status while one thread plays the audio thread.
// Run under ThreadSanitizer, this shows the hand-over points free of data races.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "audio_thread_for_tests.h"
#include "core/engine.h"
#include "core/track.h"

namespace solvane::testing {
namespace {

TEST(EngineConcurrency, JvmThreadsAndTheAudioThreadShareTheEngine) {
  Engine engine(48000);
  Mixer& mixer = mixerOf(engine);
  constexpr int kCommands = 4000;
  constexpr int kLoads = 200;
  // Decks 0 and 1 take commands on tracks 4 and 5; decks 2 and 3 take loads, each from its
  // own pair of tracks 0-3.
  std::vector<Track*> tracks;
  for (int i = 0; i < 6; ++i) {
    Track* t = Track::create(4800, 48000, 120, 0);
    std::vector<int16_t> pcm(9600, 100);
    t->append(pcm.data(), 4800);
    t->finish();
    tracks.push_back(t);
  }
  engine.load(0, tracks[4]);
  engine.load(1, tracks[5]);

  std::atomic<bool> producing{true};
  int outOfOrder = 0;
  std::thread audio([&] {
    double now = 1e6;
    double last[2] = {-1, -1};
    auto step = [&] {
      if (mixer.inputsChanged()) mixer.applyInputs(now);
      mixer.state().clock += 240;
      mixer.publish(mixer.state());
      now += 5000;
      for (int d = 0; d < 2; ++d) {
        const double h = mixer.state().voices[d].hotCues[d];
        if (h < last[d]) ++outOfOrder;
        last[d] = h;
      }
    };
    while (producing.load(std::memory_order_acquire)) step();
    step();  // what the producers left waiting
  });

  // Command producers keep at most 256 of their commands in flight, reading back how far the
  // audio side got from the published hot cue (command i sets it to i ms).
  std::vector<std::thread> threads;
  for (int d = 0; d < 2; ++d) {
    threads.emplace_back([&, d] {
      for (int i = 1; i <= kCommands; ++i) {
        while (i - engine.status(d).hotCues[d] > 256) std::this_thread::yield();
        engine.command(d, 6, d, static_cast<float>(i), 0);
        engine.setMix(1, d, static_cast<float>(i % 100) / 100);
      }
    });
  }
  for (int d = 2; d < 4; ++d) {
    threads.emplace_back([&, d] {
      for (int i = 0; i < kLoads; ++i) {
        engine.load(d, tracks[2 * (d - 2) + i % 2]);
        engine.setMix(6, d, static_cast<float>(i) / kLoads);
        engine.status(d);
        const float heard = engine.heardInputs().deck[d].tempo;
        EXPECT_TRUE(heard >= 0 && heard < 1) << heard;
      }
    });
  }
  for (auto& t : threads) t.join();
  producing.store(false, std::memory_order_release);
  audio.join();

  EXPECT_EQ(engine.droppedCommands(), 0);
  EXPECT_EQ(outOfOrder, 0);
  for (int d = 0; d < 2; ++d) {
    EXPECT_DOUBLE_EQ(mixer.state().voices[d].hotCues[d], 48.0 * kCommands);
    EXPECT_EQ(mixer.state().inputs.deck[d].fader, static_cast<float>(kCommands % 100) / 100);
  }
  for (int d = 2; d < 4; ++d) {
    EXPECT_EQ(mixer.state().voices[d].track, tracks[2 * (d - 2) + (kLoads - 1) % 2]);
    EXPECT_EQ(mixer.state().inputs.deck[d].tempo, static_cast<float>(kLoads - 1) / kLoads);
    EXPECT_TRUE(engine.status(d).loadCurrent);
  }
  engine.collect();
  for (Track* t : tracks) t->release();
}

}  // namespace
}  // namespace solvane::testing
