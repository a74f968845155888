#include <windows.h>

#include "java_runtime.h"
#include "start_error.h"
#include "wide_text_windows.h"

namespace solvane::launcher {

CreateJavaVm loadJavaRuntime(const std::string& folder) {
  const std::wstring root = wide(folder);
  // The JVM library's own dependencies live in runtime\bin.
  SetDllDirectoryW((root + L"\\runtime\\bin").c_str());
  const HMODULE jvm = LoadLibraryW((root + L"\\runtime\\bin\\server\\jvm.dll").c_str());
  if (jvm == nullptr) throw StartError(Reason::RuntimeMissing);
  const FARPROC create = GetProcAddress(jvm, "JNI_CreateJavaVM");
  if (create == nullptr) throw StartError(Reason::RuntimeDamaged);
  // Through the generic function type, which converts to every other without a warning.
  return reinterpret_cast<CreateJavaVm>(reinterpret_cast<void (*)()>(create));
}

}  // namespace solvane::launcher
