#pragma once

namespace solvane {

// The one rate the library renders at: the engine is made for it, the buses and timelines count
// frames at it, and the output that drives rendering plays at it.
constexpr int kEngineRate = 48000;

}  // namespace solvane
