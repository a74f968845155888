/*
 * Runs one output as a shared-mode WASAPI render stream on its own device thread. openStream
 * starts that thread and blocks on a promise. The thread builds a Session, opens the device in
 * low-latency or converted mode, reports the result and then enters play's event loop. play waits
 * on the render event, the stop event or a silence timeout. It fills each free part of the buffer
 * through Outputs::serve with a presentation time, and ends on stop, error, silence or a change of
 * the followed default. close sets stop_, signals the stop event and joins, so the Session is torn
 * down on the device thread that built it.
 */
#include "output/wasapi_stream.h"

#include <audioclient.h>
#include <avrt.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <iterator>

#include "output/log.h"
#include "output/monotonic.h"
#include "output/outputs.h"
#include "output/wasapi_com.h"
#include "output/wasapi_devices.h"
#include "output/wasapi_mode.h"

namespace solvane {

namespace wasapi {

namespace {

constexpr DWORD kConvertedFlags = AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY |
                                  AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
static_assert(kConvertedFlags == 0x88040000);
constexpr REFERENCE_TIME kConvertedBuffer = 100000;  // 10 ms in 100-ns units
constexpr DWORD kSilenceMillis = 2000;                // a device that stops signalling this long has stopped
constexpr int kClockEvery = 16;                       // callbacks between readings of the audio clock
// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, which no mingw-w64 library defines.
constexpr GUID kFloatFormat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// The error last logged for each device number, kept across reopens and new streams: an output
// that keeps failing the same way is logged once, not at every maintain.
std::atomic<long> loggedErrors[64];

// The cbSize check ensures the extension is long enough to hold SubFormat before it is read.
bool isFloat32(const WAVEFORMATEX& format) {
  if (format.wBitsPerSample != 32) return false;
  if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return true;
  if (format.wFormatTag != WAVE_FORMAT_EXTENSIBLE || format.cbSize < 22) return false;
  return reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format).SubFormat == kFloatFormat;
}

// Always 32-bit float at Outputs::kRate with the output's channel count; for example, 2 channels
// give block align 8. kConvertedFlags asks the shared engine to convert it to the mix format.
WAVEFORMATEXTENSIBLE convertedFormat(int channels) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = static_cast<WORD>(channels);
  f.Format.nSamplesPerSec = Outputs::kRate;
  f.Format.wBitsPerSample = 32;
  f.Format.nBlockAlign = static_cast<WORD>(channels * 4);
  f.Format.nAvgBytesPerSec = static_cast<DWORD>(channels * 4 * Outputs::kRate);
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = 32;
  f.dwChannelMask = channelMask(channels);
  f.SubFormat = kFloatFormat;
  return f;
}

}  // namespace

// What the device thread holds while the stream is open. The apartment is left last, after
// every interface is released.
struct Session {
  // An auto-reset, unsignalled event. A null handle is caught in openDevice.
  Session() : renderEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~Session() {
    // Stop is called only after a successful Start.
    if (started) client->Stop();
    clock.Reset();
    render.Reset();
    client.Reset();
    device.Reset();
    enumerator.Reset();
    if (renderEvent != nullptr) CloseHandle(renderEvent);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const ComApartment com;
  HANDLE renderEvent;
  ComPtr<IMMDeviceEnumerator> enumerator;
  ComPtr<IMMDevice> device;
  ComPtr<IAudioClient> client;
  TaskMemory<WAVEFORMATEX> mix;
  ComPtr<IAudioRenderClient> render;
  ComPtr<IAudioClock> clock;
  UINT64 clockFrequency = 0;
  UINT32 bufferFrames = 0;
  bool started = false;
};

}  // namespace wasapi

using namespace wasapi;

// Device numbers 0 to 63 share one slot per number across streams. Any other number uses this
// stream's own ownError_.
std::atomic<long>& WasapiStream::lastError() {
  const int d = device();
  return d >= 0 && d < static_cast<int>(std::size(loggedErrors)) ? loggedErrors[d] : ownError_;
}

bool WasapiStream::fail(const char* step, HRESULT result) {
  // exchange stores the new error and returns the old one. The same HRESULT twice in a row is
  // logged once, while a different one, or a repeat after success reset the slot to 0, is logged
  // again.
  if (lastError().exchange(result) != result) {
    logLine("output %d: %s failed (0x%08lx)", device(), step, static_cast<unsigned long>(result));
  }
  return false;
}

