// The PulseAudio implementation of the audio backend (also serves PipeWire desktops).
//
// How it maps the device model the outputs expect:
// - device numbers: sink names, numbered in order of first sight, never forgotten, so a sink
//   that goes away and comes back keeps its number;
// - the default device: the server's default sink; a watcher thread counts its changes from
//   the server's change events, and a stream that follows the default ends when it moves;
// - low-latency mode: the sink already mixes 48000 Hz 32-bit float at the output's width, so
//   nothing converts and a small buffer is asked for; converted mode otherwise (the server
//   converts and resamples, with a 10 ms buffer). A PipeWire server reports every sink as float
//   and names the device's own format in the sink's "audio.format" property, which then decides;
// - one device thread per stream, running the stream's own main loop and filling the buffer
//   in the write callback, at real-time priority when the system allows it;
// - presentation time: from the server's timing info (how far it had read the stream at its
//   timestamp, and the sink's latency), asked for every 100 ms and after each underflow;
//   underruns: the stream's underflow notifications;
// - error codes in log lines are the server's error codes and texts.
#include "output/pulse_backend.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "output/device_errors.h"
#include "output/device_table.h"
#include "output/log.h"
#include "output/monotonic.h"
#include "output/outputs.h"
#include "output/present_time.h"
#include "output/pulse_connection.h"

