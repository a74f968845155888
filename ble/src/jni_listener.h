#pragma once

#include <jni.h>

#include <memory>

#include "event_channel.h"

namespace solvane::ble {

// Remembers the JVM that loaded the library (JNI_OnLoad).
void rememberVm(JavaVM* vm);

// The Java listener: its method event(int, long, long, String, byte[]) gets every report. Null when
// `listener` is null or has no such method (the lookup's exception is cleared).
std::unique_ptr<Listener> javaListener(JNIEnv* env, jobject listener);

}  // namespace solvane::ble
