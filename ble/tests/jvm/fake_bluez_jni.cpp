// Test-only (not part of the product): lets the JVM tests drive the fake BlueZ.
#include <jni.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "fake_bluez_control.h"

namespace {

// Copies the text into a std::string and releases the JNI buffer at once; a null buffer gives an
// empty string.
std::string stringOf(JNIEnv* env, jstring text) {
  const char* chars = env->GetStringUTFChars(text, nullptr);
  std::string copy(chars != nullptr ? chars : "");
  env->ReleaseStringUTFChars(text, chars);
  return copy;
}

}  // namespace

extern "C" JNIEXPORT jstring JNICALL Java_com_dorovivar_app_transport_FakeBluez_call(JNIEnv* env, jclass,
                                                                                    jstring method, jobjectArray args) {
  // One connection for the whole process, made on the first call and kept afterwards; the mutex
  // keeps FakeBluez to one thread at a time.
  static std::mutex lock;
  static std::unique_ptr<FakeBluez> fake;
  std::lock_guard guard(lock);
  try {
    if (!fake) fake = std::make_unique<FakeBluez>();
    std::vector<std::string> strings;
    for (jsize i = 0; i < env->GetArrayLength(args); ++i) {
      auto arg = static_cast<jstring>(env->GetObjectArrayElement(args, i));
      strings.push_back(stringOf(env, arg));
      // Frees each element's local reference once copied, so long argument lists do not pile up
      // references.
      env->DeleteLocalRef(arg);
    }
    return env->NewStringUTF(fake->call(stringOf(env, method), strings).c_str());
  } catch (const std::exception& e) {
    // Any C++ failure reaches Java as IllegalStateException carrying the message.
    env->ThrowNew(env->FindClass("java/lang/IllegalStateException"), e.what());
    return nullptr;
  }
}
