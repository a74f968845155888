// JNI adapters of WinBle: argument conversion only.
#include <jni.h>

#include <string>

#include "ble_api.h"
#include "jni_listener.h"

namespace {

// A Java byte array's contents; null reads as empty.
solvane::ble::Bytes bytesOf(JNIEnv* env, jbyteArray array) {
  if (array == nullptr) return {};
  // Sizes the buffer from the array's length, then copies the whole array in one call.
  solvane::ble::Bytes bytes(static_cast<std::size_t>(env->GetArrayLength(array)));
  env->GetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<jbyte*>(bytes.data()));
  return bytes;
}

std::string stringOf(JNIEnv* env, jstring text) {
  // Reads the JVM's modified UTF-8; a null result gives an empty string. text must not be null.
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (chars == nullptr) return {};
  std::string copy(chars);
  env->ReleaseStringUTFChars(text, chars);
  return copy;
}

}  // namespace

// Builds the exported symbol name that the JVM binds each static native method of the Java class
// to.
#define EXPORT(ret, name) extern "C" JNIEXPORT ret JNICALL Java_com_dorovivar_app_transport_WinBle_##name

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
  solvane::ble::rememberVm(vm);
  // Stores the VM for the listener code, then names the JNI version this library needs.
  return JNI_VERSION_1_8;
}

EXPORT(void, init)(JNIEnv* env, jclass, jobject listener) {
  // init runs only when a listener wrapper could be made from `listener`.
  if (auto java = solvane::ble::javaListener(env, listener)) solvane_ble_init(std::move(java));
}

EXPORT(jint, probe)(JNIEnv*, jclass) { return solvane_ble_probe(); }

EXPORT(void, hostStart)(JNIEnv* env, jclass, jlong id, jbyteArray serviceData) {
  solvane_ble_host_start(id, bytesOf(env, serviceData));
}

EXPORT(jboolean, hostNotify)(JNIEnv* env, jclass, jlong id, jstring client, jbyteArray data) {
  // A null client or null data is refused before anything is converted, so the call reports false.
  if (client == nullptr || data == nullptr) return JNI_FALSE;
  return solvane_ble_host_notify(id, stringOf(env, client), bytesOf(env, data)) ? JNI_TRUE : JNI_FALSE;
}

EXPORT(void, hostStop)(JNIEnv*, jclass, jlong id) { solvane_ble_host_stop(id); }

EXPORT(void, scanStart)(JNIEnv*, jclass, jlong id) { solvane_ble_scan_start(id); }

EXPORT(void, scanStop)(JNIEnv*, jclass, jlong id) { solvane_ble_scan_stop(id); }

EXPORT(void, connect)(JNIEnv*, jclass, jlong id, jlong address) { solvane_ble_connect(id, address); }

EXPORT(jboolean, write)(JNIEnv* env, jclass, jlong id, jbyteArray data) {
  // Null data is refused here, although bytesOf would have read it as empty.
  if (data == nullptr) return JNI_FALSE;
  return solvane_ble_write(id, bytesOf(env, data)) ? JNI_TRUE : JNI_FALSE;
}

EXPORT(void, disconnect)(JNIEnv*, jclass, jlong id) { solvane_ble_disconnect(id); }
