#include "java_main.h"

#include <array>
#include <atomic>
#include <cstring>

#include "start_error.h"

namespace solvane::launcher {

namespace {

// The hook may run on whichever JVM thread gives up.
std::atomic<bool> creating = false;

// Called by the JVM just before it ends the process itself, which it does for some start-up
// failures (a heap floor above the limit, a collector it cannot set up) instead of returning an
// error; later it is a crash the JVM reports on its own.
void JNICALL reportAbortDuringCreation() {
  if (creating) reportStartError(StartError(Reason::RuntimeDidNotStart));
}

JNIEnv* createJavaVm(CreateJavaVm create, const std::string& classPathOption, JavaVM** vm) {
  std::array<std::string, 7> options = {
      classPathOption,
      "-Djava.library.path=bin",
      "-Dfile.encoding=UTF-8",
      "-Dsun.stdout.encoding=UTF-8",
      "-Dsun.stderr.encoding=UTF-8",
      "-Xmx1g",
      "-XX:+UseZGC",
  };
  std::array<JavaVMOption, options.size() + 1> jvmOptions{};
  for (size_t i = 0; i < options.size(); ++i) jvmOptions[i].optionString = options[i].data();
  // The invocation interface's hook entry, not an option the application can see.
  jvmOptions.back().optionString = const_cast<char*>("abort");
  jvmOptions.back().extraInfo = reinterpret_cast<void*>(&reportAbortDuringCreation);
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_10;
  args.nOptions = static_cast<jint>(jvmOptions.size());
  args.options = jvmOptions.data();
  args.ignoreUnrecognized = JNI_FALSE;
  void* env = nullptr;
  creating = true;
  const jint created = create(vm, &env, &args);
  creating = false;
  if (created != JNI_OK) throw StartError(Reason::RuntimeDidNotStart);
  return static_cast<JNIEnv*>(env);
}

// Decoded by the JVM's own UTF-8 decoder: NewStringUTF expects modified UTF-8 and would
// corrupt characters outside the Basic Multilingual Plane and malformed bytes.
jobjectArray javaArguments(JNIEnv* env, std::span<const char* const> arguments) {
  jclass string = env->FindClass("java/lang/String");
  if (string == nullptr) return nullptr;
  jmethodID fromBytes = env->GetMethodID(string, "<init>", "([BLjava/lang/String;)V");
  jstring utf8 = env->NewStringUTF("UTF-8");
  if (fromBytes == nullptr || utf8 == nullptr) return nullptr;
  jobjectArray array = env->NewObjectArray(static_cast<jsize>(arguments.size()), string, nullptr);
  for (size_t i = 0; array != nullptr && i < arguments.size(); ++i) {
    const auto length = static_cast<jsize>(std::strlen(arguments[i]));
    jbyteArray bytes = env->NewByteArray(length);
    if (bytes == nullptr) return nullptr;
    env->SetByteArrayRegion(bytes, 0, length, reinterpret_cast<const jbyte*>(arguments[i]));
    jobject text = env->NewObject(string, fromBytes, bytes, utf8);
    if (text == nullptr) return nullptr;
    env->SetObjectArrayElement(array, static_cast<jsize>(i), text);
    env->DeleteLocalRef(text);
    env->DeleteLocalRef(bytes);
  }
  return array;
}

}  // namespace

void runApplication(CreateJavaVm create, const std::string& classPathOption,
                    std::span<const char* const> arguments) {
  JavaVM* vm = nullptr;
  JNIEnv* env = createJavaVm(create, classPathOption, &vm);

  jclass mainClass = env->FindClass("com/dorovivar/app/MainKt");
  jmethodID main = mainClass == nullptr
                       ? nullptr
                       : env->GetStaticMethodID(mainClass, "main", "([Ljava/lang/String;)V");
  if (main == nullptr) {
    env->ExceptionDescribe();
    throw StartError(Reason::FilesDamaged);
  }

  jobjectArray javaArgs = javaArguments(env, arguments);
  if (javaArgs == nullptr) {
    env->ExceptionDescribe();
    throw StartError(Reason::RuntimeDidNotStart);
  }

  env->CallStaticVoidMethod(mainClass, main, javaArgs);
  if (env->ExceptionCheck()) env->ExceptionDescribe();
  vm->DetachCurrentThread();
  vm->DestroyJavaVM();
}

}  // namespace solvane::launcher
