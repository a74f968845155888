/*
 * Records a sink's monitor on a thread of its own and points the client libraries and pactl at the
 * private server through environment variables. The MonitorRecorder constructor starts the thread,
 * which connects either by the PulseAudio protocol or natively to PipeWire, reports through a
 * promise whether recording began, and then feeds take() until stop() is set. take() stores the
 * left channel and groups frames into runs that each have a start time. timeOf() derives each
 * frame's time from its run, and onset(), rms() and skipped() scan the samples by those times.
 * left_ and runs_ are written by the thread without locking, so results are read after stop().
 */
#include "pulse_server.h"

#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <pulse/pulseaudio.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

#include "output/monotonic.h"
#include "output/pipewire_connection.h"
#include "output/pulse_connection.h"

namespace solvane::testing {

namespace {

// Frames per second behind every frame-to-time step: one frame is 1e6 / 48000 ≈ 20.8 µs.
constexpr double kRate = 48000;
// In µs (3 s): the connect timeout, and added to monotonicMicros() as a deadline.
constexpr double kTimeout = 3000000;

// The command's whole standard output, or empty when popen fails; pclose closes the pipe when pipe
// goes out of scope.
std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
  return out;
}

// Records through the PulseAudio protocol. The frame the server had written into the record
// stream by its timestamp was played by the sink then, plus the sink's latency (what the sink
// had rendered ahead) less the monitor's.
void recordPulse(MonitorRecorder& recorder, const std::string& sink, std::promise<bool>& ready,
                 const std::atomic<bool>& stop) {
  PulseConnection c;
  if (c.connect("Solvane test", kTimeout) != 0) return ready.set_value(false);
  // Stereo 32-bit float, 8 bytes a frame: the divisions by 8 below turn bytes into frames.
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(kRate), 2};
  pa_stream* stream = pa_stream_new(c.context(), "Solvane test monitor", &spec, nullptr);
  // Default maxlength, fragsize 240 frames (5 ms), so the server hands data over in small
  // fragments.
  pa_buffer_attr attr{static_cast<uint32_t>(-1), 0, 0, 0, 240 * 8};
  pa_stream_connect_record(stream, (sink + ".monitor").c_str(), &attr, PA_STREAM_ADJUST_LATENCY);
  // Asks for fresh timing info; the reply lands during later iterations, so the operation is
  // released at once.
  auto ask = [&] {
    if (pa_operation* o = pa_stream_update_timing_info(stream, nullptr, nullptr)) pa_operation_unref(o);
  };
  // A stream that fails or terminates instead of becoming ready counts as not started.
  const bool started =
      c.runUntil([&] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; }, monotonicMicros() + kTimeout) &&
      pa_stream_get_state(stream) == PA_STREAM_READY;
  if (started) ask();
  const bool timed =
      started && c.runUntil([&] { return pa_stream_get_timing_info(stream) != nullptr; }, monotonicMicros() + kTimeout);
  // The promise is set exactly once on every path, including the early return; the constructor
  // waits on it.
  ready.set_value(timed);
  long long frames = 0;
  double asked = monotonicMicros();
  while (timed && !stop.load() && PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
    if (!c.iterate(20000)) break;
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
      const pa_timing_info* info = pa_stream_get_timing_info(stream);
      // frames - write_index / 8 places this chunk against what the server had written at its
      // timestamp. For example, 480 frames already read and write_index 4800 bytes (600 frames)
      // gives -120 frames, so the chunk was played 2500 µs before the timestamp's frame.
      const double played = monotonicOfWallClock(info->timestamp.tv_sec, info->timestamp.tv_usec) -
                            static_cast<double>(info->source_usec) +
                            static_cast<double>(info->sink_usec) +
                            static_cast<double>(frames - info->write_index / 8) * 1e6 / kRate;
      const size_t count = bytes / 8;
      // A null pointer with a nonzero size is a hole; it is recorded as silence so the frame count
      // and the stamps stay in step.
      if (data != nullptr) {
        recorder.take(static_cast<const float*>(data), count, played);
      } else {
        const std::vector<float> hole(count * 2, 0.0f);
        recorder.take(hole.data(), count, played);
      }
      frames += static_cast<long long>(count);
      pa_stream_drop(stream);
    }
    // Timing info is refreshed at most every 20 ms.
    if (monotonicMicros() - asked > 20000) {
      ask();
      asked = monotonicMicros();
    }
  }
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