namespace solvane {

namespace {

constexpr double kTimeout = 3000000;        // µs for the server to answer while opening
// A stream that asks for nothing this long after what it was given has played has stopped.
constexpr double kSilenceMicros = 2000000;
constexpr int kLowLatencyFrames = 256;      // 5.3 ms
constexpr int kLowLatencyRequest = 128;
constexpr int kConvertedFrames = 480;  // 10 ms
constexpr double kTimingInterval = 100000;  // µs between requests for the server's timing info

DeviceTable table;
DeviceErrors errors;
std::atomic<int> defaultGeneration{0};

struct SinkFacts {
  std::string name;
  std::string description;
  std::string bus;
  std::string formFactor;
  pa_sample_spec spec{};
  bool float32 = false;  // the device mixes 32-bit float
};

SinkFacts factsOf(const pa_sink_info& info) {
  SinkFacts facts;
  facts.name = info.name != nullptr ? info.name : "";
  facts.description = info.description != nullptr ? info.description : "";
  auto property = [&](const char* key) {
    const char* value = pa_proplist_gets(info.proplist, key);
    return std::string(value != nullptr ? value : "");
  };
  facts.bus = property(PA_PROP_DEVICE_BUS);
  facts.formFactor = property(PA_PROP_DEVICE_FORM_FACTOR);
  facts.spec = info.sample_spec;
  const std::string deviceFormat = property("audio.format");
  facts.float32 = deviceFormat.empty() ? info.sample_spec.format == PA_SAMPLE_FLOAT32NE : deviceFormat.starts_with("F32");
  return facts;
}

std::string defaultSinkName(PulseConnection& c) {
  std::string name;
  auto onInfo = [](pa_context*, const pa_server_info* info, void* out) {
    if (info != nullptr && info->default_sink_name != nullptr)
      *static_cast<std::string*>(out) = info->default_sink_name;
  };
  c.finish(pa_context_get_server_info(c.context(), onInfo, &name), kTimeout);
  return name;
}

std::vector<SinkFacts> sinks(PulseConnection& c, const char* name) {
  std::vector<SinkFacts> found;
  auto onSink = [](pa_context*, const pa_sink_info* info, int eol, void* out) {
    if (eol == 0 && info != nullptr) static_cast<std::vector<SinkFacts>*>(out)->push_back(factsOf(*info));
  };
  pa_operation* operation = name != nullptr ? pa_context_get_sink_info_by_name(c.context(), name, onSink, &found)
                                            : pa_context_get_sink_info_list(c.context(), onSink, &found);
  c.finish(operation, kTimeout);
  return found;
}

// Counts changes of the default sink for as long as the process lives, reconnecting when
// the server goes away.
class DefaultWatcher {
 public:
  void run(std::promise<void>& ready) {
    bool complained = false;
    bool announced = false;
    while (true) {
      PulseConnection c;
      if (c.connect("Solvane default watcher", kTimeout) == 0) {
        complained = false;
        pa_context_set_subscribe_callback(c.context(), onEvent, this);
        c.finish(pa_context_subscribe(c.context(), PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr), kTimeout);
        note(defaultSinkName(c));
        if (!announced) ready.set_value();
        announced = true;
        while (pa_context_get_state(c.context()) == PA_CONTEXT_READY && c.iterate(1e9)) {
        }
      } else {
        if (!complained) logLine("can't watch the default output");
        complained = true;
        if (!announced) ready.set_value();
        announced = true;
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }

 private:
  static void onEvent(pa_context* context, pa_subscription_event_type_t, uint32_t, void* self) {
    auto onInfo = [](pa_context*, const pa_server_info* info, void* watcher) {
      if (info != nullptr && info->default_sink_name != nullptr) {
        static_cast<DefaultWatcher*>(watcher)->note(info->default_sink_name);
      }
    };
    if (pa_operation* o = pa_context_get_server_info(context, onInfo, self)) pa_operation_unref(o);
  }

  void note(const std::string& name) {
    if (name.empty()) return;
    if (!last_.empty() && name != last_) defaultGeneration.fetch_add(1);
    last_ = name;
  }

  std::string last_;
};

// Started once per process, from the first stream that opens; waits until the watcher knows
// the current default so that a change right after an open is not missed.
void watchDefault() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::promise<void> ready;
    std::future<void> known = ready.get_future();
    std::thread([r = std::move(ready)]() mutable {
      static DefaultWatcher watcher;
      watcher.run(r);
    }).detach();
    known.wait_for(std::chrono::microseconds(static_cast<long long>(kTimeout)));
  });
}

void raisePriority() {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
  // Where the system does not allow real-time scheduling the thread keeps normal priority.
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

class PulseStream : public Output {
 public:
  PulseStream(Outputs& outputs, const OutputSpec& spec)
      : Output(spec), outputs_(outputs), frameBytes_(sizeof(float) * static_cast<size_t>(spec.channels)) {}
  ~PulseStream() override { close(); }

  void close() override {
    if (!thread_.joinable()) return;
    stop_.store(true);
    {
      std::lock_guard<std::mutex> hold(wakeLock_);
      if (connection_ != nullptr) connection_->wakeUp();
    }
    thread_.join();
  }

  bool running() const override {
    return thread_.joinable() && !ended_.load() && (device() >= 1 || generation_ == defaultGeneration.load());
  }
  bool isOpen() const override { return thread_.joinable(); }

  // Blocks until the device thread has opened the stream or given up.
  bool openStream() override {
    watchDefault();
    stop_.store(false);
    ended_.store(false);
    generation_ = defaultGeneration.load();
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
      PulseConnection c;
      {
        std::lock_guard<std::mutex> hold(wakeLock_);
        connection_ = &c;
      }
      const bool ok = openDevice(c);
      opened.set_value(ok);
      if (ok) {
        raisePriority();
        play(c);
      }
      if (stream_ != nullptr) dropStream();
      std::lock_guard<std::mutex> hold(wakeLock_);
      connection_ = nullptr;
    }
    ended_.store(true);
  }

  bool fail(const char* step, int code) {
    if (errors.changed(device(), code, ownError_)) {
      logLine("output %d: %s failed (%d: %s)", device(), step, code, pa_strerror(code));
    }
    return false;
  }

  bool openDevice(PulseConnection& c) {
    if (const int error = c.connect("Solvane", kTimeout)) return fail("connect", error);
    const std::string name = device() == 0 ? defaultSinkName(c) : table.nameOf(device());
    if (name.empty()) return fail("find the device", device() == 0 ? PA_ERR_NOENTITY : PA_ERR_INVALID);
    const std::vector<SinkFacts> found = sinks(c, name.c_str());
    if (found.empty()) return fail("find the device", PA_ERR_NOENTITY);
    const int number = table.numberFor(name);
    resolvedDevice.store(device() == 0 ? 0 : number);

    const pa_sample_spec& mix = found[0].spec;
    if (mix.channels < channels() && !(channels() == 2 && mix.channels == 1)) {
      logLine("output %d has %d channels, not %d", device(), mix.channels, channels());
      return fail("channels", PA_ERR_INVALID);
    }
    bool lowLatency = false;
    if (mix.rate == Outputs::kRate && found[0].float32 && mix.channels == channels()) {
      const int refused = connectStream(c, name, kLowLatencyFrames, kLowLatencyRequest);
      if (refused != 0)
        logLine("output %d: low-latency stream refused (%d: %s)", device(), refused, pa_strerror(refused));
      lowLatency = refused == 0;
    }
    if (!lowLatency) {
      if (const int error = connectStream(c, name, kConvertedFrames, -1)) return fail("initialize", error);
    }
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_);
    const uint32_t bufferFrames = attr != nullptr ? static_cast<uint32_t>(attr->tlength / frameBytes_) : 0;
    streamLatency_ = bufferFrames * 1000000.0 / Outputs::kRate;
    logLine("output %d (device %d): %u Hz %d ch mix, %u frames, %s", device(), resolvedDevice.load(), mix.rate,
            mix.channels, bufferFrames, lowLatency ? "low latency" : "converted");
    errors.clear(device(), ownError_);
    underruns.store(0);
    return true;
  }

