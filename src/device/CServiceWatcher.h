// The spooler watcher: one per process, polling the state of the print spooler service while
// at least one printer is open and telling every open device agent when it changes.
#pragma once

#include "platform/platform.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>

namespace krv {

// What the watcher tells its listeners (the device agents).
class CServiceListner {
public:
  virtual void OnServiceStatus(std::int32_t running) = 0;
  virtual ~CServiceListner() = default;
};

class CServiceWatcher {
public:
  CServiceWatcher() = default;
  virtual ~CServiceWatcher() = default;
  CServiceWatcher(const CServiceWatcher&) = delete;
  CServiceWatcher& operator=(const CServiceWatcher&) = delete;

  // Adds a device agent to the listeners; the first one reads the spooler's state. 1 when
  // added.
  static std::uint32_t AddListener(CServiceListner* listener);
  // Removes a device agent (nothing happens for one that never joined); it is not called again
  // once this returns. The last one out ends the watcher thread and waits for it.
  static void RemoveListener(CServiceListner* listener);
  // At module stop, where the thread is not waited for here (Terminate ends it): removes a
  // device agent so that it is not called again.
  static void DropListener(CServiceListner* listener);
  // At module stop: forgets every listener and ends the watcher thread (waiting up to 1000 ms).
  static void Terminate();
};

extern CServiceWatcher g_ServiceWatcher;
// Guards the listener set; taken inside the start/stop lock when both are held.
extern platform::CriticalSection g_WatcherSetLock;
// Serialises the start and stop of the watcher thread.
extern platform::CriticalSection g_WatcherStartLock;
extern std::set<CServiceListner*> g_ListenerSet;
extern std::unique_ptr<platform::Thread> g_hWatcherThread;
extern std::atomic<std::uint32_t> g_WatcherRunning;
extern std::atomic<std::uint32_t> g_SpoolerRunning;
// Manual reset; set to end the watcher thread's pause between two polls at once.
extern std::unique_ptr<platform::Event> g_WatcherStopEvent;

} // namespace krv
