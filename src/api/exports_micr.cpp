// The check-reader exports: the check-reader notification's registration and cancellation,
// data handling, starting a check read, cancelling the wait for a check, the last result read
// again, the reader's status, eject, load and cleaning.
#include "api/ExportFrame.h"
#include "trace/MicrMask.h"

namespace krv {
namespace {

using Read = CExScanData::Read;

// The caller's buffer in the trace, masked: as many bytes as its size variable says, never
// more than it held when the export began. Only a line the call has just handed out whole can
// show its last four digits: a cut line, or the caller's old contents, show none.
void DumpMicrBuffer(const std::uint8_t* buffer, std::uint8_t size, std::uint8_t capacity, MicrExtent extent = MicrExtent::Part) {
  WriteMicrTraceData(buffer, size < capacity ? size : capacity, size <= capacity ? extent : MicrExtent::Part);
}

// A registration of any of the three forms: entry line and buffer, the method, exit line and
// buffer. `lines` show the target, then the variables (and `extra` after them).
template <typename Target, typename Method, typename... Extra>
std::int32_t RegisterReadBack(int handle, const ExportLines& lines, Target target, const CCallbackMicrVariables& v,
                              Method&& method, const Extra&... extra) {
  // Taken before the agent receives the pointer to the size. The variable may hold another value
  // afterwards, and this copy is what limits the second dump.
  const std::uint8_t capacity = *v.size;
  // The three variables are read here, so the exports must have refused null pointers before they
  // call this. The order of the arguments has to match the placeholders in `lines`: handle,
  // target, size, status, detail, then `extra`. The [] in those lines takes no argument; the
  // buffer dump stands for it.
  ExportCall call(handle, lines, handle, target, *v.size, *v.status, *v.detail, extra...);
  DumpMicrBuffer(v.buffer, *v.size, capacity);
  // `method` hides which of the three agent methods is called, so the forms differ only in their
  // target type and that one call. kWaitNone asks for no wait on a running check read or scan.
  const std::int32_t result = call.Dispatch(kWaitNone, [&](CFunctionAgent& agent) { return method(agent, target, v); });
  // Runs whatever the result is, so a refused registration leaves the same pair of dumps as a
  // successful one.
  DumpMicrBuffer(v.buffer, *v.size, capacity);
  return result;
}

// Shared by the two exported spellings, which differ only in the name their trace lines show.
std::int32_t CancelWaitCheckInsertion(int handle, const ExportLines& lines) {
  ExportCall call(handle, lines, handle);
  // Only the scan is in the wait mask. With kWaitMicr added, the call would have to wait for the
  // very check read whose waiting it is meant to end.
  return call.Dispatch(kWaitScan, [&](CFunctionAgent& agent) { return agent.MICRCancelWaitCheckInsertion(); });
}

} // namespace
} // namespace krv

using namespace krv;

// The null checks stand before RegisterReadBack because it reads the size, status and detail at
// once for its entry line. A call refused here therefore leaves no trace lines.
KRV_API int KRV_WINAPI BiMICRSetReadBackFunction(int handle, KrvReadBackProc function, uint8_t* size, uint8_t* buffer,
                                                 uint8_t* status, uint8_t* detail) {
  if (function == nullptr || size == nullptr || buffer == nullptr || status == nullptr || detail == nullptr) return KRV_ERR_PARAM;
  // The braces fill CCallbackMicrVariables by position, so the order size, buffer, status, detail
  // must be kept. All but size are pointers of the same type as their neighbours, and a swap would
  // still compile.
  return RegisterReadBack(handle, KRV_EXPORT_LINES("BiMICRSetReadBackFunction,%.8X,%.8X,%.2X,[],%.2X,%.2X"), function,
                          {size, buffer, status, detail}, [](CFunctionAgent& agent, auto target, const CCallbackMicrVariables& v) {
                            return agent.MICRSetReadBackFunction(target, v);
                          });
}

KRV_API int KRV_WINAPI BiMICRSetReadBackFunctionEx(int handle, KrvReadBackProcEx function, uint8_t* size, uint8_t* buffer,
                                                   uint8_t* status, uint8_t* detail) {
  if (function == nullptr || size == nullptr || buffer == nullptr || status == nullptr || detail == nullptr) return KRV_ERR_PARAM;
  // The Ex line shows the handle's trace name once more at its end.
  const TraceName name = GetHandleLogName(handle);
  // Points into the local `name`, which lives until the registration has returned, so the text is
  // there for the exit line too.
  const WChar* traceName = name.text;
  // traceName travels as the `extra` argument and fills the %s that ends the format.
  return RegisterReadBack(
      handle, KRV_EXPORT_LINES("BiMICRSetReadBackFunctionEx,%.8X,%.8X,%.2X,[],%.2X,%.2X,%s"), function,
      {size, buffer, status, detail},
      [](CFunctionAgent& agent, auto target, const CCallbackMicrVariables& v) { return agent.MICRSetReadBackFunctionEx(target, v); },
      traceName);
}

KRV_API int KRV_WINAPI BiMICRSetReadBackWnd(int handle, KrvWindow window, uint8_t* size, uint8_t* buffer, uint8_t* status,
                                            uint8_t* detail) {
  // The four variables are still required with a null window, since they are read for the trace
  // and are what a delivery writes.
  if (size == nullptr || buffer == nullptr || status == nullptr || detail == nullptr) return KRV_ERR_PARAM;
  // A null window is accepted: deliveries then only write the variables.
  return RegisterReadBack(handle, KRV_EXPORT_LINES("BiMICRSetReadBackWnd,%.8X,%.16X,%.2X,[],%.2X,%.2X"), window,
                          {size, buffer, status, detail}, [](CFunctionAgent& agent, auto target, const CCallbackMicrVariables& v) {
                            return agent.MICRSetReadBackWnd(target, v);
                          });
}

