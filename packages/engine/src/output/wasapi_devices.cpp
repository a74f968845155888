/*
 * Keeps a process-wide table that gives each playback endpoint id a lasting number, counts changes
 * of the default console render device, and lists the active render endpoints. numberFor and
 * idOfNumber share the table under tableLock, so a number handed out by outputs() can later be
 * turned back into an id when a stream's device thread opens it. watchDefault starts one detached
 * thread that registers defaultWatcher with an enumerator and then sleeps forever, keeping that
 * enumerator and its apartment alive. The watcher's only effect is to bump defaultGeneration. Each
 * outputs() call joins COM for its own duration, reads every endpoint's number, name, channel
 * count and kind, and moves the default endpoint to the front.
 */
#include "output/wasapi_devices.h"

#include <audioclient.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "output/log.h"
#include "output/wasapi_com.h"
#include "output/wasapi_mode.h"
#include "platform/wide_text.h"

namespace solvane::wasapi {

namespace {

// The property keys read (no mingw-w64 library defines them, and its headers lack the last).
constexpr GUID kDeviceProperties = {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}};
constexpr PROPERTYKEY kFriendlyName = {kDeviceProperties, 14};
constexpr PROPERTYKEY kEnumeratorName = {kDeviceProperties, 24};
constexpr PROPERTYKEY kFormFactor = {{0x1da5d803, 0xd492, 0x4edd, {0x8c, 0x23, 0xe0, 0xc0, 0xff, 0xee, 0x7f, 0x0e}}, 0};

// Guards endpoints for numberFor and idOfNumber, which outputs() and each stream's device thread
// both call.
std::mutex tableLock;
std::vector<std::wstring> endpoints;  // device n is entry n - 1; only ever appended

// Reacts only to a new default console render device; every other notification is accepted and
// ignored.
class Watcher : public IMMNotificationClient {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMNotificationClient)) {
      *out = static_cast<IMMNotificationClient*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // One static instance for the life of the process.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
    // A stream that follows device 0 compares its noted value with this counter and ends once they
    // differ.
    if (flow == eRender && role == eConsole) defaultGeneration.fetch_add(1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }
};

// Falls back to kUnknownFormFactor when the property is missing or not a 32-bit unsigned value.
// deviceKind maps that to 5 (other) unless the enumerator name decides first.
uint32_t formFactorOf(IPropertyStore* store) {
  PROPVARIANT value;
  PropVariantInit(&value);
  uint32_t formFactor = kUnknownFormFactor;
  if (SUCCEEDED(store->GetValue(kFormFactor, &value)) && value.vt == VT_UI4) {
    formFactor = value.ulVal;
  }
  // Cleared on every path, because GetValue may have filled the variant with another type.
  PropVariantClear(&value);
  return formFactor;
}

// Assumes 2 channels when the device can't be activated or report a mix format, so such an
// endpoint is still listed, as stereo.
int channelsOf(IMMDevice* device) {
  ComPtr<IAudioClient> client;
  if (FAILED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, &client))) return 2;
  TaskMemory<WAVEFORMATEX> mix;
  if (FAILED(client->GetMixFormat(mix.out())) || mix.get() == nullptr) return 2;
  return mix->nChannels;
}

}  // namespace

std::atomic<int> defaultGeneration{0};

// A linear search, so an id seen before keeps its number. With A and B stored, B gives 2, and a
// new C is appended and gives 3.
int numberFor(const std::wstring& id) {
  std::lock_guard<std::mutex> hold(tableLock);
  const auto found = std::find(endpoints.begin(), endpoints.end(), id);
  if (found != endpoints.end()) return static_cast<int>(found - endpoints.begin()) + 1;
  endpoints.push_back(id);
  return static_cast<int>(endpoints.size());
}

// 0, negative numbers and numbers never handed out give an empty id, which openDevice turns into
// E_INVALIDARG.
std::wstring idOfNumber(int number) {
  std::lock_guard<std::mutex> hold(tableLock);
  return number >= 1 && number <= static_cast<int>(endpoints.size()) ? endpoints[static_cast<size_t>(number - 1)]
                                                                     : std::wstring();
}

std::wstring idOf(IMMDevice* device) {
  TaskMemory<WCHAR> id;
  // The string from GetId is copied into the returned wstring before TaskMemory frees it.
  if (device == nullptr || FAILED(device->GetId(id.out())) || id.get() == nullptr) return {};
  return id.get();
}

std::wstring stringProperty(IPropertyStore* store, const PROPERTYKEY& key) {
  PROPVARIANT value;
  PropVariantInit(&value);
  std::wstring text;
  if (SUCCEEDED(store->GetValue(key, &value)) && value.vt == VT_LPWSTR && value.pwszVal != nullptr) {
    text = value.pwszVal;
  }
  PropVariantClear(&value);
  return text;
}

// A function-local static, built on the first call and shared by every registration.
IMMNotificationClient& defaultWatcher() {
  static Watcher watcher;
  return watcher;
}

void watchDefault() {
  static std::once_flag once;
  // call_once ensures that repeated openStream calls start only one watcher thread.
  std::call_once(once, [] {
    std::thread([] {
      const ComApartment com;
      ComPtr<IMMDeviceEnumerator> enumerator;
      if (!com.usable() || FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                                   IID_PPV_ARGS(&enumerator)))) {
        // On this path defaultGeneration never changes, so streams on device 0 then end only on
        // their own errors.
        logLine("can't watch the default output");
        return;
      }
      // Notifications arrive on the system's own threads for as long as the process lives.
      enumerator->RegisterEndpointNotificationCallback(&defaultWatcher());
      while (true) Sleep(INFINITE);
    }).detach();
  });
}

std::vector<OutputDevice> outputs() {
  const ComApartment com;
  ComPtr<IMMDeviceEnumerator> enumerator;
  // An apartment or enumerator failure gives an empty list rather than an error.
  if (!com.usable() ||
      FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(&enumerator)))) {
    return {};
  }
  ComPtr<IMMDevice> defaultDevice;
  std::wstring defaultId;
  // Without a default device, defaultId stays empty. Entries with empty ids are skipped, so no
  // entry is then marked default.
  if (SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &defaultDevice))) {
    defaultId = idOf(defaultDevice.Get());
  }
  ComPtr<IMMDeviceCollection> collection;
  UINT count = 0;
  if (FAILED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &collection)) ||
      FAILED(collection->GetCount(&count))) {
    return {};
  }
  std::vector<OutputDevice> list;
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    if (FAILED(collection->Item(i, &device))) continue;
    const std::wstring id = idOf(device.Get());
    // An endpoint whose id can't be read is skipped, since it could not be given a number.
    if (id.empty()) continue;
    ComPtr<IPropertyStore> store;
    if (FAILED(device->OpenPropertyStore(STGM_READ, &store))) continue;
    std::string name = utf8Of(stringProperty(store.Get(), kFriendlyName));
    if (name.empty()) name = "Audio output";
    const int kind = deviceKind(stringProperty(store.Get(), kEnumeratorName), formFactorOf(store.Get()));
    // numberFor gives the same endpoint the same number on every call.
    list.push_back(OutputDevice{numberFor(id), name, channelsOf(device.Get()), kind, id == defaultId});
  }
  // Moves the default entry to the front and keeps the others in enumeration order. For example,
  // [A, B(default), C] becomes [B, A, C].
  std::stable_partition(list.begin(), list.end(), [](const OutputDevice& d) { return d.isDefault; });
  return list;
}

}  // namespace solvane::wasapi
