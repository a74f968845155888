// Linux has two sound servers a desktop may run: PipeWire, spoken to natively when its daemon is
// reachable, and PulseAudio otherwise (pipewire-pulse also serves that protocol, where only its
// socket is reachable, as in some sandboxes). The choice is made once per process.
#include "output/system_backend.h"

#include "output/pipewire_backend.h"
#include "output/pulse_backend.h"

namespace solvane {

namespace {
bool onPipewire() {
  static const bool chosen = pipewireReachable();
  return chosen;
}
}  // namespace

Backend* systemBackend() { return onPipewire() ? pipewireBackend() : pulseBackend(); }

std::vector<OutputDevice> systemOutputs() { return onPipewire() ? pipewireOutputs() : pulseOutputs(); }

}  // namespace solvane
