#include "core/fx_lines.h"

#include <cmath>

namespace solvane {

namespace {
// Left uninitialised: nothing is read before it is written (start frames mark older contents
// as silence), and untouched pages cost no memory.
std::unique_ptr<float[]> line(int64_t floats) { return std::unique_ptr<float[]>(new float[static_cast<size_t>(floats)]); }
}  // namespace

FxLines::FxLines(int rate)
    : frames(12 * static_cast<int64_t>(rate)), reverbFrames(static_cast<int64_t>(std::ceil(4.0733 * rate))) {
  for (int pass = 0; pass < 2; ++pass) {
    history[pass] = line(2 * frames);
    for (auto& c : capture[pass]) c = line(2 * frames);
    for (auto& d : delay[pass]) d = line(2 * frames);
    reverb[pass] = line(kReverbColumns * reverbFrames);
  }
}

}  // namespace solvane
