// Every process-wide object of the library that has a constructor or a destructor, defined in
// this one file so that they are constructed in this order when the module is loaded and
// destroyed in the reverse order when it is unloaded (after the module's stop has run):
//   1. the resource-library interface
//   2. the command factory, then its command table
//   3. the port-handler interface
//   4. the spooler watcher: its set lock, its start/stop lock, its listener set, its thread,
//      its two state flags and its stop signal
//   5. the registry lock (made at the module's start, ended at its stop), the handle map
//   6. the open-key set, then the handle-key map
//   7. the delivery threads of notifications left to end by themselves, with their lock
//   8. the trace-library wrapper, which loads the trace library at once, so tracing works
//      from the first step of the module's start to the last step of its stop
// The last object here runs the module's start and stop on platforms whose loader has no
// entry routine (see module.cpp).
#include "api/CCallback.h"
#include "api/HandleRegistry.h"
#include "api/Module.h"
#include "api/XscnSettings.h"
#include "definitions/CKrvStmPosDataInterface.h"
#include "definitions/CVrcCmdFactory.h"
#include "device/CPortHandlerInterface.h"
#include "device/CServiceWatcher.h"
#include "trace/CLogLibraryWrapper.h"

namespace krv {

// Plain data, constant-initialised before anything else runs.
XscnSettings g_XscnSettings;

// 1.
CKrvStmPosDataInterface g_PosDataInterface;

// 2.
CVrcCmdFactory g_VrcCmdFactory;
VrcCommandMap g_VrcCommandMap;

// 3.
CPortHandlerInterface g_PortHandlerInterface;

// 4.
CServiceWatcher g_ServiceWatcher;
platform::CriticalSection g_WatcherSetLock;
platform::CriticalSection g_WatcherStartLock;
std::set<CServiceListner*> g_ListenerSet;
std::unique_ptr<platform::Thread> g_hWatcherThread;
std::atomic<std::uint32_t> g_WatcherRunning{0};
std::atomic<std::uint32_t> g_SpoolerRunning{0};
std::unique_ptr<platform::Event> g_WatcherStopEvent;

// 5.
std::optional<RegistryLock> g_ApiLock;
std::map<int, std::shared_ptr<CFunctionAgent>> g_HandleMap;

// 6.
std::set<WString> g_OpenKeySet;
std::map<int, WString> g_HandleKeyMap;

// 7.
platform::CriticalSection g_DeliveryThreadsLock;
std::vector<std::unique_ptr<platform::Thread>> g_FinishedDeliveryThreads;

// 8.
CLogLibraryWrapper g_LogLibrary;

#ifndef _WIN32
namespace {
// Runs the start when the module is loaded and the stop when it is unloaded, after every
// object above was constructed and before any is destroyed. Only the shared library starts
// itself; a program that links the library's objects directly drives start and stop itself.
struct ModuleLifetime {
  ModuleLifetime() {
    if (ModuleStartsItself()) ProcessAttach(ThisModuleHandle());
  }
  ~ModuleLifetime() {
    if (ModuleStartsItself()) ProcessDetach();
  }
} g_ModuleLifetime;
} // namespace
#endif

} // namespace krv