KRV_API int KRV_WINAPI BiMICRSelectDataHandling(int handle, uint8_t switch0, uint8_t switch1, uint8_t switch2) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiMICRSelectDataHandling,%.8X,%.2X,%.2X,%.2X"), handle, switch0, switch1, switch2);
  return call.Run([&] {
    // Each switch is 0 or 1. The check sits inside Run, after the call object exists, so a refused
    // call is still traced. It also comes before the handle is looked up: a switch of 2 gives
    // KRV_ERR_PARAM even on a handle that is not open.
    if (switch0 > 1 || switch1 > 1 || switch2 > 1) return KRV_ERR_PARAM;
    return DispatchToAgent(handle, kWaitMicr | kWaitScan, [&](CFunctionAgent& agent) {
      return agent.MICRSelectDataHandling(switch0, switch1, switch2);
    });
  });
}

KRV_API int KRV_WINAPI BiMICRReadCheck(int handle, uint8_t mode, uint8_t waitTime) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiMICRReadCheck,%.8X,%.2X,%.2X"), handle, mode, waitTime);
  return call.Run([&] {
    // A wait time of 0 to 15 or exactly 255 passes; 16 to 254 is refused. Mode is 0 or 1.
    if (mode > 1 || (waitTime > 15 && waitTime != 255)) return KRV_ERR_PARAM;
    // Starting a read goes through DispatchRead instead of DispatchToAgent, because it yields the
    // ticket for a Read::Micr. The ticket has to be handed on to the agent's method together with
    // the arguments.
    return DispatchRead(handle, Read::Micr, false, [&](CFunctionAgent& agent, CExScanData::Ticket ticket) {
      return agent.MICRReadCheck(mode, waitTime, ticket);
    });
  });
}

KRV_API int KRV_WINAPI BiMICRCancelWaitCheckInsertion(int handle) {
  return CancelWaitCheckInsertion(handle, KRV_EXPORT_LINES("BiMICRCancelWaitCheckInsertion,%.8X"));
}

// Exported names are what programs link against, so this spelling must stay beside the other one.
// Both do the same.
KRV_API int KRV_WINAPI BiMICRCancelWaitChaeckInsertion(int handle) {
  return CancelWaitCheckInsertion(handle, KRV_EXPORT_LINES("BiMICRCancelWaitChaeckInsertion,%.8X"));
}

KRV_API int KRV_WINAPI BiMICRCancelReadBack(int handle) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiMICRCancelReadBack,%.8X"), handle);
  // Unlike the registrations, cancelling names both reads in its wait mask.
  return call.Dispatch(kWaitMicr | kWaitScan, [&](CFunctionAgent& agent) { return agent.MICRCancelReadBack(); });
}

KRV_API int KRV_WINAPI BiMICRRetransmissionCheckData(int handle, uint8_t* size, uint8_t* buffer, uint8_t* status,
                                                     uint8_t* detail, int timeout) {
  if (size == nullptr || buffer == nullptr || status == nullptr || detail == nullptr) return KRV_ERR_PARAM;
  const std::uint8_t capacity = *size;
  ExportCall call(handle, KRV_EXPORT_LINES("BiMICRRetransmissionCheckData,%.8X,%.2X,[],%.2X,%.2X,%.8X"), handle, *size, *status,
                  *detail, timeout);
  DumpMicrBuffer(buffer, *size, capacity);
  const std::int32_t result = call.Dispatch(kWaitMicr | kWaitScan, [&](CFunctionAgent& agent) {
    return agent.MICRRetransmissionCheckData(size, buffer, status, detail, static_cast<std::uint32_t>(timeout));
  });
  DumpMicrBuffer(buffer, *size, capacity, result == KRV_SUCCESS ? MicrExtent::WholeLine : MicrExtent::Part);
  return result;
}

KRV_API int KRV_WINAPI BiMICRGetStatus(int handle, uint8_t* status) {
  // Checked first because the entry line already shows the value status points to.
  if (status == nullptr) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiMICRGetStatus,%.8X,%.2X"), handle, *status);
  // kWaitMicr is left out, so a running check read is no reason for this query to wait; a running
  // scan is.
  return call.Dispatch(kWaitScan, [&](CFunctionAgent& agent) { return agent.MICRGetStatus(status); });
}

KRV_API int KRV_WINAPI BiMICREjectCheck(int handle) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiMICREjectCheck,%.8X"), handle);
  // Waits as the status query does, for the scan alone, while loading and cleaning below name the
  // check read as well.
  return call.Dispatch(kWaitScan, [&](CFunctionAgent& agent) { return agent.MICREjectCheck(); });
}

KRV_API int KRV_WINAPI BiMICRLoadCheck(int handle) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiMICRLoadCheck,%.8X"), handle);
  return call.Dispatch(kWaitMicr | kWaitScan, [&](CFunctionAgent& agent) { return agent.MICRLoadCheck(); });
}

KRV_API int KRV_WINAPI BiMICRCleaning(int handle) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiMICRCleaning,%.8X"), handle);
  return call.Dispatch(kWaitMicr | kWaitScan, [&](CFunctionAgent& agent) { return agent.MICRCleaning(); });
}
