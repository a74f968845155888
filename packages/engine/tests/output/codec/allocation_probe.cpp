// In a file of its own: inlined into the caller, the replaced operators would make the
// compiler see free() given a pointer from operator new.
#include "allocation_probe.h"

#include <cstdlib>
#include <new>

namespace solvane::test {
namespace {
thread_local bool armed = false;
}  // namespace

bool probing() { return armed; }

std::atomic<int> allocations{0};
std::atomic<int> frees{0};

AllocationProbe::AllocationProbe() {
  allocations = frees = 0;
  armed = true;
}
AllocationProbe::~AllocationProbe() { armed = false; }

}  // namespace solvane::test

using solvane::test::probing;

void* operator new(std::size_t size) {
  if (probing()) ++solvane::test::allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
  if (probing() && p != nullptr) ++solvane::test::frees;
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