bool WasapiStream::openStream() {
  watchDefault();
  // These are reset because the same object can be reopened after close.
  stop_.store(false);
  ended_.store(false);
  lowLatency.store(false);
  wakeups.store(0);
  // Noted before the thread starts, so a default change during the open also ends the stream.
  generation_ = defaultGeneration.load();
  stopEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (stopEvent_ == nullptr) return false;
  std::promise<bool> opened;
  std::future<bool> result = opened.get_future();
  // The promise moves into the thread, and run fulfils it right after openDevice.
  thread_ = std::thread([this, p = std::move(opened)]() mutable { run(p); });
  // On failure, run has already left its Session scope or is about to, so this join returns
  // promptly.
  if (result.get()) return true;
  thread_.join();
  CloseHandle(stopEvent_);
  stopEvent_ = nullptr;
  return false;
}

void WasapiStream::close() {
  // Returns early when the stream was never opened, or when a failed open already joined the
  // thread.
  if (!thread_.joinable()) return;
  // stop_ is set before the event, so play sees it whichever wait wakes first.
  stop_.store(true);
  SetEvent(stopEvent_);
  thread_.join();
  CloseHandle(stopEvent_);
  stopEvent_ = nullptr;
}

bool WasapiStream::running() const {
  // For device 0 this turns false as soon as the default moves, even before play notices.
  return thread_.joinable() && !ended_.load() && (device() >= 1 || generation_ == defaultGeneration.load());
}

void WasapiStream::run(std::promise<bool>& opened) {
  {
    // The Session is scoped to this block, so every interface is released and COM is left before
    // ended_ turns true.
    Session s;
    const bool ok = openDevice(s);
    // The value is set before playing, so openStream returns while the stream runs.
    opened.set_value(ok);
    if (ok) play(s);
  }
  ended_.store(true);
}

bool WasapiStream::openDevice(Session& s) {
  if (!s.com.usable() || s.renderEvent == nullptr) return fail("COM", E_FAIL);
  HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(&s.enumerator));
  if (FAILED(hr)) return fail("enumerator", hr);
  // Device 0 follows the default console render device; other numbers go through the endpoint
  // table.
  if (device() == 0) {
    hr = s.enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &s.device);
  } else {
    const std::wstring id = idOfNumber(device());
    hr = id.empty() ? E_INVALIDARG : s.enumerator->GetDevice(id.c_str(), &s.device);
  }
  if (FAILED(hr)) return fail("find the device", hr);
  // 0 for the default device; otherwise the table number of the endpoint actually opened.
  resolvedDevice.store(device() == 0 ? 0 : numberFor(idOf(s.device.Get())));

  hr = s.device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, &s.client);
  if (FAILED(hr)) return fail("activate", hr);
  hr = s.client->GetMixFormat(s.mix.out());
  if (FAILED(hr) || s.mix.get() == nullptr) return fail("mix format", FAILED(hr) ? hr : E_POINTER);
  const WAVEFORMATEX& mix = *s.mix.get();
  if (!channelsFit(mix.nChannels, channels())) {
    logLine("output %d has %d channels, not %d", device(), mix.nChannels, channels());
    return fail("channels", E_INVALIDARG);
  }

  const MixFormat facts{mix.nSamplesPerSec, mix.nChannels, isFloat32(mix)};
  if (lowLatencyCandidate(facts, channels())) {
    lowLatency.store(initializeLowLatency(s));
    // An empty client means re-activation failed and was already logged, so the open ends without
    // another log.
    if (!s.client) return false;
  }
  // Reached when low latency wasn't tried or was refused; the client is then a fresh,
  // uninitialized one.
  if (!lowLatency.load()) {
    const WAVEFORMATEXTENSIBLE format = convertedFormat(channels());
    hr = s.client->Initialize(AUDCLNT_SHAREMODE_SHARED, kConvertedFlags, kConvertedBuffer, 0, &format.Format, nullptr);
    if (FAILED(hr)) return fail("initialize", hr);
  }

  hr = s.client->SetEventHandle(s.renderEvent);
  if (FAILED(hr)) return fail("event", hr);
  hr = s.client->GetBufferSize(&s.bufferFrames);
  // A zero-frame buffer is treated as a failure, because play derives the free frames from it.
  if (FAILED(hr) || s.bufferFrames == 0) return fail("buffer size", FAILED(hr) ? hr : E_FAIL);
  hr = s.client->GetService(IID_PPV_ARGS(&s.render));
  if (FAILED(hr)) return fail("render client", hr);
  hr = s.client->GetService(IID_PPV_ARGS(&s.clock));
  if (FAILED(hr)) return fail("clock", hr);
  // A frequency of 0 makes play skip the clock, and presentTime then relies on the stream latency.
  if (FAILED(s.clock->GetFrequency(&s.clockFrequency))) s.clockFrequency = 0;
  REFERENCE_TIME reported = 0;
  // REFERENCE_TIME counts 100 ns, so /10 gives µs; 100000 becomes 10000 µs.
  streamLatency_ = SUCCEEDED(s.client->GetStreamLatency(&reported)) ? static_cast<double>(reported) / 10 : 0;
  hr = s.client->Start();
  if (FAILED(hr)) return fail("start", hr);
  s.started = true;

  logLine("output %d (device %d): %lu Hz %d ch mix, %u frames, %s", device(), resolvedDevice.load(),
          static_cast<unsigned long>(mix.nSamplesPerSec), mix.nChannels, s.bufferFrames,
          lowLatency.load() ? "low latency" : "converted");
  // A success clears the slot, so a later repeat of an old failure is logged again.
  lastError().store(0);
  return true;
}

