// The exports that open, close, lock and unlock a printer.
#include "api/ExportFrame.h"
#include "api/Module.h"
#include "api/NameResolution.h"

#include <algorithm>
#include <cstring>

namespace krv {
namespace {

// Fills the column for the handle's trace name in the open's entry line, as there is no handle
// yet.
constexpr WChar kNoTraceName[] = KRV_W("         ");

// The library's own file version for the open's entry line, "1.0.0.0"; empty when it cannot be
// read.
WString VersionForTrace() {
  WString version;
  if (!platform::OwnFileVersion(g_hModule, version)) return {};
  if (version.size() > kMaxPath - 1) version.resize(kMaxPath - 1);
  // Commas separate the fields of a trace line, so a version stored as "1,0,0,0" would look like
  // four of them.
  std::replace(version.begin(), version.end(), WChar(','), WChar('.'));
  return version;
}

// 8-bit ANSI text into a 260-character wide buffer, as the open converts its names; false (with
// the system's error) for a null text, one that does not convert, or one that does not fit.
bool WidenName(const char* text, WChar (&out)[kMaxPath]) {
  // Emptied before any check, since WidenNameTraced prints the buffer even when the conversion
  // failed.
  out[0] = 0;
  if (text == nullptr) {
    platform::SetLastError(platform::kErrorInvalidParameter);
    return false;
  }
  WString wide;
  if (!platform::AnsiToWide(text, wide)) return false;
  // The closing 0 needs a place too: 259 characters fit, 260 do not.
  if (wide.size() >= kMaxPath) {
    platform::SetLastError(platform::kErrorInsufficientBuffer);
    return false;
  }
  // The length is in characters and memcpy counts bytes, hence the multiplication; the added 1
  // brings the closing 0 along.
  std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(WChar));
  return true;
}

bool WidenNameTraced(const char* text, WChar (&out)[kMaxPath]) {
  if (WidenName(text, out)) return true;
  KRV_TRACE_ERROR("MultiByteToWideChar,CP_ACP,0,%S,-1,%s,%d,<%.8X> at %d in %S", text, out, 0, platform::LastError());
  return false;
}

// Keeps an open key reserved until the open has registered its handle.
class OpenKeyReservation {
public:
  // held_ is set from key_, not from the parameter, which has been moved from by then. This relies
  // on key_ being declared before held_, as members are initialised in declaration order.
  explicit OpenKeyReservation(WString key) : key_(std::move(key)), held_(ReserveOpenKey(key_)) {}
  ~OpenKeyReservation() {
    // A reservation that failed must not release: the key then belongs to another open or to a
    // printer already open.
    if (held_) ReleaseOpenKey(key_);
  }
  // Two copies would both release the same key.
  OpenKeyReservation(const OpenKeyReservation&) = delete;
  OpenKeyReservation& operator=(const OpenKeyReservation&) = delete;
  bool Held() const { return held_; }
  const WString& Key() const { return key_; }
  // Leaves the key reserved when this object goes away. Call it only once the open has succeeded.
  void Keep() { held_ = false; }

private:
  WString key_;
  bool held_;
};

std::int32_t OpenMonPrinterCore(int type, const char* name) {
  // A std::string cannot be built from null; BiOpenMonPrinter has already refused a null name
  // through WidenNameTraced.
  const std::string copy(name);

  char port[kMaxPath] = {};
  char driver[kMaxPath] = {};
  std::int32_t result = KRV_SUCCESS;
  // Either branch must fill both names: a port leads to its driver, a printer name to driver and
  // port.
  if (type == KRV_TYPE_PORT) {
    NormalizePortName(port, kMaxPath, copy.c_str());
    result = FindPrinterDriverByPort(port, driver, kMaxPath);
  } else if (type == KRV_TYPE_PRINTER) {
    result = GetPrinterDriverAndPort(copy.c_str(), driver, kMaxPath, port, kMaxPath);
  } else {
    return KRV_ERR_TYPE;
  }
  if (result != KRV_SUCCESS) return result;

  WChar widePort[kMaxPath];
  WChar wideDriver[kMaxPath];
  if (!WidenNameTraced(port, widePort) || !WidenNameTraced(driver, wideDriver)) return KRV_ERR_NO_MEMORY;
  const std::size_t portLength = platform::WideLength(widePort);
  // "LPT1:" has length 5, so index 4 is cleared and "LPT1" remains. Both spellings then give the
  // same open key. The length test keeps an empty port from being indexed at -1.
  if (portLength != 0 && widePort[portLength - 1] == ':') widePort[portLength - 1] = 0;

  // Reserved before the agent exists, so a second open of the same port ends with KRV_ERR_OPENED
  // without touching the device.
  OpenKeyReservation key(MakeOpenKey(widePort));
  if (!key.Held()) return KRV_ERR_OPENED;
  auto agent = std::make_shared<CFunctionAgent>();
  result = agent->Open(wideDriver, widePort);
  // On this way out the reservation's destructor frees the key, and the port can be opened again.
  if (result != KRV_SUCCESS) return result;
  key.Keep();
  // On success the value is the new handle, so one return value carries both handles and error
  // codes.
  return RegisterHandle(agent, key.Key());
}

} // namespace
} // namespace krv

using namespace krv;

KRV_API int KRV_WINAPI BiOpenMonPrinter(int type, const char* name) {
  try {
    const WString version = VersionForTrace();
    WChar wideName[kMaxPath];
    // A null or overlong name ends here with KRV_ERR_NO_MEMORY, before the entry line.
    if (!WidenNameTraced(name, wideName)) return KRV_ERR_NO_MEMORY;
    WriteTraceLog(kTraceLevelApi, KRV_W("-> %.9s:BiOpenMonPrinter,%.8X,%s,%s"), kNoTraceName, type, wideName, version.c_str());
    std::int32_t result = KRV_ERR_NO_MEMORY;
    // The inner try turns an exception into a result so that the exit line is still written. The
    // outer one keeps exceptions from crossing the exported C interface.
    try {
      result = OpenMonPrinterCore(type, name);
    } catch (...) {
      result = KRV_ERR_NO_MEMORY;
    }
    if (TraceEnabled()) {
      // The result is used as a handle here: after a successful open the line already carries the
      // new printer's name.
      WriteTraceLog(kTraceLevelApi, KRV_W("<- %.9s:BiOpenMonPrinter,%.8X,%s,<%.8X>"), GetHandleLogName(result).text, type,
                    wideName, result);
    }
    return result;
  } catch (...) {
    return KRV_ERR_NO_MEMORY;
  }
}

KRV_API int KRV_WINAPI BiCloseMonPrinter(int handle) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiCloseMonPrinter,%.8X"), handle);
  return call.Run([&] { return CloseMonPrinterCore(handle); });
}

KRV_API int KRV_WINAPI BiLockPrinter(int handle, int timeout) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiLockPrinter,%.8X,%.8X"), handle, timeout);
  // The timeout goes on as a signed value, without the cast the re-read exports apply.
  return call.Dispatch(kWaitMicr | kWaitScan, [&](CFunctionAgent& agent) { return agent.LockPrinter(timeout); });
}

KRV_API int KRV_WINAPI BiUnlockPrinter(int handle) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiUnlockPrinter,%.8X"), handle);
  return call.Dispatch(kWaitMicr | kWaitScan, [&](CFunctionAgent& agent) { return agent.UnlockPrinter(); });
}
