/*
 * Plays the part of a sound server for streams opened through it. A VirtualStream claims one of 32
 * atomic slots with attach(). Each play() pass converts elapsed time into whole frames per
 * endpoint, carrying the fraction over, and calls playEndpoint() in chunks of at most kMaxFrames.
 * playEndpoint() has each running stream on that endpoint fill its buffer through Outputs::serve,
 * sums the results into the endpoint's mix, and then captures that mix or writes it to WAV. The
 * clock comes from advance() or from the paced thread of startPaced() until stop(); detach() waits
 * out a play in flight before a stream can be freed.
 */
#include "output/virtual_device.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "output/log.h"
#include "output/monotonic.h"
#include "output/outputs.h"

namespace solvane {

// One output on a virtual endpoint; its device thread is whoever drives the VirtualDevice.
class VirtualStream : public Output {
 public:
  // The buffer holds the largest chunk play() hands over (kMaxFrames) at the stream's channel
  // count.
  VirtualStream(VirtualDevice& device, Outputs& outputs, const OutputSpec& spec)
      : Output(spec),
        device_(device),
        outputs_(outputs),
        buffer_(static_cast<size_t>(VirtualDevice::kMaxFrames) * static_cast<size_t>(spec.channels)) {}
  // Detaching here, before members are destroyed, keeps a play in progress from serving a
  // half-destroyed stream.
  ~VirtualStream() override { close(); }

  void close() override {
    if (!open_.load()) return;
    device_.detach(this);
    open_.store(false);
  }
  bool running() const override {
    // An explicit device keeps running; a default-following stream runs only while the default
    // generation matches the one it opened with, which setDefault() bumps.
    return open_.load() && (device() >= 1 || generation_ == device_.defaultGeneration());
  }
  // Before a successful open endpoint_ is 0, so Outputs::kRate is reported.
  int rate() const override { return endpoint_ > 0 ? device_.rateOf(endpoint_) : Outputs::kRate; }
  bool isOpen() const override { return open_.load(); }

  bool openStream() override {
    generation_ = device_.defaultGeneration();
    // Device 0 resolves to whichever endpoint is the default at open time.
    const int number = device() == 0 ? device_.defaultEndpoint() : device();
    if (number > device_.endpointCount()) return fail("find the device", 1);
    const int endpointChannels = device_.channelsOf(number);
    // Accepts an endpoint with at least as many channels, or a stereo stream on a mono endpoint,
    // which playEndpoint() downmixes.
    if (endpointChannels < channels() && !(channels() == 2 && endpointChannels == 1)) {
      logLine("output %d has %d channels, not %d", device(), endpointChannels, channels());
      return fail("channels", 2);
    }
    endpoint_ = number;
    // A default-following stream reports 0 rather than the endpoint it resolved to.
    resolvedDevice.store(device() == 0 ? 0 : number);
    underruns.store(0);
    lastError_ = 0;
    // attach() fails when all kMaxStreams slots are taken, leaving the stream closed.
    open_.store(device_.attach(this));
    return open_.load();
  }

  int endpoint() const { return endpoint_; }

  // The device's call: one buffer of `frames` frames, heard latency µs after `now`.
  const float* serve(double now, int frames) {
    // The presentation time passed on is the call time plus the device latency.
    outputs_.serve(*this, buffer_.data(), frames, now, now + device_.latencyMicros());
    return buffer_.data();
  }

 private:
  bool fail(const char* step, int code) {
    // Logs only when the error code changes, so repeated retries of the same failure log once.
    if (code != lastError_) logLine("output %d: %s failed (virtual device)", device(), step);
    lastError_ = code;
    return false;
  }