// The device's own format at the smallest period it allows; on any failure the client is
// replaced by a fresh one for converted mode (none when that fails, logged).
bool WasapiStream::initializeLowLatency(Session& s) {
  ComPtr<IAudioClient3> client3;
  EnginePeriods periods;
  if (SUCCEEDED(s.client.As(&client3)) &&
      SUCCEEDED(client3->GetSharedModeEnginePeriod(s.mix.get(), &periods.defaultPeriod, &periods.fundamental,
                                                   &periods.minimum, &periods.maximum))) {
    // A period of 0 means the device reported no minimum, and the code falls through to a fresh
    // client.
    if (const uint32_t period = lowLatencyPeriod(periods)) {
      const HRESULT hr =
          client3->InitializeSharedAudioStream(AUDCLNT_STREAMFLAGS_EVENTCALLBACK, period, s.mix.get(), nullptr);
      if (SUCCEEDED(hr)) return true;
      logLine("output %d: low-latency stream refused (0x%08lx)", device(), static_cast<unsigned long>(hr));
    }
  }
  // Every failing path ends here, and the old client is dropped for a newly activated one that
  // converted mode then initializes.
  client3.Reset();
  s.client.Reset();
  const HRESULT hr = s.device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, &s.client);
  if (FAILED(hr)) fail("activate", hr);
  return false;
}

void WasapiStream::play(Session& s) {
  DWORD taskIndex = 0;
  // If the "Pro Audio" task can't be joined, the thread falls back to time-critical priority.
  const HANDLE task = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
  if (task == nullptr) SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  // Index 0 is the render event, so only WAIT_OBJECT_0 means the device asked for data.
  const HANDLE events[2] = {s.renderEvent, stopEvent_};
  long long written = 0;
  long long callbacks = 0;
  ClockReading reading;
  bool haveReading = false;
  while (!stop_.load()) {
    const DWORD woken = WaitForMultipleObjects(2, events, FALSE, kSilenceMillis);
    if (stop_.load()) break;
    if (woken != WAIT_OBJECT_0) {
      logLine("output %d stopped asking for audio", device());
      break;
    }
    wakeups.fetch_add(1, std::memory_order_relaxed);
    // Only a stream following the default ends when the default changes.
    if (device() == 0 && generation_ != defaultGeneration.load()) break;
    UINT32 padding = 0;
    HRESULT hr = s.client->GetCurrentPadding(&padding);
    if (FAILED(hr)) {
      logLine("output %d: padding failed (0x%08lx)", device(), static_cast<unsigned long>(hr));
      break;
    }
    // For example, a 480-frame buffer with 300 frames padding leaves 180 frames to fill.
    const UINT32 available = s.bufferFrames - padding;
    if (available == 0) continue;
    BYTE* data = nullptr;
    hr = s.render->GetBuffer(available, &data);
    if (FAILED(hr) || data == nullptr) {
      logLine("output %d: buffer failed (0x%08lx)", device(), static_cast<unsigned long>(hr));
      break;
    }
    const double now = monotonicMicros();
    // The clock is read on the first callback and every 16th after. In between, presentTime dates
    // buffers from the last reading plus the frames written since.
    if (s.clockFrequency != 0 && callbacks % kClockEvery == 0) {
      UINT64 position = 0;
      UINT64 counter = 0;
      if (SUCCEEDED(s.clock->GetPosition(&position, &counter)) && counter != 0) {
        // The position divided by the frequency gives seconds, scaled to frames at kRate. The
        // counter is in 100 ns, so /10 gives µs. A counter of 0 is not taken as a reading.
        reading = {static_cast<double>(position) * Outputs::kRate / static_cast<double>(s.clockFrequency),
                   static_cast<double>(counter) / 10};
        haveReading = true;
      }
    }
    const double present = presentTime(padding, now, haveReading ? &reading : nullptr, written, streamLatency_);
    // Both modes render 32-bit float at the output's channel count, so the buffer is handed over
    // as floats.
    outputs_.serve(*this, reinterpret_cast<float*>(data), static_cast<int>(available), now, present);
    s.render->ReleaseBuffer(available, 0);
    // Counts every frame written since Start, the basis that presentTime compares with the clock
    // position.
    written += available;
    ++callbacks;
  }
  if (task != nullptr) AvRevertMmThreadCharacteristics(task);
}

}  // namespace solvane
