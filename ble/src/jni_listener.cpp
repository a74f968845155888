/*
 * Passes reports to a Java listener object through JNI. rememberVm keeps the JVM that loaded the
 * library, environment finds or attaches the calling thread's JNIEnv, javaListener looks up the
 * listener's event method once and holds a global reference, and JavaListener::event turns each
 * Event into Java values and calls that method.
 */
#include "jni_listener.h"

#include <atomic>

#include "text.h"

namespace solvane::ble {
namespace {

// Atomic because reports arrive on threads other than the one that loads the library.
std::atomic<JavaVM*> loadedVm{nullptr};

// The calling thread's JNI environment; threads of the library's own are attached as daemons (so
// they never hold up the JVM's exit) and stay attached.
JNIEnv* environment() {
  JavaVM* vm = loadedVm.load();
  if (vm == nullptr) return nullptr;
  void* env = nullptr;
  // A thread already attached, such as a JVM thread, uses its own environment.
  if (vm->GetEnv(&env, JNI_VERSION_1_8) == JNI_OK) return static_cast<JNIEnv*>(env);
  JavaVMAttachArgs args{JNI_VERSION_1_8, const_cast<char*>("solvane-ble"), nullptr};
  if (vm->AttachCurrentThreadAsDaemon(&env, &args) != JNI_OK) return nullptr;
  return static_cast<JNIEnv*>(env);
}

class JavaListener final : public Listener {
 public:
  JavaListener(jobject listener, jmethodID method) : listener_(listener), method_(method) {}

  // The global reference taken in javaListener is released here; without an environment it is left
  // as is.
  ~JavaListener() override {
    if (JNIEnv* env = environment()) env->DeleteGlobalRef(listener_);
  }

  void event(const Event& event) override {
    JNIEnv* env = environment();
    if (env == nullptr) return;  // a thread the JVM would not take drops its report
    jstring text = nullptr;
    jbyteArray data = nullptr;
    // Text is converted to UTF-16 for NewString, since jchar is a UTF-16 unit.
    if (event.text) {
      const std::u16string utf16Text = utf16(*event.text);
      text = env->NewString(reinterpret_cast<const jchar*>(utf16Text.data()), static_cast<jsize>(utf16Text.size()));
    }
    // Skipped when building the string left an exception pending, since most JNI calls may not be
    // made then.
    if (event.data && !env->ExceptionCheck()) {
      data = env->NewByteArray(static_cast<jsize>(event.data->size()));
      if (data != nullptr)
        env->SetByteArrayRegion(data, 0, static_cast<jsize>(event.data->size()),
                                reinterpret_cast<const jbyte*>(event.data->data()));
    }
    // A missing text or data reaches Java as null.
    if (!env->ExceptionCheck())
      env->CallVoidMethod(listener_, method_, static_cast<jint>(event.kind), static_cast<jlong>(event.a),
                          static_cast<jlong>(event.b), text, data);
    // Whatever the listener threw (or an allocation failed with) stays here.
    if (env->ExceptionCheck()) env->ExceptionClear();
    // Local references are deleted because library threads stay attached and never return to Java
    // to free them.
    if (text != nullptr) env->DeleteLocalRef(text);
    if (data != nullptr) env->DeleteLocalRef(data);
  }

 private:
  jobject listener_;
  jmethodID method_;
};

}  // namespace

void rememberVm(JavaVM* vm) { loadedVm = vm; }

std::unique_ptr<Listener> javaListener(JNIEnv* env, jobject listener) {
  if (listener == nullptr) return nullptr;
  jclass type = env->GetObjectClass(listener);
  jmethodID method = env->GetMethodID(type, "event", "(IJJLjava/lang/String;[B)V");
  env->DeleteLocalRef(type);
  if (method == nullptr) {
    env->ExceptionClear();
    return nullptr;
  }
  // A global reference keeps the listener alive past this JNI call, for use on any thread.
  jobject global = env->NewGlobalRef(listener);
  if (global == nullptr) return nullptr;
  return std::make_unique<JavaListener>(global, method);
}

}  // namespace solvane::ble
