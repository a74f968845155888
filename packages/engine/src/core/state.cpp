#include "core/state.h"

#include <cstring>
#include <type_traits>

namespace solvane {

// Snapshots are copied on the render thread, byte-wise and without allocating.
static_assert(std::is_trivially_copyable_v<State>);

void copyState(State& to, const State& from) {
  auto* out = reinterpret_cast<unsigned char*>(&to);
  const auto* in = reinterpret_cast<const unsigned char*>(&from);
  size_t done = 0;
  // Voices come before copies, so the skipped blocks are met in address order.
  auto skip = [&](const ShiftState& block) {
    const auto at = static_cast<size_t>(reinterpret_cast<const unsigned char*>(&block) - in);
    std::memcpy(out + done, in + done, at - done);
    done = at + sizeof(ShiftState);
  };
  for (const Voice& v : from.voices) {
    if (!v.streamOn) skip(v.shift);
  }
  for (const Copy& c : from.copies) {
    if (!c.streamOn) skip(c.shift);
  }
  std::memcpy(out + done, in + done, sizeof(State) - done);
}

}  // namespace solvane
