// Run under ThreadSanitizer: a consumer or a tape recorder drains the control log and the
// keyframes while a paced device thread renders, rewinds and logs, and JVM threads send
// commands, control changes and tapes to replay.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/controls.h"
#include "core/engine.h"
#include "core/track.h"
#include "hand_tape.h"
#include "output/outputs.h"
#include "output/virtual_device.h"
#include "tape/start_snapshot.h"
#include "tape/tape_recorder.h"
#include "tape/tape_script.h"

namespace solvane::testing {
namespace {

// One output: the main mix on the virtual device's first endpoint.
std::vector<OutputSpec> stereoOnDeviceOne() {
  std::vector<OutputSpec> specs(1);
  specs[0].device = 1;
  specs[0].pairs = {OutputSpec::Pair{0, 0, 0}};
  return specs;
}

TEST(ControlLogConcurrency, AConsumerDrainsBothRingsWhileTheDeviceRendersAndRewinds) {
  const long long frames = 48000 * 20;
  Track* track = Track::create(frames, 48000, 120, 0);
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2, 2000);
  track->append(pcm.data(), frames);
  track->finish();
  {
    Engine engine(48000);
    ASSERT_TRUE(engine.logTo(true));
    VirtualDevice device({{48000, 2}}, 5000);
    Outputs outputs(&engine, &device);
    outputs.configure(stereoOnDeviceOne());
    engine.load(0, track);
    engine.command(0, 1, 0, 1, 0);
    ASSERT_TRUE(device.startPaced(2000, nullptr));

    std::atomic<bool> done{false};
    std::thread jvm([&] {
      for (int i = 0; !done.load(); ++i) {
        engine.setMix(kFader, 0, 0.5f + 0.001f * static_cast<float>(i % 100));  // each a rewind
        if (i % 10 == 0) engine.command(0, 6, i % 8, static_cast<float>(i), 0);
        // Now and then a pause, so the stage renders far ahead and the next change rewinds over
        // keyframes already taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 25 == 24 ? 400 : 20));
      }
    });

    long long records = 0, clocks = 0, misplaced = 0;
    int keyframes = 0, offGrid = 0, wrongFacts = 0, logCountBack = 0;
    bool lost = false;
    Logged r;
    int64_t clockFrame = -1;
    int64_t lastLogCount = 0;
    auto key = std::make_unique<Keyframe>();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((keyframes < 4 || clocks < 20) && std::chrono::steady_clock::now() < deadline) {
      while (engine.takeLogged(r, lost)) {
        ++records;
        if (r.type == LogType::kClock) {
          ++clocks;
          clockFrame = r.frame;
        } else if (r.frame != clockFrame) {
          ++misplaced;  // every record of an application shares its clock's frame
        }
      }
      while (engine.takeKeyframe(*key, lost)) {
        ++keyframes;
        if (key->frame % ControlLog::kKeyframeFrames != 0) ++offGrid;
        if (key->trackId[0] != track->id() || key->state.voices[0].track != track || key->state.clock != key->frame) {
          ++wrongFacts;
        }
        if (key->logCount < lastLogCount) ++logCountBack;
        lastLogCount = key->logCount;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    done.store(true);
    jvm.join();
    outputs.stopAll();
    EXPECT_FALSE(lost);
    EXPECT_GE(keyframes, 4);
    EXPECT_GE(clocks, 20);
    EXPECT_EQ(misplaced, 0);
    EXPECT_EQ(offGrid, 0);
    EXPECT_EQ(wrongFacts, 0);
    EXPECT_EQ(logCountBack, 0);
  }
  track->release();
}

// Two threads hand tapes over and stop them while a third seeks the "from" deck back before the
// anchor now and then, so replays start, run and are replaced on the device thread; a recorder
// steps meanwhile.
TEST(TapeReplayConcurrency, TapesHandedOverAndStoppedFromTwoThreadsWhileTheDeviceRenders) {
  const long long frames = 48000 * 20;
  Track* track = Track::create(frames, 48000, 120, 0);
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2, 2000);
  track->append(pcm.data(), frames);
  track->finish();
  const Tape tape = handTape({tapeControl(2400, controlIndex(kFader, 1), 0.3f),
                              tapeCommand(4800, 1, CommandCode::kPlay, 1),
                              tapeControl(9600, controlIndex(kHigh, 1), 0.2f)},
                             4800, 24000);
  {
    Engine engine(48000);
    VirtualDevice device({{48000, 2}}, 5000);
    Outputs outputs(&engine, &device);
    outputs.configure(stereoOnDeviceOne());
    engine.load(0, track);
    engine.load(1, track);
    engine.command(0, 1, 0, 1, 0);
    ASSERT_TRUE(device.startPaced(2000, nullptr));

    std::atomic<bool> done{false};
    std::atomic<int> badStatus{0};
    std::atomic<int> playing{0};
    auto hander = [&](int every, bool stops) {
      for (int i = 0; !done.load(); ++i) {
        const int id = stops && i % 2 == 1 ? engine.playTape(nullptr) : engine.playTape(liveTape(tape, 0, 1, -1));
        for (int k = 0; k < every && !done.load(); ++k) {
          int64_t elapsed = 0;
          const int status = engine.tapeStatus(static_cast<unsigned>(id), elapsed);
          if (status < 0 || status > 3 || elapsed < 0) ++badStatus;
          if (status == 2) ++playing;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
    };
    std::thread first(hander, 40, false);
    std::thread second(hander, 55, true);
    std::thread seeker([&] {
      for (int i = 0; !done.load(); ++i) {
        engine.command(0, static_cast<int>(CommandCode::kSeek), 0, 50, 0);  // before the anchor
        engine.setMix(kFader, 2, 0.01f * static_cast<float>(i % 50));       // a rewind now and then
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
      }
    });
    TapeRecorder recorder(engine);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < until) {
      recorder.step(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    done.store(true);
    first.join();
    second.join();
    seeker.join();
    EXPECT_EQ(badStatus.load(), 0);
    EXPECT_GT(playing.load(), 0) << "some replays started";

    // Quiet again: one last tape plays through.
    const int id = engine.playTape(liveTape(tape, 0, 1, -1));
    engine.command(0, static_cast<int>(CommandCode::kSeek), 0, 50, 0);
    int64_t elapsed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (engine.tapeStatus(static_cast<unsigned>(id), elapsed) != 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(engine.tapeStatus(static_cast<unsigned>(id), elapsed), 3);
    EXPECT_GE(elapsed, 24000);
    outputs.stopAll();
  }
  track->release();
}

// The recorder steps on its own thread while a paced device thread renders, rewinds and logs,
// and a JVM thread fades the decks into each other and moves controls between the fades.
TEST(TapeRecorderConcurrency, TheRecorderCutsTapesWhileTheDeviceRendersAndControlsMove) {
  const long long frames = 48000 * 60;
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2, 2000);
  Track* tracks[2];
  for (Track*& t : tracks) {
    t = Track::create(frames, 48000, 120, 0);
    t->append(pcm.data(), frames);
    t->finish();
  }
  {
    Engine engine(48000);
    VirtualDevice device({{48000, 2}}, 5000);
    Outputs outputs(&engine, &device);
    outputs.configure(stereoOnDeviceOne());
    TapeRecorder recorder(engine);
    for (int d = 0; d < 2; ++d) {
      engine.load(d, tracks[d]);
      engine.command(d, 1, 0, 1, 0);
    }
    engine.setMix(kFader, 1, 0);
    ASSERT_TRUE(device.startPaced(2000, nullptr));

    std::atomic<bool> done{false};
    std::thread jvm([&] {
      auto pause = [&](int ms) {
        for (int i = 0; i < ms / 20 && !done.load(); ++i) {
          engine.setMix(kTrim, 0, 0.5f + 0.01f * static_cast<float>(i % 10));  // each a rewind
          if (i % 10 == 0) engine.command(1, 6, 0, static_cast<float>(i), 0);
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      };
      for (int from = 0; !done.load(); from = 1 - from) {
        pause(1500);
        engine.setMix(kFader, 1 - from, 0.8f);
        pause(500);
        engine.setMix(kFader, from, 0);
        pause(2500);
      }
    });

    // Two transitions, then a recording that lasts until another deck was heard.
    int tapes = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (tapes < 3 && std::chrono::steady_clock::now() < deadline) {
      if (tapes == 2 && !recorder.recording) recorder.record(true);
      if (recorder.recording && recorder.otherDeck >= 0) recorder.record(false);
      recorder.step(false);
      Tape tape;
      while (recorder.take(tape)) {
        ++tapes;
        EXPECT_GT(tape.length, 0);
        EXPECT_NE(tape.fromDeck, tape.toDeck);
        EXPECT_EQ(tape.start.size(), kStartValues);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    done.store(true);
    jvm.join();
    outputs.stopAll();
    EXPECT_GE(tapes, 3) << "two transitions and a recording";
  }
  for (Track* t : tracks) t->release();
}

}  // namespace
}  // namespace solvane::testing
