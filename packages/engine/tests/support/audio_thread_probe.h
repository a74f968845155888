#pragma once

#include <atomic>

namespace solvane::testing {

// Counts what the current thread does while the probe is armed: calls of the global allocator
// (and, on Linux outside sanitizer builds, of the C allocator a client library would use) and,
// on Linux, mutex locks. audio_thread_probe.cpp replaces those functions in the binary that
// links it, so such a binary holds only the tests that need counting.
extern std::atomic<int> allocations;
extern std::atomic<int> frees;
extern std::atomic<int> locks;

void resetProbe();
// For hooks that arm the probe around a span of another thread's work.
void armProbe(bool on);

// Resets the counts and arms the probe for the current thread until it goes out of scope.
struct AudioThreadProbe {
  AudioThreadProbe();
  ~AudioThreadProbe();
};

}  // namespace solvane::testing
