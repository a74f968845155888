// A stand-in for the Java runtime's jvm.dll: JNI_CreateJavaVM and the few JNI functions the
// launcher calls, writing what it was given to jvm-record.txt in the working directory, one fact
// a line. What it does is chosen by jvm-behaviour.txt there: "refuse" (the JVM does not start),
// "no-main-class", "no-main-method", "throw" (main leaves an exception); anything else runs main.
#include <jni.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Object {
  enum Kind { Class, Text, Bytes, Array } kind;
  std::string text;  // a class's name, a string's or a byte array's bytes
  std::vector<Object*> elements;
};

// The first line of jvm-behaviour.txt, read by JNI_CreateJavaVM before the launcher can reach any
// other function here; if the file is missing it stays empty, and main then runs.
std::string behaviour;
// Opened in binary mode, so each fact ends with a bare '\n'; it is flushed once the options are
// written and again in DestroyJavaVM.
std::ofstream record;
// Set by a failed class or method lookup and by a "throw" main; exceptionCheck reports it, and
// only exceptionDescribe or the next main call clears it.
bool pending = false;  // a Java exception is pending

Object* object(jobject o) { return reinterpret_cast<Object*>(o); }
// Each call allocates a fresh Object and casts it to the handle type asked for, plain jobject by
// default.
template <class T = jobject>
T make(Object::Kind kind, std::string text = {}) {
  return reinterpret_cast<T>(new Object{kind, std::move(text), {}});
}
// A method ID is a heap string of name then signature: "main" with "([Ljava/lang/String;)V"
// becomes "main([Ljava/lang/String;)V", which methodOf reads back for the record.
jmethodID method(const char* name, const char* signature) {
  return reinterpret_cast<jmethodID>(new std::string(std::string(name) + signature));
}
const std::string& methodOf(jmethodID id) { return *reinterpret_cast<std::string*>(id); }

// Every lookup is recorded. Only the "no-main-class" behaviour makes the application's main class
// fail: the result is null and an exception is pending. Any other name yields a new class object.
jclass JNICALL findClass(JNIEnv*, const char* name) {
  record << "class=" << name << '\n';
  if (behaviour == "no-main-class" && std::string(name) == "com/dorovivar/app/MainKt") {
    pending = true;
    return nullptr;
  }
  return make<jclass>(Object::Class, name);
}

jmethodID JNICALL getMethodId(JNIEnv*, jclass, const char* name, const char* signature) {
  return method(name, signature);
}

// Under "no-main-method" every static lookup fails with an exception pending, after the attempt is
// recorded.
jmethodID JNICALL getStaticMethodId(JNIEnv*, jclass type, const char* name, const char* signature) {
  record << "static=" << object(type)->text << '.' << name << signature << '\n';
  if (behaviour == "no-main-method") {
    pending = true;
    return nullptr;
  }
  return method(name, signature);
}

jstring JNICALL newStringUtf(JNIEnv*, const char* text) { return make<jstring>(Object::Text, text); }

// The bytes start as length NULs; setByteArrayRegion then overwrites them in place.
jbyteArray JNICALL newByteArray(JNIEnv*, jsize length) {
  return make<jbyteArray>(Object::Bytes, std::string(static_cast<size_t>(length), '\0'));
}

