/*
 * Records one capture endpoint on its own thread through WASAPI and dates the recorded frames
 * afterwards. The constructor starts `run`, which finds the endpoint by name, opens a shared 48
 * kHz stereo float stream and signals readiness through a promise. It then polls packets into
 * `left_` (left channel only) and `packets_` until `stop` sets `stop_`. `timeOf`, `onset` and
 * `skipped` read these vectors, so they belong after `stop` has joined the thread.
 */
#include "endpoint_recorder.h"

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <cmath>
#include <future>

#include "output/wasapi_com.h"
#include "output/wasapi_devices.h"

namespace solvane::testing {

namespace {

using wasapi::ComApartment;
using wasapi::ComPtr;

constexpr PROPERTYKEY kFriendlyName = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

// Each active capture endpoint with its name, handed to `visit` until it returns true.
template <class Visit>
void forEachCapture(IMMDeviceEnumerator* enumerator, Visit visit) {
  ComPtr<IMMDeviceCollection> collection;
  UINT count = 0;
  if (FAILED(enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &collection)) ||
      FAILED(collection->GetCount(&count))) {
    // A failed enumeration visits nothing, leaving callers with no names or no device.
    return;
  }
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    ComPtr<IPropertyStore> store;
    if (FAILED(collection->Item(i, &device)) || FAILED(device->OpenPropertyStore(STGM_READ, &store))) continue;
    // A device whose item or property store fails is skipped, not treated as an error.
    if (visit(device.Get(), wasapi::stringProperty(store.Get(), kFriendlyName))) return;
  }
}

ComPtr<IMMDeviceEnumerator> enumerator() {
  ComPtr<IMMDeviceEnumerator> e;
  // The result is ignored: on failure `e` stays null, which every caller checks.
  CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(&e));
  return e;
}

}  // namespace

std::vector<std::wstring> captureEndpoints() {
  const ComApartment com;
  std::vector<std::wstring> names;
  if (ComPtr<IMMDeviceEnumerator> e = enumerator()) {
    forEachCapture(e.Get(), [&](IMMDevice*, const std::wstring& name) {
      names.push_back(name);
      // Returning false keeps the walk going, so every endpoint's name is collected.
      return false;
    });
  }
  return names;
}

// Returns once the capture runs (or failed), so that nothing played after it is missed.
EndpointRecorder::EndpointRecorder(const std::wstring& name) {
  std::promise<bool> ready;
  std::future<bool> started = ready.get_future();
  // The promise moves into the lambda, and `run` works on that copy by reference for the thread's
  // whole life.
  thread_ = std::thread([this, name, r = std::move(ready)]() mutable { run(name, r); });
  // This blocks until `run` calls `set_value` on either its success or its failure path.
  started_ = started.get();
}

EndpointRecorder::~EndpointRecorder() { stop(); }

void EndpointRecorder::stop() {
  stop_ = true;
  // Joining makes every write to `left_` and `packets_` visible to the readers.
  if (thread_.joinable()) thread_.join();
}

void EndpointRecorder::run(const std::wstring& name, std::promise<bool>& started) {
  const ComApartment com;
  ComPtr<IMMDeviceEnumerator> e = enumerator();
  if (!e) {
    started.set_value(false);
    return;
  }
  ComPtr<IMMDevice> device;
  forEachCapture(e.Get(), [&](IMMDevice* candidate, const std::wstring& candidateName) {
    if (candidateName == name) device = candidate;
    // Returning true stops at the first endpoint with that name, so duplicates after it are never
    // used.
    return device != nullptr;
  });
  ComPtr<IAudioClient> client;
  ComPtr<IAudioCaptureClient> capture;
  // Two 32-bit float channels give 8 bytes per frame, so 48000 frames a second are 384000 bytes.
  // AUTOCONVERTPCM lets shared mode accept this even when the mix format differs.
  WAVEFORMATEX format{WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 48000 * 8, 8, 32, 0};
  if (!device || FAILED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, &client)) ||
      FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY, 1000000,
                                0, &format, nullptr)) ||
      FAILED(client->GetService(IID_PPV_ARGS(&capture))) || FAILED(client->Start())) {
    started.set_value(false);
    return;
  }
  // Reserving 60 s of frames keeps reallocation out of the polling loop for most tests.
  left_.reserve(48000 * 60);
  started.set_value(true);
  while (!stop_) {
    Sleep(2);
    UINT32 pending = 0;
    // The inner loop drains every pending packet before sleeping again.
    while (SUCCEEDED(capture->GetNextPacketSize(&pending)) && pending > 0) {
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      UINT64 counter = 0;
      if (FAILED(capture->GetBuffer(&data, &frames, &flags, nullptr, &counter))) break;
      // The QPC position is in 100 ns units, so dividing by 10 gives µs. A zero or flagged time is
      // stored as -1, which `timeOf` ignores.
      const bool dated = counter != 0 && (flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) == 0;
      packets_.push_back({left_.size(), dated ? static_cast<double>(counter) / 10 : -1});
      const auto* samples = reinterpret_cast<const float*>(data);
      for (UINT32 f = 0; f < frames; ++f) {
        // A silent packet's buffer is not read, and zeros are stored in its place.
        left_.push_back((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 ? 0.0f : samples[2 * f]);
      }
      capture->ReleaseBuffer(frames);
    }
  }
  client->Stop();
}

// Wine dates a packet when it hands it over, some milliseconds after capture and never the same
// number twice; the frames themselves follow each other at the device's rate. So a frame is dated
// by a straight line through the dates of the packets within a second of it (least squares), which
// keeps the device's drift and averages the hand-over out.
double EndpointRecorder::timeOf(size_t frame) const {
  constexpr double kWindow = 48000;
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const Packet& p : packets_) {
    // `x` is measured from the requested frame, so the fitted line's intercept is that frame's
    // time. For packets (0, 1000 µs) and (480, 11000 µs) with frame 240: sx=0 and sy=12000, giving
    // 6000 µs.
    const double x = static_cast<double>(p.first) - static_cast<double>(frame);
    if (p.time < 0 || std::fabs(x) > kWindow) continue;
    n += 1;
    sx += x;
    sy += p.time;
    sxx += x * x;
    sxy += x * p.time;
  }
  // With fewer than two dated packets within 48000 frames, there is no line to fit.
  if (n < 2) return -1;
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  return (sy - slope * sx) / n;
}

double EndpointRecorder::onset(float threshold, double from) const {
  for (size_t f = 0; f < left_.size(); ++f) {
    if (std::fabs(left_[f]) > threshold && timeOf(f) >= from) return timeOf(f);
  }
  return -1;
}

}  // namespace solvane::testing

namespace solvane::testing {

bool EndpointRecorder::skipped(double from, double to) const {
  for (size_t f = 1; f < left_.size(); ++f) {
    // Only a pair of exact zeros counts, which is why the loop starts at frame 1.
    if (left_[f] != 0 || left_[f - 1] != 0) continue;
    const double t = timeOf(f);
    if (t >= from && t < to) return true;
  }
  return false;
}

}  // namespace solvane::testing
