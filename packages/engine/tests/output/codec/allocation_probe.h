#pragma once

#include <atomic>

namespace solvane::test {

// Counts the global allocator's calls made by the current thread while a probe is armed
// (allocation_probe.cpp replaces operator new and delete in the binary that links it).
extern std::atomic<int> allocations;
extern std::atomic<int> frees;

bool probing();

struct AllocationProbe {
  AllocationProbe();
  ~AllocationProbe();
};

}  // namespace solvane::test