  // 0 when the stream plays on the sink, else the server's error code.
  int connectStream(PulseConnection& c, const std::string& sink, int frames, int request) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(Outputs::kRate),
                              static_cast<uint8_t>(channels())};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, static_cast<unsigned>(channels()), PA_CHANNEL_MAP_WAVEEX);
    stream_ = pa_stream_new(c.context(), "Solvane output", &spec, &map);
    if (stream_ == nullptr) return c.error();
    pa_stream_set_write_callback(stream_, onWrite, this);
    pa_stream_set_underflow_callback(stream_, onUnderflow, this);
    streamLatency_ = frames * 1000000.0 / Outputs::kRate;
    heardBy_ = 0;
    timingAsked_ = -kTimingInterval;
    timingPending_ = false;
    const uint32_t unset = static_cast<uint32_t>(-1);
    pa_buffer_attr attr{unset, static_cast<uint32_t>(frames * frameBytes_), unset,
                        request > 0 ? static_cast<uint32_t>(request * frameBytes_) : unset, unset};
    // Timing info is asked for as the stream plays (askTiming), never interpolated.
    int flags = PA_STREAM_ADJUST_LATENCY;
    // A stream on a numbered device stays there; one on the default may be moved by the server.
    if (device() >= 1) flags |= PA_STREAM_DONT_MOVE;
    if (pa_stream_connect_playback(stream_, sink.c_str(), &attr, static_cast<pa_stream_flags_t>(flags), nullptr,
                                   nullptr) < 0) {
      const int error = c.error();
      dropStream();
      return error;
    }
    pa_stream_state_t state = PA_STREAM_UNCONNECTED;
    const bool settled = c.runUntil(
        [&] {
          state = pa_stream_get_state(stream_);
          return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        monotonicMicros() + kTimeout);
    if (state == PA_STREAM_READY) {
      // The first buffer's presentation time comes from the server's timing info too. The first
      // request can come before the stream is reported ready, with none yet.
      askTiming(monotonicMicros());
      c.runUntil([&] { return !timingPending_; }, monotonicMicros() + kTimeout);
      return 0;
    }
    const int error = settled ? c.error() : PA_ERR_TIMEOUT;
    dropStream();
    return error != 0 ? error : PA_ERR_UNKNOWN;
  }

  void dropStream() {
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  void play(PulseConnection& c) {
    lastRequest_ = monotonicMicros();
    while (!stop_.load()) {
      if (device() == 0 && generation_ != defaultGeneration.load()) return;
      if (broken_ || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
        fail("stream", c.error() != 0 ? c.error() : PA_ERR_KILLED);
        return;
      }
      askTiming(monotonicMicros());
      const double quiet = monotonicMicros() - std::max(lastRequest_, heardBy_);
      if (quiet > kSilenceMicros) {
        logLine("output %d stopped asking for audio", device());
        return;
      }
      if (!c.iterate(kSilenceMicros - quiet)) return;
    }
  }

  // When the next frame written will be heard, from the server's latest timing info.
  double present(double now) const {
    const pa_timing_info* info = pa_stream_get_timing_info(stream_);
    if (info == nullptr || info->read_index_corrupt != 0 || info->write_index_corrupt != 0) {
      return now + streamLatency_;
    }
    const auto frameBytes = static_cast<int64_t>(frameBytes_);
    StreamTiming timing;
    timing.stamp = monotonicOfWallClock(info->timestamp.tv_sec, info->timestamp.tv_usec);
    timing.readFrames = info->read_index / frameBytes;
    timing.sinkLatency = static_cast<double>(info->sink_usec);
    timing.configuredLatency = static_cast<double>(info->configured_sink_usec);
    timing.playing = info->playing != 0;
    // The write index includes everything written since the info was current.
    return presentFromStream(timing, info->write_index / frameBytes, Outputs::kRate, now);
  }

  // Asks for fresh timing info when the last answer is old enough, or said the stream was not
  // being read (which it is again soon after).
  void askTiming(double now) {
    const pa_timing_info* info = pa_stream_get_timing_info(stream_);
    const double interval = info != nullptr && info->playing == 0 ? kTimingInterval / 10 : kTimingInterval;
    if (timingPending_ || now - timingAsked_ < interval) return;
    if (pa_operation* o = pa_stream_update_timing_info(stream_, onTiming, this)) {
      pa_operation_unref(o);
      timingPending_ = true;
      timingAsked_ = now;
    }
  }

  // The server asks for more only once most of what it holds has played. A sink that rendered far
  // ahead (a virtual sink that has just started, say) holds a new stream's first data for up to
  // its own 2 s block, and that is not a device that stopped: what was given counts as played
  // once the timing info says it is heard, or the sink has played all it rendered.
  static void onTiming(pa_stream* stream, int, void* self) {
    auto& s = *static_cast<PulseStream*>(self);
    s.timingPending_ = false;
    const double now = monotonicMicros();
    const pa_timing_info* info = pa_stream_get_timing_info(stream);
    const double rendered = info != nullptr ? now + static_cast<double>(info->sink_usec) : now;
    s.heardBy_ = std::max({s.heardBy_, s.present(now), rendered});
  }

  static void onWrite(pa_stream*, size_t bytes, void* self) { static_cast<PulseStream*>(self)->fill(bytes); }
  static void onUnderflow(pa_stream*, void* self) {
    auto& s = *static_cast<PulseStream*>(self);
    s.underruns.fetch_add(1);
    // An underrun moves the time everything after it is heard.
    s.timingAsked_ = -kTimingInterval;
    s.askTiming(monotonicMicros());
  }

  // The write callback, on the device thread: the buffers come from the server's shared pool.
  void fill(size_t bytes) {
    const double now = monotonicMicros();
    lastRequest_ = now;
    askTiming(now);
    double heard = present(now);
    while (bytes >= frameBytes_) {
      void* data = nullptr;
      size_t size = bytes;
      if (pa_stream_begin_write(stream_, &data, &size) < 0 || data == nullptr) {
        broken_ = true;
        return;
      }
      const int frames = static_cast<int>(std::min(size, bytes) / frameBytes_);
      if (frames == 0) {
        pa_stream_cancel_write(stream_);
        return;
      }
      outputs_.serve(*this, static_cast<float*>(data), frames, now, heard);
      const size_t written = static_cast<size_t>(frames) * frameBytes_;
      if (pa_stream_write(stream_, data, written, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        broken_ = true;
        return;
      }
      bytes -= written;
      heard += frames * 1000000.0 / Outputs::kRate;
    }
    heardBy_ = heard;
  }

  Outputs& outputs_;
  const size_t frameBytes_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  int generation_ = 0;
  std::atomic<int> ownError_{0};
  // Device thread.
  double streamLatency_ = 0;
  double lastRequest_ = 0;
  double heardBy_ = 0;  // when the last frame written so far is heard
  double timingAsked_ = 0;
  bool timingPending_ = false;
  bool broken_ = false;
  pa_stream* stream_ = nullptr;
  // The device thread's connection, for close() to wake its wait.
  std::mutex wakeLock_;
  PulseConnection* connection_ = nullptr;
};

class PulseBackend : public Backend {
 public:
  std::unique_ptr<Output> make(Outputs& outputs, const OutputSpec& spec) override {
    return std::make_unique<PulseStream>(outputs, spec);
  }
  void warn(const char* message) override { logLine("%s", message); }
};

}  // namespace

Backend* pulseBackend() {
  static PulseBackend backend;
  return &backend;
}

std::vector<OutputDevice> pulseOutputs() {
  PulseConnection c;
  if (c.connect("Solvane devices", kTimeout) != 0) return {};
  const std::string defaultName = defaultSinkName(c);
  std::vector<OutputDevice> list;
  for (const SinkFacts& sink : sinks(c, nullptr)) {
    if (sink.name.empty()) continue;
    list.push_back(OutputDevice{table.numberFor(sink.name),
                                sink.description.empty() ? "Audio output" : sink.description, sink.spec.channels,
                                deviceKind(sink.bus, sink.formFactor), sink.name == defaultName});
  }
  std::stable_partition(list.begin(), list.end(), [](const OutputDevice& d) { return d.isDefault; });
  return list;
}

}  // namespace solvane
