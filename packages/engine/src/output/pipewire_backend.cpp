// The native PipeWire implementation of the audio backend.
//
// How it maps the device model the outputs expect:
// - device numbers: sink node names, numbered in order of first sight, never forgotten, so a
//   sink that goes away and comes back keeps its number;
// - the default device: the "default.audio.sink" entry of the daemon's "default" metadata,
//   followed by the watch (pipewire_watch.h); a stream that follows the default ends when it
//   moves;
// - low-latency mode: the sink's device takes 48000 Hz 32-bit float at the output's width, and
//   the stream asks the graph for a 128-frame quantum; converted mode otherwise (10 ms);
// - one pw_stream per output, with a context of its own: its main loop runs on the output's
//   thread, its buffers are filled on the context's data thread (real-time where the system
//   allows it), which allocates, frees and locks nothing;
// - presentation time: the graph's timing (pw_stream_get_time_n): when the cycle began, the
//   delay from the graph's edge to the ear, the frames still queued in the stream, and the
//   one cycle a buffer filled now waits before the graph takes it;
// - error codes in log lines are the daemon's (negative errno values) and their texts.
#include "output/pipewire_backend.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "output/device_errors.h"
#include "output/device_table.h"
#include "output/log.h"
#include "output/monotonic.h"
#include "output/outputs.h"
#include "output/pipewire_connection.h"
#include "output/pipewire_watch.h"
#include "output/present_time.h"

namespace solvane {

namespace {

constexpr double kTimeout = 3000000;  // µs for the daemon to answer while opening
// A stream the graph has not asked for anything this long has stopped.
constexpr double kSilenceMicros = 2000000;
constexpr int kLowLatencyFrames = 128;  // 2.7 ms
constexpr int kConvertedFrames = 480;   // 10 ms

DeviceTable table;
DeviceErrors errors;

// Channel positions in the order of the output's channels (the WAVE extensible order), then
// auxiliary channels.
constexpr spa_audio_channel kPositions[] = {
    SPA_AUDIO_CHANNEL_FL,  SPA_AUDIO_CHANNEL_FR,  SPA_AUDIO_CHANNEL_FC,  SPA_AUDIO_CHANNEL_LFE, SPA_AUDIO_CHANNEL_RL,
    SPA_AUDIO_CHANNEL_RR,  SPA_AUDIO_CHANNEL_FLC, SPA_AUDIO_CHANNEL_FRC, SPA_AUDIO_CHANNEL_RC,  SPA_AUDIO_CHANNEL_SL,
    SPA_AUDIO_CHANNEL_SR,  SPA_AUDIO_CHANNEL_TC,  SPA_AUDIO_CHANNEL_TFL, SPA_AUDIO_CHANNEL_TFC, SPA_AUDIO_CHANNEL_TFR,
    SPA_AUDIO_CHANNEL_TRL, SPA_AUDIO_CHANNEL_TRC, SPA_AUDIO_CHANNEL_TRR};

uint32_t positionOf(int channel) {
  const auto named = static_cast<int>(std::size(kPositions));
  return channel < named ? static_cast<uint32_t>(kPositions[channel])
                         : static_cast<uint32_t>(SPA_AUDIO_CHANNEL_AUX0) + static_cast<uint32_t>(channel - named);
}

class PipewireStream : public Output {
 public:
  PipewireStream(Outputs& outputs, const OutputSpec& spec)
      : Output(spec), outputs_(outputs), frameBytes_(sizeof(float) * static_cast<size_t>(spec.channels)) {}
  ~PipewireStream() override { close(); }

  void close() override {
    if (!thread_.joinable()) return;
    stop_.store(true);
    {
      std::lock_guard<std::mutex> hold(wakeLock_);
      if (wake_ != nullptr) pw_loop_signal_event(wakeLoop_, wake_);
    }
    thread_.join();
  }

  bool running() const override {
    return thread_.joinable() && !ended_.load() &&
           (device() >= 1 || generation_ == PipewireWatch::get().generation());
  }
  bool isOpen() const override { return thread_.joinable(); }

  // Blocks until the output's thread has opened the stream or given up.
  bool openStream() override {
    // The watch must know the current default, so that a change right after the open counts.
    PipewireWatch& watch = PipewireWatch::get();
    if (!watch.ready(kTimeout)) return fail("connect", -ECONNREFUSED);
    stop_.store(false);
    ended_.store(false);
    generation_ = watch.generation();
    std::promise<bool> opened;
    std::future<bool> result = opened.get_future();
    thread_ = std::thread([this, p = std::move(opened)]() mutable { run(p); });
    if (result.get()) return true;
    thread_.join();
    return false;
  }

