#include "core/state.h"

#include <cstring>
#include <type_traits>

namespace solvane {

// Snapshots are copied on the render thread, byte-wise and without allocating.
static_assert(std::is_trivially_copyable_v<State>);

void copyState(State& to, const State& from) {
  auto* out = reinterpret_cast<unsigned char*>(&to);
  const auto* in = reinterpret_cast<const unsigned char*>(&from);
  forEachCopiedRange(from, [&](size_t offset, size_t length) { std::memcpy(out + offset, in + offset, length); });
}

}  // namespace solvane
