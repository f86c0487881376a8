// The status exports: the cached status reads, the real-time status, and the registration and
// cancellation of the status, ink-status, presenter and battery notifications.
#include "api/CCallbackStatus.h"
#include "api/ExportFrame.h"

#include <array>

using namespace krv;

// ---- Cached status and real-time status --------------------------------------------------------

KRV_API int KRV_WINAPI BiGetStatus(int handle, uint32_t* status) {
  // The null test comes before the call object because building it reads *status for the trace. A
  // null pointer is therefore answered with KRV_ERR_PARAM before a trace line is set up or the
  // handle is looked at. The other reads in this group keep the same order.
  if (status == nullptr) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiGetStatus,%.8X,%.8X"), handle, *status);
  // Dispatch takes the wait flags and the agent method together, which suits an export with
  // nothing left to check once its pointers have passed.
  return call.Dispatch(kWaitNone, [&](CFunctionAgent& agent) { return agent.GetStatus(status); });
}

KRV_API int KRV_WINAPI BiGetExtendStatus(int handle, uint16_t* extendedStatus) {
  if (extendedStatus == nullptr) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiGetExtendStatus,%.8X,%.4X"), handle, *extendedStatus);
  return call.Dispatch(kWaitNone, [&](CFunctionAgent& agent) { return agent.GetExtendStatus(extendedStatus); });
}

KRV_API int KRV_WINAPI BiGetOfflineCode(int handle, uint8_t* code) {
  if (code == nullptr) return KRV_ERR_PARAM;
  // Five bytes, code[0] to code[4], are read here before the agent is reached, so the caller must
  // pass an array of at least five readable bytes. A pointer to a single byte would be read past
  // its end.
  ExportCall call(handle, KRV_EXPORT_LINES("BiGetOfflineCode,%.8X,%.2X %.2X %.2X %.2X %.2X"), handle, code[0], code[1], code[2],
                  code[3], code[4]);
  return call.Dispatch(kWaitNone, [&](CFunctionAgent& agent) { return agent.GetOfflineCode(code); });
}

KRV_API int KRV_WINAPI BiGetInkStatus(int handle, uint16_t* inkStatus) {
  if (inkStatus == nullptr) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiGetInkStatus,%.8X,%.4X"), handle, *inkStatus);
  return call.Dispatch(kWaitNone, [&](CFunctionAgent& agent) { return agent.GetInkStatus(inkStatus); });
}

KRV_API int KRV_WINAPI BiGetBatteryStatus(int handle, uint8_t* first, uint8_t* second) {
  // Both variables are read for the trace, so one null pointer is enough to refuse the call, and
  // then neither variable is written.
  if (first == nullptr || second == nullptr) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiGetBatteryStatus,%.8X,%.2X,%.2X"), handle, *first, *second);
  return call.Dispatch(kWaitNone, [&](CFunctionAgent& agent) { return agent.GetBatteryStatus(first, second); });
}

KRV_API int KRV_WINAPI BiGetRealStatus(int handle, uint32_t* status) {
  if (status == nullptr) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiGetRealStatus,%.8X,%.8X"), handle, *status);
  // This is the one read in the group that waits. The two flags are combined, so both a MICR
  // operation and a scan are taken into account before GetRealStatus runs, while the cached reads
  // above pass kWaitNone.
  return call.Dispatch(kWaitMicr | kWaitScan, [&](CFunctionAgent& agent) { return agent.GetRealStatus(status); });
}

// ---- Notifications -----------------------------------------------------------------------------
// The variables of the window forms belong to the notification's deliveries from the
// registration on, so the lines show values the export holds itself: the variable's value as
// the caller gave it, and at the exit the first value the registration posted into it.

