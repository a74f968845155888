#pragma once

#include <memory>

#include "core/engine.h"
#include "core/engine_rate.h"
#include "output/output.h"
#include "output/outputs.h"

namespace solvane {

// What an engine handle points at: the engine and the outputs that play it. Members are
// destroyed in reverse order, so the outputs (and with them every device thread) go before
// the engine they render, and a backend owned by this engine alone goes last.
struct EngineHost {
  EngineHost(Backend* backend, std::unique_ptr<Backend> owned)
      : ownedBackend(std::move(owned)), engine(kEngineRate), outputs(&engine, backend) {}

  std::unique_ptr<Backend> ownedBackend;
  Engine engine;
  Outputs outputs;
};

}  // namespace solvane
