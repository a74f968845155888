// Configure, maintain, status and the other JVM-side calls on several threads while a paced
// virtual device renders and plays on its own thread. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/engine.h"
#include "core/track.h"
#include "jni/output_api.h"
#include "jni/stream_api.h"
#include "output/codec/block_codec.h"
#include "output/monotonic.h"
#include "output/outputs.h"
#include "output/virtual_device.h"

namespace solvane::testing {
namespace {

// A finished track of a steady value, 192000 frames at the given rate.
Track* steady(int rate) {
  // Track::create is given room for 192000 frames at the given rate, and the PCM holds two
  // interleaved samples per frame, so 384000 samples all set to 3000.
  Track* track = Track::create(48000 * 4, rate, 120, 0);
  std::vector<int16_t> pcm(48000 * 4 * 2, 3000);
  track->append(pcm.data(), 48000 * 4);
  // The track is finished before any engine loads it, so each test plays a complete, unchanging
  // source.
  track->finish();
  return track;
}

TEST(OutputsConcurrency, JvmCallsWhileDeviceThreadsRender) {
  // The track is made at 44100, which differs from the engine's 48000.
  Track* track = steady(44100);
  {
    Engine engine(48000);
    // The virtual device lists three endpoints, 48 kHz stereo, 44.1 kHz stereo and 48 kHz with
    // four channels, so the layouts below can open outputs of different rates and widths.
    VirtualDevice device({{48000, 2}, {44100, 2}, {48000, 4}}, 5000);
    Outputs outputs(&engine, &device);
    // From here the device calls back on its own thread, so every call below races with rendering.
    ASSERT_TRUE(device.startPaced(2000, nullptr));
    engine.load(0, track);
    engine.command(0, 1, 0, 1, 0);

    // Each layout is a count of outputs, then per output a device, a channel count and a pair
    // count, then per pair its first channel, source and delay in µs; {0} removes every output.
    const std::vector<std::vector<int32_t>> layouts = {
        {1, 1, 2, 1, 0, 0, 0},
        {2, 1, 2, 2, 0, 0, 0, 0, 1, 300, 2, 2, 1, 0, 0, 0},
        {3, 0, 2, 1, 0, 0, 1000, 3, 4, 2, 0, 0, 0, 2, 1, 0, 2, 2, 1, 0, 1, 0},
        {0},
    };
    // The stop flag and the call counter are the only state the JVM threads share directly; all
    // else goes through the outputs and the engine.
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> jvm;
    for (int t = 0; t < 3; ++t) {
      jvm.emplace_back([&, t] {
        std::vector<solvane_output_status> records(20);
        unsigned char levels[6];
        for (int i = 0; !stop.load(); ++i) {
          // Thread t starts its rotation t steps ahead of thread 0, so the three threads tend to
          // be in different calls at the same moment.
          const auto& layout = layouts[static_cast<size_t>((i + t) % 4)];
          switch ((i + t) % 6) {
            case 0:
              solvane_outputs_configure(&outputs, layout.data(), layout.size());
              break;
            case 1:
              solvane_outputs_maintain(&outputs);
              break;
            case 2:
              solvane_outputs_status(&outputs, records.data(), 20);
              break;
            case 3:
              // The chirp is aimed at the live frame read on this thread while the device thread
              // moves it on; the last argument changes with i, so each chirp differs.
              solvane_outputs_chirp(&outputs, 1, 0, static_cast<unsigned long long>(outputs.liveFrame()), i);
              break;
            case 4:
              // Gain alternates between 0 and 1 with a fade of 0.01, which is 480 frames at 48 kHz
              // if the time is in seconds, as the gain test in outputs_test suggests.
              solvane_outputs_set_gain(&outputs, static_cast<float>(i % 2), 0.01);
              break;
            default:
              solvane_outputs_levels(&outputs, levels);
              // Delays of 0, 1000 and 2000 µs, which are 0, 48 and 96 frames at 48 kHz.
              solvane_outputs_set_delay(&outputs, (i % 3) * 1000.0);
              // Each mix change makes the render stage rewind while the device thread renders.
              engine.setMix(1, 0, static_cast<float>(i % 10) / 10);
          }
          // Only thread 0 moves the default, every 50 calls, to 1 when i is a multiple of 100 and
          // to 3 otherwise; a default change stops outputs that follow the default until maintain
          // reopens them, so this races that stop with maintain on the other threads.
          if (t == 0 && i % 50 == 0) device.setDefault(i % 100 == 0 ? 1 : 3);
          calls.fetch_add(1);
        }
      });
    }
    // The threads run for 1.5 s, measured on the monotonic clock.
    const double end = monotonicMicros() + 1500000;
    while (monotonicMicros() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.store(true);
    for (auto& thread : jvm) thread.join();
    // A deadlock or a long block between these calls and the device thread would keep the count at
    // or below 100.
    EXPECT_GT(calls.load(), 100);
    EXPECT_TRUE(outputs.started());
    // Outputs are stopped before their device and both before the scope ends, and the track is
    // released only after the engine that loaded it is gone.
    outputs.stopAll();
    device.stop();
  }
  track->release();
}

// A sender's blocks read on two threads and pushed on both into a receiver whose device
// thread plays them, while a third thread keeps changing the mix (rewinds).
TEST(StreamConcurrency, ReadsAndPushesWhileSenderAndReceiverPlay) {
  Track* track = steady(48000);
  {
    Engine engine(48000);
    VirtualDevice device({{48000, 2}}, 5000);
    Outputs outputs(&engine, &device);
    VirtualDevice far({{48000, 2}}, 5000);
    // The receiver is created on its own virtual device with no engine and is destroyed by
    // solvane_receiver_destroy.
    Outputs* receiver = solvane_receiver_create(&far);
    ASSERT_TRUE(device.startPaced(2000, nullptr));
    ASSERT_TRUE(far.startPaced(2000, nullptr));
    const std::vector<int32_t> layout{1, 1, 2, 1, 0, 0, 0};
    // configure returns 1 when the layout is accepted.
    ASSERT_EQ(solvane_outputs_configure(&outputs, layout.data(), layout.size()), 1);
    ASSERT_EQ(solvane_outputs_configure(receiver, layout.data(), layout.size()), 1);
    engine.load(0, track);
    engine.command(0, 1, 0, 1, 0);

    std::atomic<bool> stop{false};
    std::atomic<int> pushed{0};
    std::vector<std::thread> jvm;
    for (int t = 0; t < 2; ++t) {
      jvm.emplace_back([&, t] {
        while (!stop.load()) {
          // A non-negative result is a rewound block to read again from; otherwise reading starts
          // at the live block.
          const long long rewound = solvane_outputs_take_rewound(&outputs);
          const long long from = rewound >= 0 ? rewound : solvane_outputs_live_block(&outputs);
          const long long ready = solvane_outputs_blocks_ready(&outputs);
          // Thread t takes the blocks of its own parity, from+t, from+t+2, and so on, so the two
          // threads split each range between them.
          for (long long b = from + t; b < ready; b += 2) {
            unsigned char packed[kPackedBlockMax];
            double time = 0;
            unsigned generation = 0;
            // A size of 0 means no packed block was given, so there is nothing to push.
            const int size = solvane_outputs_read_packed(&outputs, t, static_cast<unsigned long long>(b), packed,
                                                         &time, &generation);
            if (size == 0) continue;
            // The block goes to the receiver with the same index t and the generation and time
            // that the read returned.
            solvane_outputs_push_packed(receiver, t, static_cast<unsigned long long>(b), static_cast<int>(generation),
                                        time, packed, size);
            pushed.fetch_add(1);
          }
          // Polling the receiver here makes its bookkeeping race with the far device thread that
          // plays the pushed blocks.
          solvane_outputs_blocks_ready(receiver);
        }
      });
    }
    // A third thread changes the sender's mix every 20 ms, each change a rewind that the readers
    // pick up through take_rewound.
    jvm.emplace_back([&] {
      for (int i = 0; !stop.load(); ++i) {
        engine.setMix(1, 0, static_cast<float>(i % 10) / 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    const double end = monotonicMicros() + 1500000;
    while (monotonicMicros() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.store(true);
    for (auto& thread : jvm) thread.join();
    EXPECT_GT(pushed.load(), 100);
    // The receiver must have blocks ready and a timeline once the pushes are done.
    EXPECT_GT(solvane_outputs_blocks_ready(receiver), 0);
    long long frame = 0;
    double time = 0;
    double rate = 0;
    EXPECT_TRUE(solvane_outputs_timeline(receiver, &frame, &time, &rate));
    // The receiver is destroyed before its device stops, and the sender side is stopped
    // afterwards.
    solvane_receiver_destroy(receiver);
    far.stop();
    outputs.stopAll();
    device.stop();
  }
  track->release();
}

// Carries asked for and taken while the sender's master renders and its controls change (each
// change a rewind), and taken over by a held engine whose master keeps calling back while it
// catches up on this thread.
TEST(CarryConcurrency, CarriesTakenOverWhileBothMastersPlay) {
  Track* track = steady(48000);
  {
    Engine sender(48000);
    VirtualDevice near({{48000, 2}}, 5000);
    Outputs sent(&sender, &near);
    Engine taker(48000);
    VirtualDevice far({{48000, 2}}, 5000);
    Outputs taking(&taker, &far);
    ASSERT_TRUE(near.startPaced(2000, nullptr));
    ASSERT_TRUE(far.startPaced(2000, nullptr));
    const std::vector<int32_t> layout{1, 1, 2, 1, 0, 0, 0};
    ASSERT_EQ(solvane_outputs_configure(&sent, layout.data(), layout.size()), 1);
    ASSERT_EQ(solvane_outputs_configure(&taking, layout.data(), layout.size()), 1);
    // Both engines load the same track with the same two controls, but only the sender is
    // commanded to play.
    for (Engine* e : {&sender, &taker}) {
      e->load(0, track);
      e->setMix(6, 0, 0.05f);
      e->setMix(17, 0, 1);
    }
    sender.command(0, 1, 0, 1, 0);

    std::atomic<bool> stop{false};
    // Mix changes every 15 ms make the sender rewind, and every third one also asks for a carry,
    // so two askers overlap.
    std::thread mixer([&] {
      for (int i = 0; !stop.load(); ++i) {
        sender.setMix(1, 0, static_cast<float>(i % 10) / 10);
        if (i % 3 == 0) solvane_outputs_want_carry(&sent);  // a second asker
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
      }
    });
    int started = 0;
    for (int round = 0; round < 4; ++round) {
      solvane_outputs_want_carry(&sent);
      void* blob = nullptr;
      long long size = 0;
      // take_carry returns 0 until a carry is ready; the loop polls every millisecond, and a
      // non-zero size comes with a blob that solvane_carry_free must release.
      while ((size = solvane_outputs_take_carry(&sent, &blob)) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      long long block = 0;
      // The code reads a long long from byte 24 of the blob as the carried block number.
      std::memcpy(&block, static_cast<unsigned char*>(blob) + 24, sizeof block);
      // The taker is held before it starts from the carry; the check after the rounds expects no
      // hold left.
      solvane_outputs_hold(&taking);
      // Start frame: block * 240 + 4800, i.e. 20 blocks of 240 frames, 100 ms at 48 kHz, past the
      // carried block's first frame, to be heard 50000 µs from now at 48000 Hz.
      const long long r = solvane_outputs_start_from(&taking, static_cast<unsigned char*>(blob), size, 0,
                                                     static_cast<unsigned long long>(block * 240 + 4800),
                                                     monotonicMicros() + 50000, 48000, 0);
      solvane_carry_free(blob);
      // The taker must start no earlier than the carried block's first frame.
      EXPECT_GE(r, block * 240);
      // Only non-negative results count, and all four rounds must start.
      started += r >= 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop.store(true);
    mixer.join();
    EXPECT_EQ(started, 4);
    EXPECT_FALSE(taking.held());
    taking.stopAll();
    far.stop();
    sent.stopAll();
    near.stop();
  }
  track->release();
}

}  // namespace
}  // namespace solvane::testing
