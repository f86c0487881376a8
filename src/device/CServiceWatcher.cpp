#include "device/CServiceWatcher.h"

namespace krv {
namespace {

// 1 when the print spooler service runs, else 0 (also when it cannot be asked).
std::uint32_t ReadSpoolerState() {
  const platform::service::ServiceStatus spooler(platform::service::kSpoolerServiceName);
  return spooler.IsRunning() ? 1 : 0;
}

} // namespace

std::uint32_t CServiceWatcher::AddListener(CServiceListner* listener) {
  platform::CriticalSectionGuard start(g_WatcherStartLock);
  if (g_WatcherRunning.load() == 0) {
    g_SpoolerRunning.store(ReadSpoolerState());
    g_WatcherRunning.store(1);
  }
  platform::CriticalSectionGuard set(g_WatcherSetLock);
  g_ListenerSet.insert(listener);
  return 1;
}

void CServiceWatcher::RemoveListener(CServiceListner* listener) {
  platform::CriticalSectionGuard start(g_WatcherStartLock);
  bool empty = false;
  {
    platform::CriticalSectionGuard set(g_WatcherSetLock);
    g_ListenerSet.erase(listener);
    empty = g_ListenerSet.empty();
  }
  if (empty) g_WatcherRunning.store(0);
}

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
