#include "platform/media_foundation.h"

#include "output/log.h"

namespace solvane {

namespace {

// Through the generic function type, which converts to every other without a warning.
template <class Function>
void lookUp(HMODULE library, const char* name, Function& into) {
  if (library == nullptr) return;
  into = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

MediaFoundation load() {
  MediaFoundation f;
  // The thread that first uses Media Foundation keeps COM for the rest of the process.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const HMODULE platform = LoadLibraryW(L"mfplat.dll");
  const HMODULE readWrite = LoadLibraryW(L"mfreadwrite.dll");
  const HMODULE foundation = LoadLibraryW(L"mf.dll");
  lookUp(platform, "MFStartup", f.startup);
  lookUp(platform, "MFCreateAttributes", f.createAttributes);
  lookUp(platform, "MFCreateMediaType", f.createMediaType);
  lookUp(readWrite, "MFCreateSourceReaderFromURL", f.readerFromUrl);
  lookUp(readWrite, "MFCreateSourceReaderFromMediaSource", f.readerFromSource);
  lookUp(foundation, "MFEnumDeviceSources", f.enumDeviceSources);
  f.usable = (SUCCEEDED(com) || com == RPC_E_CHANGED_MODE) && f.startup != nullptr && f.createAttributes != nullptr &&
             f.createMediaType != nullptr && f.readerFromUrl != nullptr &&
             SUCCEEDED(f.startup(0x20070, MFSTARTUP_LITE));
  f.camera = f.usable && f.readerFromSource != nullptr && f.enumDeviceSources != nullptr;
  if (!f.usable) logLine("no Media Foundation");
  return f;
}

}  // namespace

const MediaFoundation& mf() {
  static const MediaFoundation table = load();
  return table;
}

}  // namespace solvane
