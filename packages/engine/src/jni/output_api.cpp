/*
 * Puts a flat interface on an Outputs object. It checks and parses an integer layout array into
 * OutputSpecs before configuring, copies status records into a caller array, and passes the delay,
 * streaming, chirp, timeline, level and gain calls through. It also builds an engine whose own
 * backend is a paced virtual device that records to a WAV file.
 */
#include "jni/output_api.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "jni/engine_host.h"
#include "output/monotonic.h"
#include "output/outputs.h"
#include "output/virtual_device.h"

using solvane::Outputs;
using solvane::OutputSpec;

namespace {
constexpr int kMaxChannels = 32;
constexpr unsigned long long kMaxChirpFrame = 0xF00000000000ULL;
constexpr double kRecordingPeriod = 5000;  // µs: one block per device period
}  // namespace

int solvane_outputs_configure(Outputs* outputs, const int32_t* values, size_t count) {
  if (values == nullptr || count == 0) return 0;
  // The output count is capped at kMaxOutputs. For example, {1, 3, 2, 1, 0, 0, 0} is one output on
  // device 3 with 2 channels and one pair at channel 0, source 0, delay 0.
  const int n = std::min(values[0], Outputs::kMaxOutputs);
  std::vector<OutputSpec> specs;
  size_t at = 1;
  for (int i = 0; i < n; ++i) {
    // The size_t subtraction cannot wrap, because `at` never passes `count`: each read is checked
    // against the remaining length first.
    if (count - at < 3) return 0;
    OutputSpec spec{values[at], values[at + 1], {}};
    const int pairs = values[at + 2];
    at += 3;
    if (spec.channels < 2 || spec.channels > kMaxChannels || pairs < 0 || pairs > solvane::Output::kMaxPairs) return 0;
    if (count - at < static_cast<size_t>(pairs) * 3) return 0;
    for (int p = 0; p < pairs; ++p, at += 3) {
      const OutputSpec::Pair pair{values[at], values[at + 1], values[at + 2]};
      // The channel must be below channels - 1, so with 2 channels only channel 0 passes.
      if (pair.channel < 0 || pair.channel >= spec.channels - 1 || (pair.source != 0 && pair.source != 1) ||
          pair.delay < -OutputSpec::kMaxPairDelay || pair.delay > OutputSpec::kMaxPairDelay) {
        return 0;
      }
      spec.pairs.push_back(pair);
    }
    specs.push_back(std::move(spec));
  }
  outputs->configure(specs);
  return 1;
}

void solvane_outputs_maintain(Outputs* outputs) { outputs->maintain(); }

int solvane_outputs_status(Outputs* outputs, solvane_output_status* out, int capacity) {
  const std::vector<Outputs::Status> all = outputs->status();
  // A capacity of 0 copies nothing and just asks for the count.
  for (int i = 0; i < std::min(capacity, static_cast<int>(all.size())); ++i) {
    const Outputs::Status& s = all[static_cast<size_t>(i)];
    out[i] = {s.device, s.resolvedDevice, s.running, s.master, s.latency, s.lag, s.peakLag};
  }
  return static_cast<int>(all.size());
}

void solvane_outputs_set_delay(Outputs* outputs, double micros) { outputs->setDelay(micros); }

double solvane_outputs_delay(Outputs* outputs) { return outputs->delay(); }

void solvane_outputs_set_streaming(Outputs* outputs, int on) { outputs->setStreaming(on != 0); }

int solvane_outputs_chirp(Outputs* outputs, int device, int channel, unsigned long long frame, int seed) {
  // Frames beyond kMaxChirpFrame are refused, so the unsigned value always fits the signed long
  // long passed on.
  if (frame > kMaxChirpFrame || channel < 0) return 0;
  return outputs->chirp(device, channel, static_cast<long long>(frame), static_cast<unsigned>(seed)) ? 1 : 0;
}

bool solvane_outputs_timeline(Outputs* outputs, long long* frame, double* time, double* rate) {
  return outputs->timeline().get(*frame, *time, *rate);
}

// The live frame divided by kBlockFrames gives the live block index.
long long solvane_outputs_live_block(Outputs* outputs) { return outputs->liveFrame() / solvane::kBlockFrames; }

bool solvane_outputs_levels(Outputs* outputs, unsigned char* out) {
  return outputs->levels(solvane::monotonicMicros(), out);
}

void solvane_outputs_set_gain(Outputs* outputs, float gain, double seconds) {
  // A non-finite ramp length such as NaN or infinity becomes 0 seconds.
  outputs->setGain(gain, std::isfinite(seconds) ? seconds : 0);
}

bool solvane_outputs_started(Outputs* outputs) { return outputs->started(); }

solvane::EngineHost* solvane_engine_create_recording(const char* wavPath) {
  // The device is made before the path check, and its unique_ptr frees it when the path is null or
  // paced start fails.
  auto device = std::make_unique<solvane::VirtualDevice>(std::vector<solvane::VirtualDevice::Endpoint>{{}});
  if (wavPath == nullptr || !device->startPaced(kRecordingPeriod, wavPath)) return nullptr;
  solvane::Backend* backend = device.get();
  return new solvane::EngineHost(backend, std::move(device));
}