 private:
  void run(std::promise<bool>& opened) {
    {
      PipewireConnection c;
      spa_source* wake = c.loop() != nullptr ? pw_loop_add_event(c.loop(), onWake, this) : nullptr;
      {
        std::lock_guard<std::mutex> hold(wakeLock_);
        wakeLoop_ = c.loop();
        wake_ = wake;
      }
      const bool ok = openDevice(c);
      opened.set_value(ok);
      if (ok) play(c);
      if (stream_ != nullptr) dropStream();
      std::lock_guard<std::mutex> hold(wakeLock_);
      if (wake_ != nullptr) pw_loop_destroy_source(wakeLoop_, wake_);
      wake_ = nullptr;
      wakeLoop_ = nullptr;
    }
    ended_.store(true);
  }

  bool fail(const char* step, int code) {
    if (errors.changed(device(), code, ownError_)) {
      logLine("output %d: %s failed (%d: %s)", device(), step, code, spa_strerror(code));
    }
    return false;
  }

  bool openDevice(PipewireConnection& c) {
    if (const int error = c.connect()) return fail("connect", error);
    PipewireWatch& watch = PipewireWatch::get();
    const std::string name = device() == 0 ? watch.defaultSink() : table.nameOf(device());
    if (name.empty()) return fail("find the device", device() == 0 ? -ENOENT : -EINVAL);
    SinkNode sink;
    if (!watch.sink(name, sink)) return fail("find the device", -ENOENT);
    const int number = table.numberFor(name);
    resolvedDevice.store(device() == 0 ? 0 : number);

    const int mixChannels = sink.channels > 0 ? sink.channels : 2;
    if (mixChannels < channels() && !(channels() == 2 && mixChannels == 1)) {
      logLine("output %d has %d channels, not %d", device(), mixChannels, channels());
      return fail("channels", -EINVAL);
    }
    bool lowLatency = false;
    if (sink.rate == Outputs::kRate && sink.format.starts_with("F32") && mixChannels == channels()) {
      const int refused = connectStream(c, name, kLowLatencyFrames);
      if (refused != 0)
        logLine("output %d: low-latency stream refused (%d: %s)", device(), refused, spa_strerror(refused));
      lowLatency = refused == 0;
    }
    if (!lowLatency) {
      if (const int error = connectStream(c, name, kConvertedFrames)) return fail("initialize", error);
    }
    logLine("output %d (device %d): %d Hz %d ch mix, %d frames, %s", device(), resolvedDevice.load(),
            sink.rate > 0 ? sink.rate : Outputs::kRate, mixChannels, quantum_.load(),
            lowLatency ? "low latency" : "converted");
    errors.clear(device(), ownError_);
    underruns.store(0);
    return true;
  }

  // 0 when the graph has started taking the stream's buffers, else a negative errno value.
  int connectStream(PipewireConnection& c, const std::string& sink, int frames) {
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
                          PW_KEY_APP_NAME, "Solvane", PW_KEY_NODE_NAME, "Solvane output", PW_KEY_TARGET_OBJECT,
                          sink.c_str(), nullptr);
    pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%d/%d", frames, Outputs::kRate);
    // A stream on a numbered device stays there; one on the default may be moved by the daemon.
    if (device() >= 1) pw_properties_set(props, PW_KEY_NODE_DONT_RECONNECT, "true");
    stream_ = pw_stream_new(c.core(), "Solvane output", props);
    if (stream_ == nullptr) return -errno;
    state_ = PW_STREAM_STATE_UNCONNECTED;
    streamError_ = 0;
    quantum_.store(0);
    lastProcess_.store(0);
    pw_stream_add_listener(stream_, &streamHook_, &kStreamEvents, this);

    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = Outputs::kRate;
    info.channels = static_cast<uint32_t>(channels());
    for (int k = 0; k < channels() && k < static_cast<int>(SPA_AUDIO_MAX_CHANNELS); ++k) info.position[k] = positionOf(k);
    uint8_t buffer[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    int error = pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1);
    // Started when the graph first asks for a buffer: that also tells the quantum it granted.
    const double deadline = monotonicMicros() + kTimeout;
    if (error == 0 && !c.runUntil([&] { return quantum_.load() > 0 || failed(c) != 0; }, deadline)) error = -ETIMEDOUT;
    if (error == 0) error = failed(c);
    if (error == 0) return 0;
    dropStream();
    return error;
  }

  // The error that stopped the stream or its connection, 0 while both hold.
  int failed(const PipewireConnection& c) const {
    if (c.lost() != 0) return c.lost();
    if (state_ == PW_STREAM_STATE_ERROR) return streamError_ != 0 ? streamError_ : -EIO;
    return 0;
  }

  void dropStream() {
    spa_hook_remove(&streamHook_);
    pw_stream_destroy(stream_);
    stream_ = nullptr;
  }

