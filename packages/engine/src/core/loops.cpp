// Beat loops, manual loops, loop edges and reloop.
#include <cmath>

#include "core/engine.h"

namespace solvane {

void Engine::wrapLoop(Voice& v) const {
  if (!v.loopActive()) return;
  const double length = v.loopEnd - v.loopStart;
  if (length <= 0 || (v.position >= v.loopStart && v.position < v.loopEnd)) return;
  double offset = std::fmod(v.position - v.loopStart, length);
  if (offset < 0) offset += length;
  v.position = v.loopStart + offset;
}

}  // namespace solvane
