#include "device/CServiceWatcher.h"

namespace krv {

void CServiceWatcher::Terminate() {
  {
    platform::CriticalSectionGuard guard(g_WatcherSetLock);
    g_ListenerSet.clear();
  }
  g_WatcherRunning.store(0);
  if (g_hWatcherThread) {
    // Threads are never killed: a watcher that has not ended in time is left to end by
    // itself, with everything it uses kept alive.
    if (g_hWatcherThread->Join(1000) != platform::WaitResult::Signalled) g_hWatcherThread->Detach();
    g_hWatcherThread.reset();
  }
}

} // namespace krv
