#pragma once

#include <cstdint>

#include "core/state.h"

namespace solvane {

// Whether a State that came from another machine is one this engine can run: every flag 0 or
// 1 and every number finite and within the range its member keeps, so that rendering from it
// never indexes outside a ring, line or deck, overflows a counter, divides by zero or blows up
// a filter. Track references are not looked at; `lineFrames` is the length of the echo lines.
bool carriedStateValid(const State& state, int64_t lineFrames);

}  // namespace solvane
