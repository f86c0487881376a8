// A probe built into a copy of the shared library for the module tests, never into the library
// itself: it starts a thread in the spooler watcher's place, so a test can see what the unload
// does with the watcher's state.
#include "device/CServiceWatcher.h"

#include <atomic>

#ifdef _WIN32
#define KRV_PROBE_EXPORT extern "C" __declspec(dllexport)
#else
#define KRV_PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Runs while the watcher is meant to run, then takes a moment to end, as a watcher finishing its
// last poll of the service does; marks `ended` as its very last step.
unsigned WatcherRoutine(void* ended) {
  while (krv::g_WatcherRunning.load() != 0) krv::platform::SleepMs(1);
  krv::platform::SleepMs(100);
  static_cast<std::atomic<int>*>(ended)->store(1);
  return 0;
}

} // namespace

// Starts the stand-in watcher thread and returns at once, as an open does just before the
// library is unloaded (on Windows a thread that has not yet started cannot start while the
// unload holds the loader's lock: the start must not return before it runs); 1 when started.
KRV_PROBE_EXPORT int KrvProbeStartWatcher(std::atomic<int>* ended) {
  krv::g_WatcherRunning.store(1);
  krv::g_hWatcherThread = krv::platform::Thread::Start(WatcherRoutine, ended, nullptr);
  return krv::g_hWatcherThread != nullptr ? 1 : 0;
}