// Records natively from PipeWire: a capture stream on the sink's monitor takes the frames the
// sink played in the same graph cycle, whose start the graph timing gives. It asks for a long
// quantum so that the stream under test decides the graph's.
struct PipewireCapture {
  // Both are set before the stream connects, because the callbacks dereference them.
  MonitorRecorder* recorder = nullptr;
  pw_stream* stream = nullptr;
  pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;

  // Stores the new state for the runUntil predicate below to poll.
  static void onState(void* self, pw_stream_state, pw_stream_state state, const char*) {
    static_cast<PipewireCapture*>(self)->state = state;
  }

  static void onProcess(void* self) {
    auto& capture = *static_cast<PipewireCapture*>(self);
    pw_buffer* b = pw_stream_dequeue_buffer(capture.stream);
    if (b == nullptr) return;
    pw_time time{};
    // time.now is in ns. time.delay counts ticks of time.rate, converted to µs: a delay of 256 at
    // 1/48000 is 5333 µs.
    pw_stream_get_time_n(capture.stream, &time, sizeof time);
    const spa_data& data = b->buffer->datas[0];
    const double delay =
        time.rate.denom > 0 ? static_cast<double>(time.delay) * 1e6 * time.rate.num / time.rate.denom : 0;
    // Empty buffers are not recorded but are still queued back.
    if (data.data != nullptr && data.chunk->size > 0) {
      capture.recorder->take(static_cast<const float*>(data.data), data.chunk->size / 8,
                             static_cast<double>(time.now) / 1000 - delay);
    }
    pw_stream_queue_buffer(capture.stream, b);
  }
};

void recordPipewire(MonitorRecorder& recorder, const std::string& sink, std::promise<bool>& ready,
                    const std::atomic<bool>& stop) {
  PipewireConnection c;
  if (c.connect() != 0) return ready.set_value(false);
  PipewireCapture capture;
  capture.recorder = &recorder;
  // Captures the target sink's monitor; the latency 2048/48000 (≈ 42.7 ms) is the long quantum it
  // asks for.
  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                           PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_TARGET_OBJECT, sink.c_str(),
                                           PW_KEY_NODE_LATENCY, "2048/48000", nullptr);
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = PipewireCapture::onState;
  events.process = PipewireCapture::onProcess;
  capture.stream = pw_stream_new_simple(c.loop(), "Solvane test monitor", props, &events, &capture);
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.rate = static_cast<uint32_t>(kRate);
  info.channels = 2;
  info.position[0] = SPA_AUDIO_CHANNEL_FL;
  info.position[1] = SPA_AUDIO_CHANNEL_FR;
  uint8_t buffer[512];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, buffer, sizeof buffer);
  const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  const auto flags =
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
  // Requires a successful connect, reaching STREAMING before the connection is lost or the
  // deadline passes, and no loss at the end.
  const bool started = pw_stream_connect(capture.stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) == 0 &&
                       c.runUntil([&] { return capture.state == PW_STREAM_STATE_STREAMING || c.lost() != 0; },
                                  monotonicMicros() + kTimeout) &&
                       c.lost() == 0;
  ready.set_value(started);
  while (started && !stop.load() && c.lost() == 0) c.iterate(20000);
  pw_stream_destroy(capture.stream);
}

}  // namespace

// Sets the environment before any client connects, so every connection made afterwards reaches the
// private server.
PulseServer::PulseServer() {
  const std::string dir = SOLVANE_SERVER_DIR;
  setenv("PULSE_SERVER", ("unix:" + dir + "/pulse/native").c_str(), 1);
  // A PipeWire daemon is looked for here only: none in PulseAudio's directory.
  setenv("PIPEWIRE_RUNTIME_DIR", dir.c_str(), 1);
  // A cookie file is used only against PulseAudio.
  if (pipewire()) {
    unsetenv("PULSE_COOKIE");
  } else {
    setenv("PULSE_COOKIE", (dir + "/cookie").c_str(), 1);
  }
}

bool PulseServer::pipewire() { return SOLVANE_ON_PIPEWIRE != 0; }

std::string PulseServer::pactl(const std::string& arguments) const { return run("pactl " + arguments); }

int PulseServer::loadSink(const std::string& name, int rate, const std::string& format, int channels,
                          const std::string& properties) const {
  // PipeWire's null sinks mix float whatever they are asked; the device format a PipeWire sink
  // is configured with is its "audio.format" property.
  const std::string deviceFormat =
      pipewire() ? std::string(" audio.format=") + (format == "s16le" ? "S16LE" : "F32") : "";
  // The shell strips the single quotes, and the module keeps the double-quoted property list
  // together as one argument.
  const std::string out =
      pactl("load-module module-null-sink sink_name=" + name + " rate=" + std::to_string(rate) + " format=" + format +
            " channels=" + std::to_string(channels) + " 'sink_properties=\"device.description=" + name +
            deviceFormat + " " + properties + "\"'");
  // pactl prints the new module index; output that does not start with a number gives 0, which
  // callers treat as failure.
  return std::atoi(out.c_str());
}

