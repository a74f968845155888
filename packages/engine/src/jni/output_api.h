#pragma once

// The flat interface of the outputs, under the JNI adapters. Internal to the library.

#include <cstddef>
#include <cstdint>

namespace solvane {
class Outputs;
struct EngineHost;
}  // namespace solvane

// One status record: a configured output, or the fallback (device -1) after them.
struct solvane_output_status {
  int32_t device;
  int32_t resolvedDevice;
  bool running;
  bool master;
  double latencyMs;
  double lagMs;
  double peakLagMs;
};

// Parses the layout array [n, then n records of device, channels, pair count and that many
// (channel, source, delay) triples] and configures; 0 on a malformed array (nothing changes).
int solvane_outputs_configure(solvane::Outputs* outputs, const int32_t* values, size_t count);
void solvane_outputs_maintain(solvane::Outputs* outputs);
// Copies up to capacity records; returns how many there are.
int solvane_outputs_status(solvane::Outputs* outputs, solvane_output_status* out, int capacity);
void solvane_outputs_set_delay(solvane::Outputs* outputs, double micros);
double solvane_outputs_delay(solvane::Outputs* outputs);
void solvane_outputs_set_streaming(solvane::Outputs* outputs, int on);
int solvane_outputs_chirp(solvane::Outputs* outputs, int device, int channel, unsigned long long frame, int seed);
bool solvane_outputs_timeline(solvane::Outputs* outputs, long long* frame, double* time, double* rate);
long long solvane_outputs_live_block(solvane::Outputs* outputs);
// The six level bytes of what is heard now (decks 1-4, main left, main right).
bool solvane_outputs_levels(solvane::Outputs* outputs, unsigned char* out);
void solvane_outputs_set_gain(solvane::Outputs* outputs, float gain, double seconds);
bool solvane_outputs_started(solvane::Outputs* outputs);

// An engine that plays on a virtual device paced by the monotonic clock, writing what it
// plays into a 16-bit stereo WAV file at `wavPath`: for machines without a sound server.
// Null when the file cannot be created.
solvane::EngineHost* solvane_engine_create_recording(const char* wavPath);
