// The spooler watcher: the thread that polls the print spooler service while printers are
// open and tells every open device agent when the service stops or starts again.
#include "device/CServiceWatcher.h"

#include "trace/CLogLibraryWrapper.h"

#include <optional>

namespace krv {
namespace {

constexpr std::uint32_t kPollMs = 500;
constexpr std::uint32_t kTerminateWaitMs = 1000;

// 1 when the print spooler service runs, else 0 (also when it cannot be asked).
std::uint32_t ReadSpoolerState() {
  const platform::service::ServiceStatus spooler(platform::service::kSpoolerServiceName);
  return spooler.IsRunning() ? 1 : 0;
}

unsigned WatchThread(void* /*unused*/) {
  std::optional<platform::service::ServiceStatus> spooler;
  while (g_WatcherRunning.load() != 0) {
    // Opened once for the thread's life, and again while it cannot be opened.
    if (!spooler || !spooler->IsOpen()) spooler.emplace(platform::service::kSpoolerServiceName);
    const std::uint32_t state = spooler->IsRunning() ? 1 : 0;
    {
      platform::CriticalSectionGuard set(g_WatcherSetLock);
      if (state != g_SpoolerRunning.load()) {
        g_SpoolerRunning.store(state);
        for (CServiceListner* listener : g_ListenerSet) listener->OnServiceStatus(static_cast<std::int32_t>(state));
      }
    }
    // The stop signal ends the pause at once.
    g_WatcherStopEvent->Wait(kPollMs);
  }
  return 0;
}

// Ends the thread: running cleared, the stop signal given, the thread waited for up to
// `milliseconds`. A thread that has not ended by then is let go, with what it uses kept.
void StopThread(std::uint32_t milliseconds) {
  g_WatcherRunning.store(0);
  if (g_WatcherStopEvent) g_WatcherStopEvent->Set();
  if (!g_hWatcherThread) return;
  if (g_hWatcherThread->Join(milliseconds) != platform::WaitResult::Signalled) {
    g_hWatcherThread->Detach();
    (void)g_WatcherStopEvent.release(); // the thread still waits on it
  }
  g_hWatcherThread.reset();
}

} // namespace

std::uint32_t CServiceWatcher::AddListener(CServiceListner* listener) {
  platform::CriticalSectionGuard start(g_WatcherStartLock);
  if (g_WatcherRunning.load() == 0) {
    const std::uint32_t state = ReadSpoolerState();
    {
      platform::CriticalSectionGuard set(g_WatcherSetLock);
      g_SpoolerRunning.store(state);
    }
    if (!g_WatcherStopEvent) g_WatcherStopEvent = platform::Event::Create(true, false);
    int error = 0;
    if (g_WatcherStopEvent) {
      g_WatcherStopEvent->Reset();
      // Set before the thread starts, so that it cannot find it clear and end at once.
      g_WatcherRunning.store(1);
      g_hWatcherThread = platform::Thread::Start(WatchThread, nullptr, &error);
    }
    if (!g_hWatcherThread) {
      KRV_TRACE_ERROR("_beginthreadex,0,0,%p,0,0,0,<%.8X> at %d in %S", &WatchThread, error);
      g_WatcherRunning.store(0);
      return 0;
    }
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
  // Waited for without the set lock: the thread takes it, and never the start/stop lock.
  if (empty) StopThread(platform::kInfinite);
}

void CServiceWatcher::DropListener(CServiceListner* listener) {
  platform::CriticalSectionGuard set(g_WatcherSetLock);
  g_ListenerSet.erase(listener);
}

void CServiceWatcher::Terminate() {
  {
    platform::CriticalSectionGuard guard(g_WatcherSetLock);
    g_ListenerSet.clear();
  }
  // Threads are never killed: the stop signal ends the watcher's pause at once.
  StopThread(kTerminateWaitMs);
}

} // namespace krv
