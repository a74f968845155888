// The PipeWire backend's data thread never allocates, frees or locks. Besides the probe, this
// binary replaces the two stream calls that open and close each buffer the backend fills
// (dequeue, queue), so that it counts what happens on the data thread from taking a buffer to
// handing it back: the graph timing, the render stage and the mixing in between.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pipewire/pipewire.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_thread_probe.h"
#include "core/engine.h"
#include "core/track.h"
#include "output/monotonic.h"
#include "output/outputs.h"
#include "output/pipewire_backend.h"

namespace {
std::atomic<int> buffers{0};  // buffers the data thread filled
}  // namespace

// Armed from the moment the backend asks for a buffer until it has handed it back.
extern "C" pw_buffer* pw_stream_dequeue_buffer(pw_stream* stream) {
  using Dequeue = pw_buffer* (*)(pw_stream*);
  static const Dequeue real = reinterpret_cast<Dequeue>(dlsym(RTLD_NEXT, "pw_stream_dequeue_buffer"));
  solvane::testing::armProbe(true);
  pw_buffer* b = real(stream);
  if (b == nullptr) solvane::testing::armProbe(false);
  return b;
}

extern "C" int pw_stream_queue_buffer(pw_stream* stream, pw_buffer* buffer) {
  using Queue = int (*)(pw_stream*, pw_buffer*);
  static const Queue real = reinterpret_cast<Queue>(dlsym(RTLD_NEXT, "pw_stream_queue_buffer"));
  const int result = real(stream, buffer);
  ++buffers;
  solvane::testing::armProbe(false);
  return result;
}

namespace solvane::testing {
namespace {

TEST(PipewireProbe, SeesAllocationsFreesAndLocks) {
  std::mutex m;
  {
    AudioThreadProbe probe;
    int* volatile held = new int(1);  // volatile: the pair may not be optimised away
    delete held;
    std::free(std::malloc(16));
    std::lock_guard<std::mutex> hold(m);
  }
  EXPECT_GE(allocations, 1);
  EXPECT_GE(frees, 1);
  EXPECT_EQ(locks, 1);
}

// An output on the private PipeWire server plays a deck while commands and control changes make
// the render stage rewind and render again.
TEST(PipewireProbe, DataThreadNeitherAllocatesNorFreesNorLocks) {
  setenv("PIPEWIRE_RUNTIME_DIR", SOLVANE_SERVER_DIR, 1);
  ASSERT_TRUE(pipewireReachable());
  Engine engine{48000};
  Track* track = Track::create(48000 * 4, 48000, 120, 0);
  std::vector<int16_t> pcm(48000 * 4 * 2);
  for (size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = static_cast<int16_t>(8000 * std::sin(static_cast<double>(i / 2) * 0.05));
  }
  track->append(pcm.data(), 48000 * 4);
  track->finish();
  engine.load(0, track);
  engine.setMix(1, 0, 1);
  {
    Outputs outputs(&engine, pipewireBackend());
    outputs.configure({OutputSpec{0, 2, {{0, 0, 0}}}});
    const double start = monotonicMicros();
    while (!outputs.started() && monotonicMicros() - start < 5e6) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(outputs.started());
    // Counting starts with the buffers after the ones that opened the stream.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    resetProbe();
    buffers = 0;
    for (int k = 0; k < 10; ++k) {
      engine.command(0, 1, 0, k % 2 == 0 ? 1.0f : 0.0f, static_cast<long long>(monotonicMicros()));
      engine.setMix(1, 0, k % 2 == 0 ? 0.5f : 1.0f);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const int filled = buffers.load();
    const int allocated = allocations.load();
    const int freed = frees.load();
    const int locked = locks.load();
    outputs.stopAll();
    std::cout << filled << " buffers filled while counting\n";
    EXPECT_GT(filled, 100);
    EXPECT_EQ(allocated, 0);
    EXPECT_EQ(freed, 0);
    EXPECT_EQ(locked, 0);
  }
  track->release();
}

}  // namespace
}  // namespace solvane::testing
