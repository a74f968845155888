// A loadable library that lacks JNI_CreateJavaVM: what a damaged runtime's jvm.dll looks like.
extern "C" __declspec(dllexport) int solvane_test_not_a_jvm() { return 0; }
