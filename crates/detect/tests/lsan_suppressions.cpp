// ONNX Runtime keeps a small allocation from creating its environment (14 bytes, also with a
// bare CreateEnv/ReleaseEnv pair); it is the runtime's, not ours, so the leak checker of the
// sanitizer build is told to leave the runtime's own allocations alone.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }
