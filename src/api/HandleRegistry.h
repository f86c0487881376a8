// The handle registry: which printer object each handle number names, which open keys (calling
// thread and port name) are in use, and the port name each handle's trace lines carry.
#pragma once

#include "api/RegistryLock.h"
#include "platform/platform.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace krv {

class CFunctionAgent;

// Guards the three containers and g_LastHandle. Made at module start, ended at module stop.
extern std::optional<RegistryLock> g_ApiLock;
// The registry's printer objects. A call that looked one up holds its own reference, so a
// close on another thread never frees an object under a running call.
extern std::map<int, std::shared_ptr<CFunctionAgent>> g_HandleMap;
extern std::set<WString> g_OpenKeySet;
extern std::map<int, WString> g_HandleKeyMap;
extern int g_LastHandle;

// The open key of a port opened by the calling thread: its id in lower-case hexadecimal, ",",
// the port name.
WString MakeOpenKey(const WString& portName);
// False when the key is already in use (the open then fails with -20).
bool ReserveOpenKey(const WString& key);
void ReleaseOpenKey(const WString& key);
// Gives the opened object the next free handle number and registers it under the key.
int RegisterHandle(const std::shared_ptr<CFunctionAgent>& agent, const WString& key);

// The object of a handle for one call, or null when the handle is not registered or being
// closed. The call counts as running on the object until the pointer returned is let go.
std::shared_ptr<CFunctionAgent> FindAgentByHandle(int handle);
// Closes and removes a handle: -60 when it is not registered or already being closed; else the
// calls running on it end first, then the close's own result when the printer refuses (the
// handle stays), 0 after the object was shut down.
std::int32_t CloseMonPrinterCore(int handle);

// The port name of a handle, nine blanks for a handle that is not registered.
WString GetHandleName(int handle);
// A handle's trace name: the last nine characters of its port name.
struct TraceName {
  WChar text[10];
};
TraceName GetHandleLogName(int handle);
// Whether any registered printer is open.
bool IsAnyPrinterOpen();

// At module stop: closes and deletes every printer object still registered and empties the
// handle map.
void CloseAllPrinters();

} // namespace krv
