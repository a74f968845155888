// The flat functions of the engine's control log.
#include <algorithm>

#include "core/controls.h"
#include "jni/engine_host.h"
#include "jni/tape_api.h"

int solvane_engine_heard_controls(solvane::EngineHost* engine, float* values, int count) {
  solvane::Inputs in;
  if (!engine->engine.heardControls(in)) return 0;
  for (int id = 0; values != nullptr && id < std::min(count, solvane::kControls); ++id) {
    values[id] = solvane::controlGet(in, id);
  }
  return solvane::kControls;
}

int solvane_engine_tape_taken(solvane::EngineHost* engine, int control) {
  return engine->engine.tapeTaken(control) ? 1 : 0;
}
