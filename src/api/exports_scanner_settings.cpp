// The scanner setting exports: the image format and quality, the scan area, the cropping
// areas, the scan unit and face, and the clamp status.
#include "api/ExportFrame.h"

namespace krv {
namespace {

// Passed by the exports here that reach the scanner, so settings are neither read nor changed
// during a check read or a scan.
constexpr unsigned kBothReads = kWaitMicr | kWaitScan;

std::int32_t GetClampStatus(int handle, const ExportLines& lines, std::uint8_t* status) {
  // Reads *status for the entry line; both exports that use this refuse null first.
  ExportCall call(handle, lines, handle, *status);
  return call.Dispatch(kBothReads, [&](CFunctionAgent& agent) { return agent.SCNGetClumpStatus(status); });
}

} // namespace
} // namespace krv

using namespace krv;

KRV_API int KRV_WINAPI BiSCNSetImageFormat(int handle, uint8_t format) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiSCNSetImageFormat,%.8X,%.2X"), handle, format);
  // The handle is looked up before the format is checked.
  return call.Run([&]() -> std::int32_t {
    // The shared pointer keeps the agent alive until this call ends, even if the handle is closed
    // meanwhile.
    const std::shared_ptr<CFunctionAgent> agent = FindAgentByHandle(handle);
    if (!agent) return KRV_ERR_HANDLE;
    // Formats 1 to 7 pass. With format 9 on a handle that is not open the result is
    // KRV_ERR_HANDLE; the other setters here would answer KRV_ERR_PARAM.
    if (format < 1 || format > 7) return KRV_ERR_PARAM;
    // Lookup and wait are done by hand because the format check has to stand between them. A wrong
    // format is thus refused at once, without waiting for a running read.
    if (const std::int32_t busy = WaitMicrScanIdle(*agent, kBothReads); busy != KRV_SUCCESS) return busy;
    return agent->SCNSetImageFormat(format);
  });
}

KRV_API int KRV_WINAPI BiSCNGetImageFormat(int handle, uint8_t* format) {
  // Needed before the call object, whose entry line shows the current *format.
  if (format == nullptr) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiSCNGetImageFormat,%.8X,%.2X"), handle, *format);
  return call.Dispatch(kBothReads, [&](CFunctionAgent& agent) { return agent.SCNGetImageFormat(format); });
}

KRV_API int KRV_WINAPI BiSCNSetImageQuality(int handle, uint8_t value1, int8_t value2, uint8_t value3, uint8_t value4) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiSCNSetImageQuality,%.8X,%.2X,%.2X,%.2X,%.2X"), handle, value1, value2, value3,
                  value4);
  return call.Run([&] {
    // value1 is 1 or 8, and value4 one of the characters '0' to '2', codes 48 to 50, so a plain 0
    // is refused. value2 and value3 go to the agent unchecked.
    if ((value1 != 1 && value1 != 8) || value4 < '0' || value4 > '2') return KRV_ERR_PARAM;
    return DispatchToAgent(handle, kBothReads, [&](CFunctionAgent& agent) {
      return agent.SCNSetImageQuality(value1, value2, value3, value4);
    });
  });
}

KRV_API int KRV_WINAPI BiSCNGetImageQuality(int handle, uint8_t* value1, int8_t* value2, uint8_t* value3, uint8_t* value4) {
  // One null among the four refuses the whole call; a caller cannot leave out a value it does not
  // need.
  if (value1 == nullptr || value2 == nullptr || value3 == nullptr || value4 == nullptr) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiSCNGetImageQuality,%.8X,%.2X,%.2X,%.2X,%.2X"), handle, *value1, *value2, *value3,
                  *value4);
  return call.Dispatch(kBothReads,
                       [&](CFunctionAgent& agent) { return agent.SCNGetImageQuality(value1, value2, value3, value4); });
}

KRV_API int KRV_WINAPI BiSCNSetScanArea(int handle, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiSCNSetScanArea,%.8X,%.2X,%.2X,%.2X,%.2X"), handle, x1, y1, x2, y2);
  // A start stops at 254 so that an end beyond it still fits in a byte. With x1 at 10, an x2 of 10
  // is refused, while 11 and 0 pass; y works the same way.
  return call.Run([&] {
    // 0 for x2 or y2: up to the edge.
    if (x1 > 254 || y1 > 254 || (x2 != 0 && x2 <= x1) || (y2 != 0 && y2 <= y1)) return KRV_ERR_PARAM;
    return DispatchToAgent(handle, kBothReads, [&](CFunctionAgent& agent) { return agent.SCNSetScanArea(x1, y1, x2, y2); });
  });
}

