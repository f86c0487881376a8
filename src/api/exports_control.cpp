// The device-control exports: reset and forced reset, error recovery, the type bytes, the
// maintenance counters, the drawer, the printer information and the fixed check-print answer.
#include "api/ExportFrame.h"

#include <algorithm>

using namespace krv;

KRV_API int KRV_WINAPI BiResetPrinter(int handle) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiResetPrinter,%.8X"), handle);
  // The reset does not wait for pending reads to end: it ends them itself.
  return call.Dispatch(kWaitNone, [](CFunctionAgent& agent) { return agent.ResetPrinter(agent.WaitForReset()); });
}

KRV_API int KRV_WINAPI BiForceResetPrinter(int handle) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiForceResetPrinter,%.8X"), handle);
  return call.Dispatch(kWaitNone, [](CFunctionAgent& agent) { return agent.ForceResetPrinter(agent.WaitForReset()); });
}

KRV_API int KRV_WINAPI BiCancelError(int handle) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiCancelError,%.8X"), handle);
  return call.Dispatch(kWaitMicr | kWaitScan, [](CFunctionAgent& agent) { return agent.CancelError(); });
}

KRV_API int KRV_WINAPI BiGetType(int handle, uint8_t* typeId, uint8_t* font, uint8_t* variant, uint8_t* special) {
  if (typeId == nullptr || font == nullptr || variant == nullptr || special == nullptr) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiGetType,%.8X,%.2X,%.2X,%.2X,%.2X"), handle, *typeId, *font, *variant, *special);
  return call.Dispatch(kWaitMicr | kWaitScan,
                       [&](CFunctionAgent& agent) { return agent.GetType(typeId, font, variant, special); });
}

KRV_API int KRV_WINAPI BiGetCounter(int handle, uint16_t index, uint32_t* value) {
  if (value == nullptr) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiGetCounter,%.8X,%.4X,%.10d"), handle, index, *value);
  return call.Dispatch(kWaitMicr | kWaitScan, [&](CFunctionAgent& agent) { return agent.GetCounter(index, value); });
}

KRV_API int KRV_WINAPI BiResetCounter(int handle, uint16_t index) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiResetCounter,%.8X,%.4X"), handle, index);
  return call.Dispatch(kWaitMicr | kWaitScan, [&](CFunctionAgent& agent) { return agent.ResetCounter(index); });
}

KRV_API int KRV_WINAPI BiOpenDrawer(int handle, uint8_t drawer, uint8_t pulse) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiOpenDrawer,%.8X,%.2X,%.2X"), handle, drawer, pulse);
  return call.Run([&] {
    if (drawer < 1 || drawer > 2 || pulse < 1 || pulse > 8) return KRV_ERR_PARAM;
    return DispatchToAgent(handle, kWaitMicr | kWaitScan, [&](CFunctionAgent& agent) { return agent.OpenDrawer(drawer, pulse); });
  });
}

KRV_API int KRV_WINAPI BiCheckPrint(int handle, uint8_t* data) {
  // Not supported by any printer: the handle is not even looked up.
  if (data == nullptr) return KRV_ERR_HANDLE;
  ExportCall call(handle, KRV_EXPORT_LINES("BiCheckPrint,%.8X,%.2X"), handle, *data);
  return call.Run([] { return KRV_ERR_NOT_SUPPORT; });
}

KRV_API int KRV_WINAPI BiGetPrnCapability(int handle, uint8_t id, uint8_t* size, uint8_t* buffer) {
  if (size == nullptr || buffer == nullptr) return KRV_ERR_PARAM;
  constexpr std::uint8_t kLargest = 80; // the largest size the export takes
  ExportCall call(handle, KRV_EXPORT_LINES("BiGetPrnCapability,%.8X,%.2X,%.2X,[]"), handle, id, *size);
  const std::uint8_t capacity = *size;
  // A size out of range is refused: no more of the buffer is read than a size in range gives.
  const std::uint8_t shown = std::min(capacity, kLargest);
  call.TraceData(buffer, shown);
  const int result = call.Run([&] {
    if (capacity < 1 || capacity > kLargest) return KRV_ERR_PARAM;
    return DispatchToAgent(handle, kWaitMicr | kWaitScan, [&](CFunctionAgent& agent) { return agent.GetPrnCapability(id, size, buffer); });
  });
  // After a block that did not fit, *size is the length it needs: only the buffer is shown.
  call.TraceData(buffer, std::min(*size, shown));
  return result;
}