KRV_API int KRV_WINAPI BiSetStatusBackFunction(int handle, KrvStatusProc function) {
  // Null does not end a registration: it is refused here and the agent never sees it, so an
  // earlier callback stays as it was. Ending one goes through BiCancelStatusBack.
  if (function == nullptr) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiSetStatusBackFunction,%.8X,%.8X"), handle, function);
  return call.Dispatch(kWaitNone, [&](CFunctionAgent& agent) { return agent.SetStatusBackFunction(function); });
}

KRV_API int KRV_WINAPI BiSetStatusBackFunctionEx(int handle, KrvStatusProcEx function) {
  if (function == nullptr) return KRV_ERR_PARAM;
  // The name must be declared before the call object: locals are destroyed in reverse order, so
  // the text behind traceName outlives it. The look-up also runs for an unknown handle, because
  // the handle is only judged later, in Dispatch.
  const TraceName name = GetHandleLogName(handle);
  const WChar* traceName = name.text;
  ExportCall call(handle, KRV_EXPORT_LINES("BiSetStatusBackFunctionEx,%.8X,%.8X,%s"), handle, function, traceName);
  return call.Dispatch(kWaitNone, [&](CFunctionAgent& agent) { return agent.SetStatusBackFunctionEx(function); });
}

KRV_API int KRV_WINAPI BiSetStatusBackWnd(int handle, KrvWindow window, uint32_t* status) {
  if (status == nullptr) return KRV_ERR_PARAM;
  std::uint32_t shown = LoadVariable(status);
  ExportCall call(handle, KRV_EXPORT_LINES("BiSetStatusBackWnd,%.8X,%.16X,%.8X"), handle, window, shown);
  return call.Run([&] {
    if (window == nullptr) return KRV_ERR_PARAM;
    return DispatchToAgent(handle, kWaitNone,
                           [&](CFunctionAgent& agent) { return agent.SetStatusBackWnd(window, status, &shown); });
  });
}

KRV_API int KRV_WINAPI BiCancelStatusBack(int handle) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiCancelStatusBack,%.8X"), handle);
  // One cancel export serves the three ways of registering above, so it needs no callback or
  // window to tell them apart.
  return call.Dispatch(kWaitNone, [&](CFunctionAgent& agent) { return agent.CancelStatusBack(); });
}

KRV_API int KRV_WINAPI BiSetInkStatusBackFunction(int handle, KrvInkStatusProc function) {
  if (function == nullptr) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiSetInkStatusBackFunction,%.8X,%.8X"), handle, function);
  return call.Dispatch(kWaitNone, [&](CFunctionAgent& agent) { return agent.SetInkStatusBackFunction(function); });
}

KRV_API int KRV_WINAPI BiSetInkStatusBackFunctionEx(int handle, KrvInkStatusProcEx function) {
  if (function == nullptr) return KRV_ERR_PARAM;
  const TraceName name = GetHandleLogName(handle);
  const WChar* traceName = name.text;
  ExportCall call(handle, KRV_EXPORT_LINES("BiSetInkStatusBackFunctionEx,%.8X,%.8X,%s"), handle, function, traceName);
  return call.Dispatch(kWaitNone, [&](CFunctionAgent& agent) { return agent.SetInkStatusBackFunctionEx(function); });
}

KRV_API int KRV_WINAPI BiSetInkStatusBackWnd(int handle, KrvWindow window, uint16_t* inkStatus) {
  if (inkStatus == nullptr) return KRV_ERR_PARAM;
  std::uint16_t shown = LoadVariable(inkStatus);
  ExportCall call(handle, KRV_EXPORT_LINES("BiSetInkStatusBackWnd,%.8X,%.16X,%.8X"), handle, window, shown);
  return call.Run([&] {
    if (window == nullptr) return KRV_ERR_PARAM;
    return DispatchToAgent(handle, kWaitNone,
                           [&](CFunctionAgent& agent) { return agent.SetInkStatusBackWnd(window, inkStatus, &shown); });
  });
}

KRV_API int KRV_WINAPI BiCancelInkStatusBack(int handle) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiCancelInkStatusBack,%.8X"), handle);
  return call.Dispatch(kWaitNone, [&](CFunctionAgent& agent) { return agent.CancelInkStatusBack(); });
}