  void play(PipewireConnection& c) {
    while (!stop_.load()) {
      if (device() == 0 && generation_ != PipewireWatch::get().generation()) return;
      if (const int error = failed(c)) {
        fail("stream", error);
        return;
      }
      if (state_ == PW_STREAM_STATE_UNCONNECTED) {
        fail("stream", -ENOTCONN);
        return;
      }
      const double quiet = monotonicMicros() - lastProcess_.load(std::memory_order_relaxed);
      if (quiet > kSilenceMicros) {
        logLine("output %d stopped asking for audio", device());
        return;
      }
      c.iterate(std::min(kSilenceMicros - quiet, 250000.0));
    }
  }

  static void onWake(void*, uint64_t) {}

  static void onState(void* self, pw_stream_state, pw_stream_state state, const char*) {
    auto& s = *static_cast<PipewireStream*>(self);
    s.state_ = state;
    if (state == PW_STREAM_STATE_ERROR) s.streamError_ = -EIO;
  }

  static void onProcess(void* self) { static_cast<PipewireStream*>(self)->fill(); }

  // The data thread, once per graph cycle: never allocates, frees, locks or waits.
  void fill() {
    pw_buffer* b = pw_stream_dequeue_buffer(stream_);
    if (b == nullptr) return;
    const double now = monotonicMicros();
    pw_time time{};
    pw_stream_get_time_n(stream_, &time, sizeof time);
    spa_data& data = b->buffer->datas[0];
    uint32_t frames = data.data != nullptr ? data.maxsize / static_cast<uint32_t>(frameBytes_) : 0;
    if (b->requested > 0) frames = std::min(frames, static_cast<uint32_t>(b->requested));
    if (frames > 0) {
      GraphTiming timing;
      timing.cycleStart = static_cast<double>(time.now) / 1000;
      if (time.rate.denom > 0)
        timing.delay = static_cast<double>(time.delay) * 1000000 * time.rate.num / time.rate.denom;
      timing.queuedFrames = static_cast<double>(time.queued + time.buffered);
      timing.cycleFrames = b->requested > 0 ? static_cast<double>(b->requested) : frames;
      outputs_.serve(*this, static_cast<float*>(data.data), static_cast<int>(frames), now,
                     presentFromGraph(timing, Outputs::kRate, now));
    }
    data.chunk->offset = 0;
    data.chunk->stride = static_cast<int32_t>(frameBytes_);
    data.chunk->size = frames * static_cast<uint32_t>(frameBytes_);
    b->size = frames;
    pw_stream_queue_buffer(stream_, b);
    lastProcess_.store(now, std::memory_order_relaxed);
    if (quantum_.load(std::memory_order_relaxed) == 0) quantum_.store(static_cast<int>(frames));
  }

  static inline const pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onState;
    events.process = onProcess;
    return events;
  }();

  Outputs& outputs_;
  const size_t frameBytes_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  int generation_ = 0;
  std::atomic<int> ownError_{0};
  // The output's thread.
  pw_stream* stream_ = nullptr;
  spa_hook streamHook_{};
  pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;
  int streamError_ = 0;
  // Written by the data thread.
  std::atomic<double> lastProcess_{0};
  std::atomic<int> quantum_{0};  // frames of the first buffer the graph asked for
  // The output's loop and wake-up event, for close() to interrupt its wait.
  std::mutex wakeLock_;
  pw_loop* wakeLoop_ = nullptr;
  spa_source* wake_ = nullptr;
};

class PipewireBackend : public Backend {
 public:
  std::unique_ptr<Output> make(Outputs& outputs, const OutputSpec& spec) override {
    return std::make_unique<PipewireStream>(outputs, spec);
  }
  void warn(const char* message) override { logLine("%s", message); }
};

}  // namespace

void startPipewire() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

bool pipewireReachable() {
  startPipewire();
  PipewireConnection c;
  return c.connect() == 0;
}

Backend* pipewireBackend() {
  static PipewireBackend backend;
  return &backend;
}

std::vector<OutputDevice> pipewireOutputs() {
  PipewireWatch& watch = PipewireWatch::get();
  if (!watch.ready(kTimeout)) return {};
  const std::string defaultName = watch.defaultSink();
  std::vector<OutputDevice> list;
  for (const SinkNode& sink : watch.sinks()) {
    list.push_back(OutputDevice{table.numberFor(sink.name), sink.description.empty() ? "Audio output" : sink.description,
                                sink.channels > 0 ? sink.channels : 2, deviceKind(sink.bus, sink.formFactor),
                                sink.name == defaultName});
  }
  std::stable_partition(list.begin(), list.end(), [](const OutputDevice& d) { return d.isDefault; });
  return list;
}

}  // namespace solvane
