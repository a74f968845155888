// The audio-thread side of the engine never allocates, frees or locks: the probe counts the
// calls made while it is armed.
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "audio_thread_probe.h"
#include "core/controls.h"
#include "tape/keyframe.h"
#include "tape/logged.h"
#include "tape/tape_script.h"
#include "engine_fixture.h"
#include "hand_tape.h"

namespace solvane::testing {
namespace {

// Plays one 240-frame block as the render stage does, counting what the audio side does.
class AudioPath : public EngineFixture {
 protected:
  void playCountedBlock(int b) {
    AudioThreadProbe probe;
    if (mixer().inputsChanged()) mixer().applyInputs(kNow + b * 5000.0);
    mixer().renderFrames(main_.data(), cue_.data(), 240);
    mixer().publish(state());
    EXPECT_EQ(allocations, 0) << "block " << b;
    EXPECT_EQ(frees, 0);
    EXPECT_EQ(locks, 0);
  }

 private:
  std::vector<float> main_ = std::vector<float>(2 * 240);
  std::vector<float> cue_ = std::vector<float>(2 * 240);
};

TEST_F(AudioPath, ProbeSeesAllocationsAndLocks) {
  std::mutex m;
  {
    AudioThreadProbe probe;
    int* volatile held = new int(1);  // volatile: the pair may not be optimised away
    delete held;
    std::lock_guard<std::mutex> hold(m);
  }
  EXPECT_EQ(allocations, 1);
  EXPECT_EQ(frees, 1);
  EXPECT_EQ(locks, 1);
}

TEST_F(AudioPath, ApplyInputsAndPublishNeitherAllocateNorLock) {
  Track* first = loaded(0);
  Track* second = track(48000);
  // Everything the audio side can be handed at once: a load that retires a track, commands
  // of every kind, and control changes.
  engine->load(0, second);
  engine->load(1, first);
  for (int code = 0; code <= 18; ++code) engine->command(code % 4, code, 1, 1, 12345);
  engine->command(2, 18, 0, 0, 0);
  for (int type = 0; type < 25; ++type) engine->setMix(type, 1, 0.3f);
  {
    AudioThreadProbe probe;
    ASSERT_TRUE(mixer().inputsChanged());
    mixer().applyInputs(kNow);
    mixer().publish(state());
    const State snapshot = state();  // snapshots are plain copies
    mixer().publish(snapshot);
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(frees, 0);
  EXPECT_EQ(locks, 0);
  EXPECT_EQ(voice(0).track, second);
}

TEST_F(AudioPath, RenderingWithEffectsNeitherAllocatesNorLocks) {
  for (int d = 0; d < kDecks; ++d) {
    engine->load(d, signalTrack(48000 * 4, [d](long long i, int) { return 0.2 * std::sin(0.01 * (d + 1) * static_cast<double>(i)); }));
    engine->command(d, 1, 0, 1, 0);
    engine->setMix(kFxOn, d, 1);  // the channel echoes
    engine->setMix(kCue, d, 1);
  }
  for (int kind = 0; kind < 12; ++kind) engine->command(0, 14, kind, 1, 0);
  std::vector<float> main(2 * 4800), cue(2 * 4800);
  for (const bool pressed : {true, false}) {
    if (!pressed) {
      for (int kind = 0; kind < 12; ++kind) engine->command(0, 14, kind, 0, 0);
    }
    AudioThreadProbe probe;
    mixer().applyInputs(kNow);
    mixer().renderFrames(main.data(), cue.data(), 4800);
    EXPECT_EQ(allocations, 0) << (pressed ? "held" : "released");
    EXPECT_EQ(frees, 0);
    EXPECT_EQ(locks, 0);
  }
  EXPECT_TRUE(state().fx.units[0].active);
  EXPECT_EQ(state().echoes[0].idle, 0);
}

// The control log and keyframes are written from rings allocated when logging began.
TEST_F(AudioPath, LoggingAndKeyframesNeitherAllocateNorLock) {
  ASSERT_TRUE(engine->logTo(true));
  for (int d = 0; d < kDecks; ++d) {
    engine->load(d, signalTrack(48000 * 4, [d](long long i, int) {
      return 0.2 * std::sin(0.01 * (d + 1) * static_cast<double>(i));
    }));
    engine->command(d, 1, 0, 1, 0);
  }
  engine->setMix(kTempo, 1, 0.05f);  // a stretch stream in the keyframes
  auto keyframe = std::make_unique<Keyframe>();
  Logged record;
  bool lost = false;
  long long logged = 0;
  int keyframes = 0;
  for (int b = 0; b < 400; ++b) {  // 96000 frames: keyframes at 0, 24000, 48000 and 72000
    if (b % 10 == 0) {
      engine->setMix(kFader, b % 4, 0.5f + static_cast<float>(b) / 1000);
      engine->command(b % 4, 6, 1, static_cast<float>(b), 0);
    }
    playCountedBlock(b);
    while (engine->takeLogged(record, lost)) ++logged;
    while (engine->takeKeyframe(*keyframe, lost)) ++keyframes;
  }
  EXPECT_FALSE(lost);
  EXPECT_EQ(keyframes, 4);
  EXPECT_GE(logged, 40 * 3);  // clock, command and control each time
}

// Taking a script over, waiting for the anchor, restoring the decks and replaying (with the
// operations re-logged): the scripts are built and freed on this thread, outside the probe.
TEST_F(AudioPath, TakingATapeOverAndReplayingNeitherAllocateNorLock) {
  ASSERT_TRUE(engine->logTo(true));
  for (int d = 0; d < 2; ++d) {
    engine->load(d, signalTrack(48000 * 4, [d](long long i, int) { return 0.2 * std::sin(0.01 * (d + 1) * static_cast<double>(i)); }));
  }
  engine->command(0, 1, 0, 1, 0);
  std::vector<Logged> ops;
  for (int i = 1; i <= 40; ++i) {
    ops.push_back(tapeControl(i * 1000, controlIndex(kFader, 1), 0.02f * static_cast<float>(i)));
    ops.push_back(tapeCommand(i * 1000, 1, CommandCode::kPlay, static_cast<float>(i % 2), i * 20833));
  }
  const Tape tape = handTape(ops, 4800, 48000);
  auto keyframe = std::make_unique<Keyframe>();
  Logged record;
  bool lost = false;
  int replayed = 0;
  for (int b = 0; b < 300; ++b) {
    // Handed over, replaced before its turn, replaced again while it plays, stopped.
    if (b == 0 || b == 1 || b == 150) {
      ASSERT_GT(engine->playTape(liveTape(tape, 0, 1, -1)), 0);
    }
    if (b == 250) engine->playTape(nullptr);
    playCountedBlock(b);
    while (engine->takeLogged(record, lost)) replayed += record.type == LogType::kReplayClock;
    while (engine->takeKeyframe(*keyframe, lost)) {
    }
    engine->collect();
  }
  EXPECT_FALSE(lost);
  // The first replay ran about 31000 frames before it was replaced: a batch every 1000.
  EXPECT_GE(replayed, 30) << "operations ran and were re-logged";
  EXPECT_EQ(state().tapeId, 0) << "stopped";
}

}  // namespace
}  // namespace solvane::testing
