// The Windows audio backend: Core Audio (WASAPI) in shared mode, one event-driven device
// thread per output (wasapi_stream), the endpoints numbered and watched process-wide
// (wasapi_devices).
#include "output/log.h"
#include "output/outputs.h"
#include "output/system_backend.h"
#include "output/wasapi_devices.h"
#include "output/wasapi_stream.h"

namespace solvane {

namespace {

class Wasapi : public Backend {
 public:
  std::unique_ptr<Output> make(Outputs& outputs, const OutputSpec& spec) override {
    return std::make_unique<WasapiStream>(outputs, spec);
  }
  void warn(const char* message) override { logLine("%s", message); }
};

}  // namespace

Backend* systemBackend() {
  static Wasapi backend;
  return &backend;
}

std::vector<OutputDevice> systemOutputs() { return wasapi::outputs(); }

}  // namespace solvane