KRV_API int KRV_WINAPI BiSetPresenterEventBackFunction(int handle, KrvPresenterProc function) {
  if (function == nullptr) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiSetPresenterEventBackFunction,%.8X,%.8X"), handle, function);
  return call.Dispatch(kWaitNone, [&](CFunctionAgent& agent) { return agent.SetPresenterEventBackFunction(function); });
}

KRV_API int KRV_WINAPI BiSetPresenterEventBackFunctionEx(int handle, KrvPresenterProcEx function) {
  if (function == nullptr) return KRV_ERR_PARAM;
  const TraceName name = GetHandleLogName(handle);
  const WChar* traceName = name.text;
  ExportCall call(handle, KRV_EXPORT_LINES("BiSetPresenterEventBackFunctionEx,%.8X,%.2X,%s"), handle, function, traceName);
  return call.Dispatch(kWaitNone, [&](CFunctionAgent& agent) { return agent.SetPresenterEventBackFunctionEx(function); });
}

KRV_API int KRV_WINAPI BiSetPresenterEventBackWnd(int handle, KrvWindow window, uint8_t* event) {
  if (event == nullptr) return KRV_ERR_PARAM;
  // No first value is posted: both lines show the caller's.
  const std::uint8_t shown = LoadVariable(event);
  ExportCall call(handle, KRV_EXPORT_LINES("BiSetPresenterEventBackWnd,%.8X,%.16X,%.8X"), handle, window, shown);
  return call.Dispatch(kWaitNone, [&](CFunctionAgent& agent) { return agent.SetPresenterEventBackWnd(window, event); });
}

KRV_API int KRV_WINAPI BiCancelPresenterEventBack(int handle) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiCancelPresenterEventBack,%.8X"), handle);
  return call.Dispatch(kWaitNone, [&](CFunctionAgent& agent) { return agent.CancelPresenterEventBack(); });
}

KRV_API int KRV_WINAPI BiSetBatteryStatusBackFunctionEx(int handle, KrvBatteryProcEx function) {
  if (function == nullptr) return KRV_ERR_PARAM;
  const TraceName name = GetHandleLogName(handle);
  const WChar* traceName = name.text;
  ExportCall call(handle, KRV_EXPORT_LINES("BiSetBatteryStatusBackFunctionEx,%.8X,%.8X,%s"), handle, function, traceName);
  return call.Dispatch(kWaitNone, [&](CFunctionAgent& agent) { return agent.SetBatteryStatusBackFunctionEx(function); });
}

KRV_API int KRV_WINAPI BiSetBatteryStatusBackWndEx(int handle, KrvWindow window, uint8_t* first, uint8_t* second,
                                                   char* portName) {
  if (first == nullptr || second == nullptr || portName == nullptr) return KRV_ERR_PARAM;
  const TraceName name = GetHandleLogName(handle);
  const WChar* traceName = name.text;
  std::array<std::uint8_t, 2> shown = {LoadVariable(first), LoadVariable(second)};
  ExportCall call(handle, KRV_EXPORT_LINES("BiSetBatteryStatusBackWndEx,%.8X,%.16X,%.2X,%.2X,%s"), handle, window, shown[0],
                  shown[1], traceName);
  return call.Run([&] {
    if (window == nullptr) return KRV_ERR_PARAM;
    return DispatchToAgent(handle, kWaitNone, [&](CFunctionAgent& agent) {
      return agent.SetBatteryStatusBackWndEx(window, first, second, portName, &shown);
    });
  });
}

KRV_API int KRV_WINAPI BiCancelBatteryStatusBack(int handle) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiCancelBatteryStatusBack,%.8X"), handle);
  // Whether a registration is in force is not tested here; that is left to the agent.
  return call.Dispatch(kWaitNone, [&](CFunctionAgent& agent) { return agent.CancelBatteryStatusBack(); });
}
