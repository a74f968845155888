// In a file of its own: inlined into a caller, the replaced operators would let the compiler
// see free() given a pointer from operator new.
#include "audio_thread_probe.h"

#include <cstdlib>
#include <new>

#ifndef _WIN32
#include <dlfcn.h>
#include <pthread.h>
#endif

// The sanitizers own the C allocator in their builds.
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define SOLVANE_PROBE_C_ALLOCATOR 1
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}
#endif

namespace solvane::testing {
namespace {
// Thread-local, so only the thread that armed the probe is counted; other threads allocating at
// the same time leave the counts alone.
thread_local bool armed = false;

bool probing() { return armed; }

// The allocator underneath, uncounted: operator new counts once, not again in malloc.
void* rawAllocate(size_t size) {
#ifdef SOLVANE_PROBE_C_ALLOCATOR
  // Calling glibc's own entry point rather than malloc keeps the replaced malloc below from
  // counting the same allocation a second time.
  return __libc_malloc(size);
#else
  return std::malloc(size);
#endif
}
void rawFree(void* p) {
#ifdef SOLVANE_PROBE_C_ALLOCATOR
  __libc_free(p);
#else
  std::free(p);
#endif
}
}  // namespace

std::atomic<int> allocations{0};
std::atomic<int> frees{0};
std::atomic<int> locks{0};

void resetProbe() { allocations = frees = locks = 0; }
void armProbe(bool on) { armed = on; }

// Only the constructor resets; the destructor just disarms, so the counts stay readable after the
// probe leaves scope.
AudioThreadProbe::AudioThreadProbe() {
  resetProbe();
  armed = true;
}
AudioThreadProbe::~AudioThreadProbe() { armed = false; }

}  // namespace solvane::testing

using solvane::testing::probing;

void* operator new(std::size_t size) {
  if (probing()) ++solvane::testing::allocations;
  // A zero-byte request becomes one byte so each call gets its own non-null pointer; the count
  // rises before the attempt, so a failed allocation still counts.
  if (void* p = solvane::testing::rawAllocate(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The array and sized forms forward to the scalar ones, so each call is counted once.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (probing()) ++solvane::testing::allocations;
  return solvane::testing::rawAllocate(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept {
  // Deleting null frees nothing, so it is not counted.
  if (probing() && p != nullptr) ++solvane::testing::frees;
  solvane::testing::rawFree(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

#ifdef SOLVANE_PROBE_C_ALLOCATOR
extern "C" {
void* malloc(size_t size) {
  if (probing()) ++solvane::testing::allocations;
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  if (probing()) ++solvane::testing::allocations;
  return __libc_calloc(count, size);
}
// Every realloc counts as one allocation, whether it grows, shrinks or moves the block.
void* realloc(void* p, size_t size) {
  if (probing()) ++solvane::testing::allocations;
  return __libc_realloc(p, size);
}
void free(void* p) {
  if (probing() && p != nullptr) ++solvane::testing::frees;
  __libc_free(p);
}
}
#endif

#ifndef _WIN32
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using Lock = int (*)(pthread_mutex_t*);
  // The real lock is looked up once, on the first call, as the next definition after this one;
  // each lock is counted while armed and then forwarded.
  static const Lock real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (probing()) ++solvane::testing::locks;
  return real(mutex);
}
#endif