  VirtualDevice& device_;
  Outputs& outputs_;
  std::vector<float> buffer_;
  std::atomic<bool> open_{false};
  int endpoint_ = 0;
  int generation_ = 0;
  int lastError_ = 0;
};

VirtualDevice::VirtualDevice(std::vector<Endpoint> endpoints, double latencyMicros) : latencyMicros_(latencyMicros) {
  for (const Endpoint& e : endpoints) {
    EndpointState state;
    state.config = e;
    // Sized for one chunk of at most kMaxFrames frames at the endpoint's channel count.
    state.mixBuffer.resize(static_cast<size_t>(kMaxFrames) * static_cast<size_t>(e.channels));
    endpoints_.push_back(std::move(state));
  }
}

VirtualDevice::~VirtualDevice() { stop(); }

std::unique_ptr<Output> VirtualDevice::make(Outputs& outputs, const OutputSpec& spec) {
  return std::make_unique<VirtualStream>(*this, outputs, spec);
}

void VirtualDevice::warn(const char* message) { logLine("%s", message); }

bool VirtualDevice::attach(VirtualStream* stream) {
  for (auto& slot : streams_) {
    VirtualStream* empty = nullptr;
    // Compare-and-swap claims the first empty slot, so two concurrent attaches cannot take the
    // same one.
    if (slot.compare_exchange_strong(empty, stream)) {
      opens_.fetch_add(1);
      return true;
    }
  }
  return false;
}

void VirtualDevice::detach(VirtualStream* stream) {
  for (auto& slot : streams_) {
    VirtualStream* held = stream;
    // Clears whichever slot holds this stream and leaves the others alone.
    slot.compare_exchange_strong(held, nullptr);
  }
  // A play that already picked the stream up finishes before the stream may go away.
  const long long seen = plays_.load();
  while (playing_.load() && plays_.load() == seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void VirtualDevice::setDefault(int endpoint) {
  defaultEndpoint_.store(endpoint);
  // The generation bump is what makes earlier default-following streams report not running.
  defaultGeneration_.fetch_add(1);
}

void VirtualDevice::glitch(int count) {
  for (auto& slot : streams_) {
    if (VirtualStream* stream = slot.load()) stream->underruns.fetch_add(count);
  }
}

void VirtualDevice::advance(double micros) {
  play(clock_, micros);
  clock_ += micros;
}

void VirtualDevice::play(double now, double micros) {
  playing_.store(true);
  for (size_t e = 0; e < endpoints_.size(); ++e) {
    EndpointState& endpoint = endpoints_[e];
    // The fraction carries over: 1000 µs at 44100 is 44.1 frames, so 44 are played and 0.1 is kept
    // for the next pass.
    endpoint.pending += micros * endpoint.config.rate / 1000000;
    int frames = static_cast<int>(std::floor(endpoint.pending));
    endpoint.pending -= frames;
    double at = now;
    while (frames > 0) {
      // For example, 12000 frames become chunks of 4800, 4800 and 2400, each timed after the
      // previous one.
      const int chunk = std::min(frames, kMaxFrames);
      playEndpoint(static_cast<int>(e) + 1, at, chunk);
      at += chunk * 1000000.0 / endpoint.config.rate;
      frames -= chunk;
    }
  }
  plays_.fetch_add(1);
  playing_.store(false);
}

void VirtualDevice::playEndpoint(int number, double now, int frames) {
  EndpointState& endpoint = endpoints_[static_cast<size_t>(number - 1)];
  const int channels = endpoint.config.channels;
  float* mix = endpoint.mixBuffer.data();
  // Only the frames this chunk uses are cleared.
  std::fill(mix, mix + frames * channels, 0.0f);
  for (auto& slot : streams_) {
    VirtualStream* stream = slot.load();
    // A default-following stream whose default moved stops playing, as a device thread would.
    if (stream == nullptr || stream->endpoint() != number || !stream->running()) continue;
    const float* in = stream->serve(now, frames);
    const int inChannels = stream->channels();
    for (int k = 0; k < frames; ++k) {
      const float* from = in + k * inChannels;
      float* to = mix + k * channels;
      // Stereo onto mono is averaged; otherwise only the channels both sides share are summed.
      if (channels == 1 && inChannels == 2) {
        to[0] += 0.5f * (from[0] + from[1]);
      } else {
        for (int c = 0; c < std::min(channels, inChannels); ++c) to[c] += from[c];
      }
    }
  }
  // capture_ starts true for the manual clock; startPaced() turns it off, so paced runs keep no
  // captured mix.
  if (capture_) endpoint.mix.insert(endpoint.mix.end(), mix, mix + frames * channels);
  // Only the endpoint that is the default when this chunk plays goes into the WAV file.
  if (wav_ != nullptr && number == defaultEndpoint_.load()) writeWav(mix, frames, channels);
}

bool VirtualDevice::startPaced(double periodMicros, const char* wavPath) {
  // Only one paced thread may run at a time.
  if (thread_.joinable()) return false;
  capture_ = false;
  if (wavPath != nullptr) {
    wav_ = std::fopen(wavPath, "wb");
    if (wav_ == nullptr) return false;
    // The WAV buffer's channel count comes from the default endpoint at start; finishWav() reads
    // the default again at the end.
    const EndpointState& endpoint = endpoints_[static_cast<size_t>(defaultEndpoint_.load() - 1)];
    wavBuffer_.resize(static_cast<size_t>(kMaxFrames) * static_cast<size_t>(endpoint.config.channels));
    char header[44] = {};
    // 44 zero bytes reserve room for the header.
    std::fwrite(header, 1, sizeof header, wav_);  // written properly by finishWav
  }
  stopping_ = false;
  thread_ = std::thread([this, periodMicros] { runPaced(periodMicros); });
  return true;
}

void VirtualDevice::stop() {
  if (thread_.joinable()) {
    {
      // stopping_ is set under the lock, so the paced thread's predicate check cannot miss it
      // between its test and its wait.
      std::lock_guard<std::mutex> hold(stopLock_);
      stopping_ = true;
    }
    stopSignal_.notify_all();
    thread_.join();
  }
  finishWav();
}

void VirtualDevice::runPaced(double periodMicros) {
  double next = monotonicMicros() + periodMicros;
  std::unique_lock<std::mutex> hold(stopLock_);
  while (true) {
    const auto wait = std::chrono::duration<double, std::micro>(std::max(0.0, next - monotonicMicros()));
    // The device's own wait, with stop() as its wake-up.
    if (stopSignal_.wait_for(hold, wait, [this] { return stopping_; })) break;
    const double now = monotonicMicros();
    // Woken more than a period late (for example, 25,000 µs past the tick with a 10,000 µs period)
    // counts one glitch and resynchronises to now instead of playing the backlog.
    if (now - next > periodMicros) {
      // Woken a whole period late: the device ran dry.
      glitch(1);
      next = now;
    }
    // Each wake plays exactly one period, whatever the actual delay was.
    play(now, periodMicros);
    next += periodMicros;
  }
}

void VirtualDevice::writeWav(const float* samples, int frames, int channels) {
  for (int i = 0; i < frames * channels; ++i) {
    // Clamped to [-1, 1], scaled to 16-bit and rounded to nearest.
    wavBuffer_[static_cast<size_t>(i)] = static_cast<short>(std::lrint(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
  }
  std::fwrite(wavBuffer_.data(), sizeof(short), static_cast<size_t>(frames * channels), wav_);
  wavFrames_ += frames;
}

void VirtualDevice::finishWav() {
  if (wav_ == nullptr) return;
  const EndpointState& endpoint = endpoints_[static_cast<size_t>(defaultEndpoint_.load() - 1)];
  const uint16_t channels = static_cast<uint16_t>(endpoint.config.channels);
  const uint32_t rate = static_cast<uint32_t>(endpoint.config.rate);
  // Data size in bytes: frames × channels × 2 bytes per sample.
  const uint32_t data = static_cast<uint32_t>(wavFrames_ * channels * 2);
  unsigned char header[44];
  auto put32 = [&](int at, uint32_t v) {
    for (int b = 0; b < 4; ++b) header[at + b] = static_cast<unsigned char>(v >> (8 * b));
  };
  auto put16 = [&](int at, uint16_t v) {
    header[at] = static_cast<unsigned char>(v);
    header[at + 1] = static_cast<unsigned char>(v >> 8);
  };
  std::memcpy(header, "RIFF", 4);
  // The RIFF size counts the 36 header bytes after this field plus the data.
  put32(4, 36 + data);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  // A 16-byte fmt chunk with format 1 (integer PCM), then the byte rate, block align and 16 bits
  // per sample.
  put32(16, 16);
  put16(20, 1);
  put16(22, channels);
  put32(24, rate);
  put32(28, rate * channels * 2);
  put16(32, static_cast<uint16_t>(channels * 2));
  put16(34, 16);
  std::memcpy(header + 36, "data", 4);
  put32(40, data);
  std::fseek(wav_, 0, SEEK_SET);
  std::fwrite(header, 1, sizeof header, wav_);
  std::fclose(wav_);
  wav_ = nullptr;
}

}  // namespace solvane
