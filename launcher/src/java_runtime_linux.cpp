#include <dlfcn.h>

#include "java_runtime.h"
#include "start_error.h"

namespace solvane::launcher {

CreateJavaVm loadJavaRuntime(const std::string& folder) {
  // The JDK's own libraries find the JVM library by its path, so no search path is set here.
  void* jvm = dlopen((folder + "/runtime/lib/server/libjvm.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (jvm == nullptr) throw StartError(Reason::RuntimeMissing);
  void* create = dlsym(jvm, "JNI_CreateJavaVM");
  if (create == nullptr) throw StartError(Reason::RuntimeDamaged);
  return reinterpret_cast<CreateJavaVm>(create);
}

}  // namespace solvane::launcher