void JNICALL setByteArrayRegion(JNIEnv*, jbyteArray array, jsize start, jsize length, const jbyte* bytes) {
  object(array)->text.replace(static_cast<size_t>(start), static_cast<size_t>(length),
                              reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

// Only new String(byte[], String charsetName) is asked for.
jobject JNICALL newObjectV(JNIEnv*, jclass, jmethodID constructor, va_list args) {
  // The arguments are read in constructor order, the byte array then the charset name. The new
  // string keeps the bytes unchanged: the charset is only recorded.
  jobject bytes = va_arg(args, jobject);
  jobject charset = va_arg(args, jobject);
  record << "string=" << methodOf(constructor) << ' ' << object(charset)->text << '\n';
  return make(Object::Text, object(bytes)->text);
}

// The element class and initial value are ignored, so every slot starts null.
jobjectArray JNICALL newObjectArray(JNIEnv*, jsize length, jclass, jobject) {
  jobjectArray array = make<jobjectArray>(Object::Array);
  object(array)->elements.resize(static_cast<size_t>(length));
  return array;
}

void JNICALL setObjectArrayElement(JNIEnv*, jobjectArray array, jsize index, jobject value) {
  object(array)->elements.at(static_cast<size_t>(index)) = object(value);
}

void JNICALL deleteLocalRef(JNIEnv*, jobject) {}

// The one argument is the String[] for main. Assigning rather than setting pending means a main
// under any other behaviour leaves no exception.
void JNICALL callStaticVoidMethodV(JNIEnv*, jclass, jmethodID main, va_list args) {
  const Object* arguments = object(va_arg(args, jobject));
  record << "call=" << methodOf(main) << '\n' << "argc=" << arguments->elements.size() << '\n';
  for (const Object* argument : arguments->elements) record << "arg=" << argument->text << '\n';
  pending = behaviour == "throw";
}

jboolean JNICALL exceptionCheck(JNIEnv*) { return pending ? JNI_TRUE : JNI_FALSE; }

// Prints and clears only when an exception is pending, so a check-free call stays silent.
void JNICALL exceptionDescribe(JNIEnv*) {
  if (!pending) return;
  std::fprintf(stderr, "Exception in the stand-in JVM\n");
  std::fflush(stderr);
  pending = false;
}

jint JNICALL detachCurrentThread(JavaVM*) {
  record << "detached\n";
  return JNI_OK;
}

jint JNICALL destroyJavaVm(JavaVM*) {
  record << "destroyed\n";
  record.flush();
  return JNI_OK;
}

// The table is value-initialised, so each JNI entry not assigned below is a null pointer.
JNINativeInterface_ environmentFunctions() {
  JNINativeInterface_ f{};
  f.FindClass = findClass;
  f.GetMethodID = getMethodId;
  f.GetStaticMethodID = getStaticMethodId;
  f.NewStringUTF = newStringUtf;
  f.NewByteArray = newByteArray;
  f.SetByteArrayRegion = setByteArrayRegion;
  f.NewObjectV = newObjectV;
  f.NewObjectArray = newObjectArray;
  f.SetObjectArrayElement = setObjectArrayElement;
  f.DeleteLocalRef = deleteLocalRef;
  f.CallStaticVoidMethodV = callStaticVoidMethodV;
  f.ExceptionCheck = exceptionCheck;
  f.ExceptionDescribe = exceptionDescribe;
  return f;
}

JNIInvokeInterface_ machineFunctions() {
  JNIInvokeInterface_ f{};
  f.DetachCurrentThread = detachCurrentThread;
  f.DestroyJavaVM = destroyJavaVm;
  return f;
}

// The same environment and machine are handed out by every JNI_CreateJavaVM call.
const JNINativeInterface_ kEnvironment = environmentFunctions();
const JNIInvokeInterface_ kMachine = machineFunctions();
JNIEnv environment{&kEnvironment};
JavaVM machine{&kMachine};

}  // namespace

extern "C" JNIEXPORT jint JNICALL JNI_CreateJavaVM(JavaVM** vm, void** env, void* given) {
  std::ifstream chosen("jvm-behaviour.txt");
  std::getline(chosen, behaviour);
  record.open("jvm-record.txt", std::ios::binary);
  const auto* args = static_cast<const JavaVMInitArgs*>(given);
  char version[16];
  // "0x%08x" needs 11 characters with the NUL, so 16 is enough.
  std::snprintf(version, sizeof version, "0x%08x", static_cast<unsigned>(args->version));
  record << "version=" << version << '\n' << "ignoreUnrecognized=" << static_cast<int>(args->ignoreUnrecognized) << '\n';
  for (jint i = 0; i < args->nOptions; ++i) {
    const JavaVMOption& option = args->options[i];
    // Options carrying extraInfo, as the JVM's hook options do, are recorded as "hook="; the rest
    // as "option=".
    record << (option.extraInfo != nullptr ? "hook=" : "option=") << option.optionString << '\n';
  }
  record.flush();
  // A refusal comes after the record is written and leaves vm and env untouched.
  if (behaviour == "refuse") return JNI_ERR;
  *vm = &machine;
  *env = &environment;
  return JNI_OK;
}
