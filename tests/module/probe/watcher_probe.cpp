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

std::atomic<int> g_routineRuns{0};

// Runs while the watcher is meant to run, then takes a moment to end, as a watcher finishing its
// last poll of the service does; marks `ended` as its very last step.
unsigned WatcherRoutine(void* ended) {
  g_routineRuns.store(1);
  while (krv::g_WatcherRunning.load() != 0) krv::platform::SleepMs(1);
  krv::platform::SleepMs(100);
  static_cast<std::atomic<int>*>(ended)->store(1);
  return 0;
}

} // namespace

// Starts the stand-in watcher thread and returns once its routine runs, as the real watcher's
// long has when the library is unloaded (on Windows a thread that has not yet started cannot
// start while the unload holds the loader's lock); 1 when it runs.
KRV_PROBE_EXPORT int KrvProbeStartWatcher(std::atomic<int>* ended) {
  krv::g_WatcherRunning.store(1);
  krv::g_hWatcherThread = krv::platform::Thread::Start(WatcherRoutine, ended, nullptr);
  if (krv::g_hWatcherThread == nullptr) return 0;
  for (int waited = 0; g_routineRuns.load() == 0 && waited < 5000; ++waited) krv::platform::SleepMs(1);
  return g_routineRuns.load();
}
