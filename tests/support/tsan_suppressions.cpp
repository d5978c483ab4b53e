// Linked into hum in the ThreadSanitizer build only, so that every hum a
// test starts has it, whichever user a test runs it as and wherever the
// tree is.
//
// The sanitizer binds an intercepted call through dlsym the first time the
// call is made, and that frees memory. When that first call is in the
// handler that removes a run's files on a signal, the sanitizer reports
// its own free as a call the handler may not make.
extern "C" const char* __tsan_default_suppressions() {
  return "signal:_dlerror_run\n";
}
