#pragma once

#include <jni.h>

#include <string>

namespace solvane::launcher {

using CreateJavaVm = jint (*)(JavaVM** vm, void** env, void* args);

// Loads the JVM shipped in the folder's runtime and returns its JNI_CreateJavaVM. The library
// stays loaded for the life of the process.
CreateJavaVm loadJavaRuntime(const std::string& folder);

}  // namespace solvane::launcher
