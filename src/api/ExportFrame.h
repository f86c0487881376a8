// The frame every export fills: its entry and exit trace lines, the handle look-up with the
// waits for a pending check read or scan, and no exception leaving the library. An export
// refuses its null pointers first (-90, nothing traced), then:
//
//   ExportCall call(handle, KRV_EXPORT_LINES("BiLockPrinter,%.8X,%.8X"), handle, timeout);
//   return call.Dispatch(kWaitMicr | kWaitScan, [&](CFunctionAgent& agent) { return agent.LockPrinter(timeout); });
//
// or, with range checks between the entry line and the look-up, call.Run([&] { ...; return
// DispatchToAgent(handle, waits, method); }).
#pragma once

#include "KrvStmApi.h"
#include "api/CFunctionAgent.h"
#include "api/HandleRegistry.h"
#include "trace/CLogLibraryWrapper.h"

#include <cstdint>
#include <tuple>

namespace krv {

// The two trace lines of an export: "-> <name>:<export>,<arguments>" before the call and
// "<- <name>:<export>,<arguments>,<result>" after it.
struct ExportLines {
  const WChar* entry;
  const WChar* exit;
};
#define KRV_EXPORT_LINES(body) \
  ::krv::ExportLines { KRV_W("-> %.9s:") KRV_W(body), KRV_W("<- %.9s:") KRV_W(body) KRV_W(",<%.8X>") }

// Which pending reads an export waits for (up to 500 ms each) before it enters the handle.
enum WaitFor : unsigned { kWaitNone = 0, kWaitMicr = 1, kWaitScan = 2 };

inline bool TraceEnabled() { return g_LogLibrary.IsLoaded(); }

// 0, -320 while a check read stays pending (mask bit 0), -330 while a scan does (bit 1).
std::int32_t WaitMicrScanIdle(const CFunctionAgent& agent, unsigned waits);

// Looks the handle up (-60), waits for the reads named by `waits`, then calls `method` as
// std::int32_t(CFunctionAgent&) with the printer object, which stays alive for the call.
template <typename Method>
std::int32_t DispatchToAgent(int handle, unsigned waits, Method&& method) {
  const std::shared_ptr<CFunctionAgent> agent = FindAgentByHandle(handle);
  if (!agent) return KRV_ERR_HANDLE;
  if (const std::int32_t busy = WaitMicrScanIdle(*agent, waits); busy != KRV_SUCCESS) return busy;
  return method(*agent);
}

// Starts a check read or scan: the look-up and the waits for both reads, then `start` as
// std::int32_t(CFunctionAgent&, CExScanData::Ticket) with the read `read` busy (-320 or -330 when
// it is busy already). The read is begun before `start` runs and ended when it fails (or, with
// `endAlways`, whenever it returns), so a start that loses to another one on this handle
// touches nothing of the winner's.
template <typename Start>
std::int32_t DispatchRead(int handle, CExScanData::Read read, bool endAlways, Start&& start) {
  return DispatchToAgent(handle, kWaitMicr | kWaitScan, [&](CFunctionAgent& agent) -> std::int32_t {
    CExScanData& scan = agent.ScanData();
    const CExScanData::Ticket ticket = scan.BeginRead(read);
    if (ticket == 0) return read == CExScanData::Read::Micr ? KRV_ERR_EXEC_MICR : KRV_ERR_EXEC_SCAN;
    const std::int32_t result = start(agent, ticket);
    if (endAlways || result != KRV_SUCCESS) scan.EndRead(read, ticket);
    return result;
  });
}

// One call of an export: the entry line when made, the exit line with the same arguments (now
// with their values after the call) and the result when the body has run. The arguments are
// held by reference, so an output variable shows what was written.
template <typename... Args>
class ExportCall {
public:
  ExportCall(int handle, const ExportLines& lines, const Args&... args) : handle_(handle), lines_(lines), args_(args...) {
    Trace(lines_.entry);
  }
  ExportCall(const ExportCall&) = delete;
  ExportCall& operator=(const ExportCall&) = delete;

  // Runs the export's body as std::int32_t(); an exception becomes -50.
  template <typename Body>
  std::int32_t Run(Body&& body) {
    std::int32_t result = KRV_ERR_NO_MEMORY;
    try {
      result = body();
    } catch (...) {
      result = KRV_ERR_NO_MEMORY;
    }
    Trace(lines_.exit, result);
    return result;
  }
  // A data record right after the line just written: the bytes of a buffer the line shows as
  // "[]", `length` of them but never more than the longest data record.
  void TraceData(const void* data, std::uint64_t length) const {
    if (!TraceEnabled()) return;
    WriteTraceData(kTraceLevelApi, data, static_cast<std::uint32_t>(length > kTraceDataLimit ? kTraceDataLimit : length));
  }
  // Run with the body of most exports: look-up, waits, the printer object's method.
  template <typename Method>
  std::int32_t Dispatch(unsigned waits, Method&& method) {
    return Run([&] { return DispatchToAgent(handle_, waits, method); });
  }

private:
  template <typename... Extra>
  void Trace(const WChar* format, const Extra&... extra) const {
    if (!TraceEnabled()) return;
    std::apply([&](const Args&... values) { WriteTraceLog(kTraceLevelApi, format, GetHandleLogName(handle_).text, values..., extra...); },
               args_);
  }

  int handle_;
  ExportLines lines_;
  std::tuple<const Args&...> args_;
};

} // namespace krv
