// The microphone as a record stream from the sound server's default source.
//
// How it maps the capture client: the format is asked of the server, which converts from the
// source's own; the media role "production" keeps voice processing (echo cancelling filters)
// away from the stream; a captured packet is one fragment of the stream, and a hole in it is a
// silent packet (zeros); the performance-counter time of a packet is the stream's latency read
// on the monotonic clock: the first sample of a fragment was captured `latency` before now. For
// the monitor of a sink the server dates samples by when the sink plays them, which is what a
// chirp measured through it needs.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "output/log.h"
#include "output/monotonic.h"
#include "output/pulse_connection.h"
#include "platform/microphone.h"

namespace solvane {

namespace {

constexpr double kTimeout = 3000000;  // µs for the server to answer while opening
constexpr double kPoll = 5000;        // µs between drains
constexpr int kFragmentFrames = 240;  // 5 ms

struct StreamDeleter {
  void operator()(pa_stream* s) const {
    pa_stream_disconnect(s);
    pa_stream_unref(s);
  }
};
using Stream = std::unique_ptr<pa_stream, StreamDeleter>;

int fail(const char* step, int code) {
  logLine("microphone: %s failed (%d: %s)", step, code, pa_strerror(code));
  return -1;
}

// Connects a record stream to the default source; null with the server's error code.
Stream connect(PulseConnection& c, int& error) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(kMicrophoneRate), 1};
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "production");
  Stream stream(pa_stream_new_with_proplist(c.context(), "Solvane microphone", &spec, nullptr, properties));
  pa_proplist_free(properties);
  if (!stream) {
    error = c.error();
    return nullptr;
  }
  const uint32_t unset = static_cast<uint32_t>(-1);
  const pa_buffer_attr attr{unset, unset, unset, unset, static_cast<uint32_t>(kFragmentFrames * sizeof(float))};
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                    PA_STREAM_AUTO_TIMING_UPDATE);
  if (pa_stream_connect_record(stream.get(), nullptr, &attr, flags) < 0) {
    error = c.error();
    return nullptr;
  }
  pa_stream_state_t state = PA_STREAM_UNCONNECTED;
  const bool settled = c.runUntil(
      [&] {
        state = pa_stream_get_state(stream.get());
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      },
      monotonicMicros() + kTimeout);
  if (state == PA_STREAM_READY) return stream;
  error = settled ? c.error() : PA_ERR_TIMEOUT;
  if (error == 0) error = PA_ERR_UNKNOWN;
  return nullptr;
}

// What the recording has kept so far.
struct Kept {
  float* samples;
  int capacity;
  int count = 0;
  double start = -1;  // µs; negative until a fragment carried a time
};

// Takes every fragment the stream holds; false when the stream broke.
bool drain(pa_stream* stream, Kept& kept) {
  while (kept.count < kept.capacity && pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0) return false;
    if (bytes == 0) break;
    if (kept.start < 0) {
      pa_usec_t latency = 0;
      int negative = 0;
      if (pa_stream_get_latency(stream, &latency, &negative) == 0) {
        const double captured =
            monotonicMicros() - (negative != 0 ? -static_cast<double>(latency) : static_cast<double>(latency));
        kept.start = captured - kept.count * 1e6 / kMicrophoneRate;
      }
    }
    const int frames = std::min(static_cast<int>(bytes / sizeof(float)), kept.capacity - kept.count);
    if (data != nullptr) {
      std::memcpy(kept.samples + kept.count, data, static_cast<size_t>(frames) * sizeof(float));
    } else {
      std::fill_n(kept.samples + kept.count, frames, 0.0f);
    }
    kept.count += frames;
    pa_stream_drop(stream);
  }
  return true;
}

}  // namespace

int recordMicrophone(double until, float* samples, int capacity, long long& start) {
  if (capacity <= 0 || monotonicMicros() >= until) return -1;
  PulseConnection c;
  if (const int error = c.connect("Solvane microphone", kTimeout)) return fail("connect", error);
  int error = 0;
  Stream stream = connect(c, error);
  if (!stream) return fail("record", error);
  Kept kept{samples, capacity};
  while (kept.count < capacity) {
    const double left = until - monotonicMicros();
    if (left <= 0) break;
    if (!c.iterate(std::min(left, kPoll)) || !drain(stream.get(), kept)) break;
  }
  if (kept.start < 0) return -1;
  start = static_cast<long long>(kept.start);
  return kept.count;
}

}  // namespace solvane
