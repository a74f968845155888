// A loadable library that lacks JNI_CreateJavaVM: what a damaged runtime's JVM library looks like.
extern "C" __attribute__((visibility("default"))) int solvane_test_not_a_jvm() { return 0; }