void PulseServer::unload(int module) const { pactl("unload-module " + std::to_string(module)); }

bool PulseServer::restart() const {
  const std::string script = pipewire() ? "pipewire-server" : "pulse-server";
  // True only when the restart script exits with status 0.
  return std::system((std::string(SOLVANE_SERVER_SCRIPTS) + "/" + script + " restart " + SOLVANE_SERVER_DIR +
                      " >/dev/null 2>&1")
                         .c_str()) == 0;
}

// Blocks until the thread says whether recording started; a failure is reported with EXPECT, and
// the object is still constructed.
MonitorRecorder::MonitorRecorder(const std::string& sink) {
  std::promise<bool> ready;
  std::future<bool> started = ready.get_future();
  // The sink name is copied and the promise is moved into the thread.
  thread_ = std::thread([this, sink, r = std::move(ready)]() mutable {
    if (PulseServer::pipewire()) {
      recordPipewire(*this, sink, r, stop_);
    } else {
      recordPulse(*this, sink, r, stop_);
    }
  });
  EXPECT_TRUE(started.get()) << "recording " << sink;
}

MonitorRecorder::~MonitorRecorder() { stop(); }

// May be called more than once: the join happens only while the thread is joinable.
void MonitorRecorder::stop() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void MonitorRecorder::take(const float* frames, size_t count, double firstPlayed) {
  // Frames that follow on from the run before within the timing info's jitter continue it; a
  // larger step is where the sink skipped (or the recording lost frames).
  if (runs_.empty() || std::fabs(firstPlayed - timeOf(left_.size())) > 250) runs_.push_back({left_.size(), firstPlayed});
  // Interleaved stereo input: only the left sample of each frame is kept.
  for (size_t k = 0; k < count; ++k) left_.push_back(frames[2 * k]);
}

double MonitorRecorder::timeOf(size_t frame) const {
  // The last run starting at or before the frame holds it. -1 comes only when there are no runs,
  // because the first run starts at frame 0.
  auto after = std::upper_bound(runs_.begin(), runs_.end(), frame, [](size_t f, const Run& r) { return f < r.first; });
  if (after == runs_.begin()) return -1;
  const Run& run = *(after - 1);
  return run.time + static_cast<double>(frame - run.first) * 1e6 / kRate;
}

// Scans frames in order and returns the stamp of the first loud frame at or after from.
double MonitorRecorder::onset(float threshold, double from) const {
  for (size_t f = 0; f < left_.size(); ++f) {
    if (std::fabs(left_[f]) > threshold && timeOf(f) >= from) return timeOf(f);
  }
  return -1;
}

// 0 when no frame falls in the range.
double MonitorRecorder::rms(double from, double to) const {
  double sum = 0;
  int count = 0;
  for (size_t f = 0; f < left_.size(); ++f) {
    const double t = timeOf(f);
    if (t < from || t >= to) continue;
    sum += left_[f] * left_[f];
    ++count;
  }
  return count == 0 ? 0 : std::sqrt(sum / count);
}

bool MonitorRecorder::skipped(double from, double to) const {
  // On PipeWire a run that does not start where the one before it ended is a cycle the graph
  // skipped (its driver woke late) or the recording lost. PulseAudio's timing info moves by a
  // millisecond or two now and then without a skip; a skip of its sink is silence.
  for (size_t r = 1; PulseServer::pipewire() && r < runs_.size(); ++r) {
    // Where run r would start if it continued run r-1; a difference of more than 1 ms counts as a
    // skip.
    const double expected =
        runs_[r - 1].time + static_cast<double>(runs_[r].first - runs_[r - 1].first) * 1e6 / kRate;
    if (runs_[r].time >= from && runs_[r].time < to && std::fabs(runs_[r].time - expected) > 1000) return true;
  }
  // Two consecutive exactly-zero left samples in the range count as a skip on either server.
  for (size_t f = 1; f < left_.size(); ++f) {
    const double t = timeOf(f);
    if (t >= from && t < to && left_[f] == 0 && left_[f - 1] == 0) return true;
  }
  return false;
}

}  // namespace solvane::testing
