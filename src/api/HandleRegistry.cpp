// The handle registry: handle numbering, open keys, look-up, removal and trace names.
#include "api/HandleRegistry.h"

#include "KrvStmApi.h"
#include "api/CFunctionAgent.h"
#include "api/XscnSettings.h"

#include <climits>
#include <cstring>
#include <vector>

namespace krv {

// Last handle number given out. Starting at 0 makes the first handle 1, and RegisterHandle
// advances it only while it holds the write lock.
int g_LastHandle = 0;

namespace {

constexpr WChar kNoName[] = KRV_W("         ");

// The part of an open key after its first comma: the port name.
WStringView PortOfKey(const WString& key) {
  // The id before the first comma is plain hexadecimal, so a comma inside the port name survives:
  // "1a4,A,B" gives "A,B". The view points into the key, so callers hold the lock until they have
  // copied it.
  const std::size_t comma = key.find(',');
  return comma == WString::npos ? WStringView() : WStringView(key).substr(comma + 1);
}

} // namespace

WString MakeOpenKey(const WString& portName) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint32_t id = platform::CurrentThreadId();
  WChar hex[9];
  std::size_t n = 0;
  // Digits come out lowest first and are reversed below: 0x1A4 is stored as "4a1" and becomes
  // "1a4". Testing at the end lets an id of 0 still give "0", and a 32-bit id needs at most 8
  // digits.
  do {
    hex[n++] = static_cast<WChar>(kDigits[id & 0xF]);
    id >>= 4;
  } while (id != 0);
  WString key;
  while (n != 0) key.push_back(hex[--n]);
  key.push_back(',');
  key += portName;
  return key;
}

bool ReserveOpenKey(const WString& key) {
  RegistryWriteGuard guard(*g_ApiLock);
  // The insert tests and claims the key in one step under the write lock, so two opens with the
  // same key cannot both succeed.
  return g_OpenKeySet.insert(key).second;
}

void ReleaseOpenKey(const WString& key) {
  RegistryWriteGuard guard(*g_ApiLock);
  g_OpenKeySet.erase(key);
}

int RegisterHandle(const std::shared_ptr<CFunctionAgent>& agent, const WString& key) {
  RegistryWriteGuard guard(*g_ApiLock);
  // After INT_MAX the count restarts at 1, so 0 and negative numbers are never given out; numbers
  // still registered are skipped.
  do {
    g_LastHandle = g_LastHandle == INT_MAX ? 1 : g_LastHandle + 1;
  } while (g_HandleMap.count(g_LastHandle) != 0);
  const int handle = g_LastHandle;
  g_HandleMap.emplace(handle, agent);
  g_HandleKeyMap.emplace(handle, key); // an entry already there stays
  agent->SetRegistration(handle, &g_XscnSettings);
  return handle;
}

std::shared_ptr<CFunctionAgent> FindAgentByHandle(int handle) {
  RegistryReadGuard guard(*g_ApiLock);
  const auto it = g_HandleMap.find(handle);
  if (it == g_HandleMap.end() || !it->second || !it->second->EnterCall()) return nullptr;
  // The call counts until the caller lets go of the object it was given.
  return std::shared_ptr<CFunctionAgent>(it->second.get(), [owner = it->second](CFunctionAgent* agent) { agent->LeaveCall(); });
}

std::int32_t CloseMonPrinterCore(int handle) {
  std::shared_ptr<CFunctionAgent> agent;
  {
    RegistryWriteGuard guard(*g_ApiLock);
    const auto it = g_HandleMap.find(handle);
    if (it == g_HandleMap.end() || !it->second || !it->second->BeginClose()) return KRV_ERR_HANDLE;
    agent = it->second;
  }
  // Without the registry lock: new calls on the handle find no object (-60), those running end
  // first, and only then the port closes. A call that waits for a delivery does not count, so a
  // close from a notification's target never waits for a cancellation waiting for that target.
  agent->WaitForCalls();
  const std::int32_t result = agent->Close();
  if (result != KRV_SUCCESS) {
    agent->EndClose(); // the handle stays open, and usable again
    return result;
  }
  {
    RegistryWriteGuard guard(*g_ApiLock);
    g_HandleMap.erase(handle);
    if (const auto key = g_HandleKeyMap.find(handle); key != g_HandleKeyMap.end()) {
      g_OpenKeySet.erase(key->second);
      g_HandleKeyMap.erase(key);
    }
  }
  // Outside the lock: notifications stop now; the object goes when the last holder lets go.
  agent->Shutdown();
  return KRV_SUCCESS;
}

WString GetHandleName(int handle) {
  RegistryReadGuard guard(*g_ApiLock);
  const auto it = g_HandleKeyMap.find(handle);
  return it == g_HandleKeyMap.end() ? WString(kNoName) : WString(PortOfKey(it->second));
}

TraceName GetHandleLogName(int handle) {
  TraceName name{};
  RegistryReadGuard guard(*g_ApiLock);
  const auto it = g_HandleKeyMap.find(handle);
  WStringView port = it == g_HandleKeyMap.end() ? WStringView(kNoName) : PortOfKey(it->second);
  // Keeps the end of a long name: "\\srv\LPT1" has ten characters and becomes "\srv\LPT1". Nine
  // characters and the terminator just fill TraceName.
  if (port.size() > 9) port = port.substr(port.size() - 9);
  std::memcpy(name.text, port.data(), port.size() * sizeof(WChar));
  name.text[port.size()] = 0;
  return name;
}

bool IsAnyPrinterOpen() {
  RegistryReadGuard guard(*g_ApiLock);
  for (const auto& [handle, agent] : g_HandleMap) {
    if (agent && agent->IsOpened()) return true;
  }
  return false;
}

void CloseAllPrinters() {
  std::vector<std::shared_ptr<CFunctionAgent>> agents;
  {
    RegistryWriteGuard guard(*g_ApiLock);
    for (auto& [handle, agent] : g_HandleMap) {
      if (!agent) continue;
      if (const std::shared_ptr<CPosAgent> device = agent->Device()) device->SetProcessDetach();
      // Unlike in CloseMonPrinterCore, the result is ignored: a printer that refuses is removed
      // and shut down all the same.
      agent->Close();
      agents.push_back(std::move(agent));
    }
    g_HandleMap.clear();
  }
  for (const auto& agent : agents) agent->Shutdown(CFunctionAgent::ShutdownAt::ProcessDetach);
}

} // namespace krv
