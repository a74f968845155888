// The microphone as a shared-mode WASAPI capture stream from the default capture endpoint: one
// channel of float at 48000 Hz, converted by Windows from the device's format, as a raw stream
// where the client supports it so that no voice processing alters the signal.
#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <cstring>

#include "output/log.h"
#include "output/monotonic.h"
#include "output/wasapi_com.h"
#include "platform/microphone.h"

namespace solvane {

namespace {

using wasapi::ComApartment;
using wasapi::ComPtr;

constexpr DWORD kCaptureFlags = AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
static_assert(kCaptureFlags == 0x88000000);
constexpr REFERENCE_TIME kCaptureBuffer = 1000000;  // 100 ms in 100-ns units
constexpr DWORD kPollMillis = 5;

int fail(const char* step, HRESULT result) {
  logLine("microphone: %s failed (0x%08lx)", step, static_cast<unsigned long>(result));
  return -1;
}

// What the recording has kept so far.
struct Kept {
  float* samples;
  int capacity;
  int count = 0;
  double start = -1;  // µs; negative until a packet carried a time
};

// Takes every packet the stream holds; false when the stream broke.
bool drain(IAudioCaptureClient* capture, Kept& kept) {
  UINT32 pending = 0;
  while (kept.count < kept.capacity && SUCCEEDED(capture->GetNextPacketSize(&pending)) && pending > 0) {
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    UINT64 counter = 0;
    if (FAILED(capture->GetBuffer(&data, &frames, &flags, nullptr, &counter))) return false;
    if (kept.start < 0 && counter != 0 && (flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) == 0) {
      kept.start = static_cast<double>(counter) / 10 - kept.count * 1e6 / kMicrophoneRate;
    }
    const int taken = std::min(static_cast<int>(frames), kept.capacity - kept.count);
    if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 || data == nullptr) {
      std::fill_n(kept.samples + kept.count, taken, 0.0f);
    } else {
      std::memcpy(kept.samples + kept.count, data, static_cast<size_t>(taken) * sizeof(float));
    }
    kept.count += taken;
    capture->ReleaseBuffer(frames);
  }
  return true;
}

}  // namespace

int recordMicrophone(double until, float* samples, int capacity, long long& start) {
  if (capacity <= 0 || monotonicMicros() >= until) return -1;
  const ComApartment com;
  if (!com.usable()) return fail("COM", E_FAIL);
  ComPtr<IMMDeviceEnumerator> enumerator;
  HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(&enumerator));
  if (FAILED(hr)) return fail("enumerator", hr);
  ComPtr<IMMDevice> device;
  hr = enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, &device);
  if (FAILED(hr)) return fail("find the device", hr);
  ComPtr<IAudioClient> client;
  hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, &client);
  if (FAILED(hr)) return fail("activate", hr);
  ComPtr<IAudioClient2> client2;
  if (SUCCEEDED(client.As(&client2))) {
    AudioClientProperties properties{sizeof(AudioClientProperties), FALSE, AudioCategory_Other,
                                     AUDCLNT_STREAMOPTIONS_RAW};
    client2->SetClientProperties(&properties);
  }
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  format.nChannels = 1;
  format.nSamplesPerSec = kMicrophoneRate;
  format.wBitsPerSample = 32;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = 4 * kMicrophoneRate;
  hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, kCaptureFlags, kCaptureBuffer, 0, &format, nullptr);
  if (FAILED(hr)) return fail("initialize", hr);
  ComPtr<IAudioCaptureClient> capture;
  hr = client->GetService(IID_PPV_ARGS(&capture));
  if (FAILED(hr)) return fail("capture client", hr);
  hr = client->Start();
  if (FAILED(hr)) return fail("start", hr);

  Kept kept{samples, capacity};
  while (kept.count < capacity && monotonicMicros() < until) {
    Sleep(kPollMillis);
    if (!drain(capture.Get(), kept)) break;
  }
  client->Stop();
  if (kept.start < 0) return -1;
  start = static_cast<long long>(kept.start);
  return kept.count;
}

}  // namespace solvane