KRV_API int KRV_WINAPI BiSCNGetScanArea(int handle, uint8_t* x1, uint8_t* y1, uint8_t* x2, uint8_t* y2) {
  if (x1 == nullptr || y1 == nullptr || x2 == nullptr || y2 == nullptr) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiSCNGetScanArea,%.8X,%.2X,%.2X,%.2X,%.2X"), handle, *x1, *y1, *x2, *y2);
  return call.Dispatch(kBothReads, [&](CFunctionAgent& agent) { return agent.SCNGetScanArea(x1, y1, x2, y2); });
}

KRV_API int KRV_WINAPI BiSCNSetCroppingArea(int handle, uint8_t id, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiSCNSetCroppingArea,%.8X,%.2X,%.2X,%.2X,%.2X,%.2X"), handle, id, x1, y1, x2, y2);
  return call.Run([&] {
    // Here 0 does not stand for the edge: each end must lie beyond its start, so an x2 or y2 of 0
    // is refused whatever the start is. The smallest area on an axis is 1 wide, such as 254 to
    // 255. Id 0 is refused as well.
    if (id == 0 || x1 > 254 || y1 > 254 || x1 >= x2 || y1 >= y2) return KRV_ERR_PARAM;
    return DispatchToAgent(handle, kBothReads,
                           [&](CFunctionAgent& agent) { return agent.SCNSetCroppingArea(id, x1, y1, x2, y2); });
  });
}

KRV_API int KRV_WINAPI BiSCNGetCroppingArea(int handle, uint16_t* size, uint8_t* buffer) {
  if (size == nullptr || buffer == nullptr) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiSCNGetCroppingArea,%.8X,%.4X,[]"), handle, *size);
  // Dumps as many bytes as *size says on entry, so the buffer must really be that long, even
  // though its contents are still the caller's.
  call.TraceData(buffer, *size);
  return call.Run([&] {
    // An empty buffer is refused only inside Run, so the attempt shows in the trace, unlike a null
    // pointer.
    if (*size == 0) return KRV_ERR_PARAM;
    return DispatchToAgent(handle, kBothReads, [&](CFunctionAgent& agent) { return agent.SCNGetCroppingArea(size, buffer); });
  });
}

KRV_API int KRV_WINAPI BiSCNDeleteCroppingArea(int handle, uint8_t id) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiSCNDeleteCroppingArea,%.8X,%.2X"), handle, id);
  // The id is passed on as it is; the refusal of 0 applies to setting an area, not to deleting
  // one.
  return call.Dispatch(kBothReads, [&](CFunctionAgent& agent) { return agent.SCNDeleteCroppingArea(id); });
}

KRV_API int KRV_WINAPI BiSCNSelectScanUnit(int handle, uint8_t unit) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiSCNSelectScanUnit,%.8X,%.2X"), handle, unit);
  return call.Run([&] {
    // The unit is a character, '0' or '1'; the numbers 0 and 1 are refused.
    if (unit != '0' && unit != '1') return KRV_ERR_PARAM;
    return DispatchToAgent(handle, kBothReads, [&](CFunctionAgent& agent) { return agent.SCNSelectScanUnit(unit); });
  });
}

KRV_API int KRV_WINAPI BiSCNSelectScanFace(int handle, uint8_t face) {
  // The scanner scans one face: every valid call on an open handle is refused, and nothing is
  // waited for, locked or sent.
  ExportCall call(handle, KRV_EXPORT_LINES("BiSCNSelectScanFace,%.8X,%.2X"), handle, face);
  return call.Run([&] {
    // A face above 1 is refused before the lookup, so face 2 gives KRV_ERR_PARAM on any handle.
    if (face > 1) return KRV_ERR_PARAM;
    // The agent is looked up only to choose the error code; no method of it is called.
    return FindAgentByHandle(handle) ? KRV_ERR_NOT_SUPPORT : KRV_ERR_HANDLE;
  });
}

KRV_API int KRV_WINAPI BiSCNGetClampStatus(int handle, uint8_t* status) {
  if (status == nullptr) return KRV_ERR_PARAM;
  return GetClampStatus(handle, KRV_EXPORT_LINES("BiSCNGetClampStatus,%.8X,%.2X"), status);
}

KRV_API int KRV_WINAPI BiSCNGetClumpStatus(int handle, uint8_t* status) {
  // The check is repeated in each spelling because GetClampStatus reads *status straight away.
  if (status == nullptr) return KRV_ERR_PARAM;
  return GetClampStatus(handle, KRV_EXPORT_LINES("BiSCNGetClumpStatus,%.8X,%.2X"), status);
}
