#include "api/Module.h"

#include "api/CCallback.h"
#include "api/HandleRegistry.h"
#include "device/CPortHandlerInterface.h"
#include "device/CServiceWatcher.h"
#include "definitions/CKrvStmPosDataInterface.h"
#include "definitions/CVrcCmdFactory.h"

namespace krv {

platform::ModuleHandle g_hModule = nullptr;

void ProcessAttach(platform::ModuleHandle module) {
  // 1. The module handle. (2. Thread notifications are switched off by the entry routine.)
  g_hModule = module;
  // 3. The registry lock.
  g_ApiLock.emplace();
  // 4. Sockets; a failure shows up later in name look-ups.
  platform::SocketsStartup();
  // 5. The port manager; a missing library or entry point makes each call through it fail.
  CPortHandlerInterface::Load();
  // 6. The resource library by its plain name, and its two document loaders (unless loaded).
  CKrvStmPosDataInterface::LoadResourceLibrary();
  // 7. The command definitions into the command table; without them no command can be built.
  (void)CVrcCmdFactory::LoadCommands();
}

void ProcessDetach() {
  // 1. Every printer still open is closed and deleted. Their notifications deliver nothing
  //    more; their delivery threads are given up to a second to end.
  if (!g_HandleMap.empty()) CloseAllPrinters();
  ReapDeliveryThreads(1000);
  // 2. The spooler watcher.
  CServiceWatcher::Terminate();
  // 3. The command table is freed.
  CVrcCmdFactory::UnloadCommands();
  // 4. Sockets.
  platform::SocketsCleanup();
  // 5. The registry lock.
  g_ApiLock.reset();
  // 6.
  g_hModule = nullptr;
}

void ProcessExit() {
  // Taken out of the map without its lock, which an ended thread may have held; never freed.
  (void)new std::map<int, std::shared_ptr<CFunctionAgent>>(std::move(g_HandleMap));
}

} // namespace krv

#ifndef _WIN32
namespace krv {

// The shared library's entry file replaces this with a definition that answers true.
__attribute__((weak)) bool ModuleStartsItself() { return false; }

platform::ModuleHandle ThisModuleHandle() { return platform::ModuleContaining(reinterpret_cast<const void*>(&ProcessAttach)); }

} // namespace krv
#endif
