// The handle registry: which printer object each handle number names, and which open keys
// (calling thread and port name) are in use.
#pragma once

#include "platform/platform.h"

#include <map>
#include <optional>
#include <set>

namespace krv {

class CFunctionAgent;

// Guards the three containers and g_LastHandle. Made at module start, ended at module stop.
extern std::optional<platform::CriticalSection> g_ApiLock;
extern std::map<int, CFunctionAgent*> g_HandleMap;
extern std::set<WString> g_OpenKeySet;
extern std::map<int, WString> g_HandleKeyMap;
extern int g_LastHandle;

// At module stop: closes and deletes every printer object still registered and empties the
// handle map.
void CloseAllPrinters();

} // namespace krv
