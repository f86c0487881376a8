// The scanning exports: the scanner notification's registration and cancellation, starting a
// scan, reading an image again, the scanner's images and remaining capacity, the pre-scan, the
// clamp, and the two scanner check-reader functions, which are not supported.
#include "api/ExportFrame.h"
#include "trace/MicrMask.h"

namespace krv {
namespace {

using Read = CExScanData::Read;

constexpr unsigned kBothReads = kWaitMicr | kWaitScan;

// The caller's image buffer in the trace, masked: as many bytes as its size variable says,
// never more than it held when the export began.
void DumpImageBuffer(const std::uint8_t* buffer, std::uint32_t size, std::uint32_t capacity) {
  // The size is 32 bits wide here, against 8 for the check reader. With a capacity of 4096, a size
  // of 9000 traces 4096 bytes.
  WriteImageTraceData(buffer, size < capacity ? size : capacity);
}

// A registration of any of the three forms: entry line and buffer, the method, exit line and
// buffer. `lines` show the target, then the variables (and `extra` after them).
template <typename Target, typename Method, typename... Extra>
std::int32_t RegisterReadBack(int handle, const ExportLines& lines, Target target, const CCallbackScannerVariables& v,
                              Method&& method, const Extra&... extra) {
  // Must be read before the dispatch: the agent gets the pointer, and a larger size found
  // afterwards would let the second dump run past the caller's buffer.
  const std::uint32_t capacity = *v.size;
  // Handle, target, size, value, status, detail, then `extra`: the callers' formats follow this
  // order, with [] standing for the buffer after the size. The variables are read here, so AnyNull
  // must have been asked before.
  ExportCall call(handle, lines, handle, target, *v.size, *v.value, *v.status, *v.detail, extra...);
  DumpImageBuffer(v.buffer, *v.size, capacity);
  const std::int32_t result = call.Dispatch(kWaitNone, [&](CFunctionAgent& agent) { return method(agent, target, v); });
  // Also reached after a failed registration, so entry and exit dumps come in pairs.
  DumpImageBuffer(v.buffer, *v.size, capacity);
  return result;
}

// Only compares the pointers and reads nothing through them, so a set built from unchecked
// arguments may be passed in.
bool AnyNull(const CCallbackScannerVariables& v) {
  return v.size == nullptr || v.buffer == nullptr || v.value == nullptr || v.status == nullptr || v.detail == nullptr;
}

// One body for the Clamp and Clump spellings; `lines` brings the name under which the call is
// traced.
std::int32_t ClampPaper(int handle, const ExportLines& lines) {
  ExportCall call(handle, lines, handle);
  return call.Dispatch(kBothReads, [&](CFunctionAgent& agent) { return agent.SCNClumpPaper(); });
}

} // namespace
} // namespace krv

using namespace krv;

KRV_API int KRV_WINAPI BiSCNSetReadBackFunction(int handle, KrvReadBackProc function, uint32_t* size, uint8_t* buffer,
                                                uint8_t* value, uint8_t* status, uint8_t* detail) {
  // Filled by position: size, buffer, value, status, detail. The last four share one type, so the
  // compiler would not notice a swap.
  const CCallbackScannerVariables v{size, buffer, value, status, detail};
  // Refused before any call object exists, so such a call leaves no trace lines.
  if (function == nullptr || AnyNull(v)) return KRV_ERR_PARAM;
  return RegisterReadBack(handle, KRV_EXPORT_LINES("BiSCNSetReadBackFunction,%.8X,%.8X,%.8X,[],%.2X,%.2X,%.2X"), function, v,
                          [](CFunctionAgent& agent, auto target, const CCallbackScannerVariables& variables) {
                            return agent.SCNSetReadBackFunction(target, variables);
                          });
}

KRV_API int KRV_WINAPI BiSCNSetReadBackFunctionEx(int handle, KrvReadBackProcEx function, uint32_t* size, uint8_t* buffer,
                                                  uint8_t* value, uint8_t* status, uint8_t* detail) {
  const CCallbackScannerVariables v{size, buffer, value, status, detail};
  if (function == nullptr || AnyNull(v)) return KRV_ERR_PARAM;
  // The Ex line shows the handle's trace name once more at its end.
  const TraceName name = GetHandleLogName(handle);
  // The text belongs to the local `name`, which outlives the registration and both of its trace
  // lines.
  const WChar* traceName = name.text;
  return RegisterReadBack(
      handle, KRV_EXPORT_LINES("BiSCNSetReadBackFunctionEx,%.8X,%.8X,%.8X,[],%.2X,%.2X,%.2X,%s"), function, v,
      [](CFunctionAgent& agent, auto target, const CCallbackScannerVariables& variables) {
        return agent.SCNSetReadBackFunctionEx(target, variables);
      },
      traceName);
}

KRV_API int KRV_WINAPI BiSCNSetReadBackWnd(int handle, KrvWindow window, uint32_t* size, uint8_t* buffer, uint8_t* value,
                                           uint8_t* status, uint8_t* detail) {
  const CCallbackScannerVariables v{size, buffer, value, status, detail};
  // A null window is refused here, while the check reader's window export accepts one.
  if (window == nullptr || AnyNull(v)) return KRV_ERR_PARAM;
  return RegisterReadBack(handle, KRV_EXPORT_LINES("BiSCNSetReadBackWnd,%.8X,%.16X,%.8X,[],%.2X,%.2X,%.2X"), window, v,
                          [](CFunctionAgent& agent, auto target, const CCallbackScannerVariables& variables) {
                            // The lambda takes its target as auto because RegisterReadBack passes
                            // a window here and a function pointer in the other two forms.
                            return agent.SCNSetReadBackWnd(target, variables);
                          });
}

KRV_API int KRV_WINAPI BiSCNCancelReadBack(int handle) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiSCNCancelReadBack,%.8X"), handle);
  // Both reads are in the mask, whereas the registrations above wait for none.
  return call.Dispatch(kBothReads, [&](CFunctionAgent& agent) { return agent.SCNCancelReadBack(); });
}

KRV_API int KRV_WINAPI BiSCNReadImage(int handle, uint16_t id, uint8_t mode, uint8_t waitSeconds, uint8_t extraLength,
                                      uint8_t* extraData, uint8_t storeOption) {
  // A null pointer is fine as long as the length is 0; null with a length of 4 is refused before
  // anything is traced.
  if (extraData == nullptr && extraLength != 0) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiSCNReadImage,%.8X,%.4X,%.2X,%.2X,%.2X,[],%.2X"), handle, id, mode, waitSeconds,
                  extraLength, storeOption);
  // The extra data stands as [] in the line and is traced on its own. The test skips it for a null
  // pointer, which the check above lets through with length 0.
  if (extraData != nullptr) call.TraceData(extraData, extraLength);
  const std::int32_t result = call.Run([&] {
    // Just these four values are accepted; 3, for example, is refused although it lies between two
    // of them.
    const bool modeKnown = mode == 1 || mode == 2 || mode == 16 || mode == 32;
    // storeOption is a character: '0' and '1' are the codes 48 and 49, so a plain 0 or 1 is
    // refused. The wait may be 0 to 60 seconds.
    if (!modeKnown || waitSeconds > 60 || (storeOption != '0' && storeOption != '1')) return KRV_ERR_PARAM;
    return DispatchRead(handle, Read::Scan, false, [&](CFunctionAgent& agent, CExScanData::Ticket ticket) {
      // The ticket comes from DispatchRead and belongs to this scan; the agent needs it along with
      // the caller's arguments.
      return agent.SCNReadImage(id, mode, waitSeconds, extraLength, extraData, storeOption, ticket);
    });
  });
  if (extraData != nullptr) call.TraceData(extraData, extraLength);
  return result;
}

KRV_API int KRV_WINAPI BiSCNRetransmissionImage(int handle, uint16_t id, uint32_t* size, uint8_t* buffer, uint8_t* value,
                                                uint8_t* status, uint8_t* detail, int timeout) {
  const CCallbackScannerVariables v{size, buffer, value, status, detail};
  if (AnyNull(v)) return KRV_ERR_PARAM;
  // Serves two purposes: it limits both dumps, and it is what the check for an empty buffer looks
  // at.
  const std::uint32_t capacity = *size;
  ExportCall call(handle, KRV_EXPORT_LINES("BiSCNRetransmissionImage,%.8X,%.4X,%.8X,[],%.2X,%.2X,%.2X,%.8X"), handle, id, *size,
                  *value, *status, *detail, timeout);
  DumpImageBuffer(buffer, *size, capacity);
  const std::int32_t result = call.Run([&] {
    // Checked inside Run, so the refusal is traced, and before the handle is looked up. An id of 0
    // gives KRV_ERR_PARAM even on a handle that is not open.
    if (capacity == 0 || id == 0) return KRV_ERR_PARAM;
    // The scan is busy for the whole re-read, so a re-sent image is passed on to it.
    return DispatchRead(handle, Read::Scan, true, [&](CFunctionAgent& agent, CExScanData::Ticket ticket) {
      // The whole set of pointers goes to the agent, which can update size, value, status and
      // detail. A timeout of -1 arrives as 4294967295.
      return agent.SCNRetransmissionImage(id, v, static_cast<std::uint32_t>(timeout), ticket);
    });
  });
  DumpImageBuffer(buffer, *size, capacity);
  return result;
}

KRV_API int KRV_WINAPI BiSCNDeleteImage(int handle, uint16_t id) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiSCNDeleteImage,%.8X,%.4X"), handle, id);
  // An id of 0 is not refused here as it is in the re-read; the agent decides about it.
  return call.Dispatch(kBothReads, [&](CFunctionAgent& agent) { return agent.SCNDeleteImage(id); });
}

KRV_API int KRV_WINAPI BiSCNGetImageList(int handle, uint16_t* count, uint16_t* ids) {
  if (count == nullptr || ids == nullptr) return KRV_ERR_PARAM;
  // On entry *count says how many ids the array holds. The agent receives the same variable, so
  // the number has to be kept for the dump after the call.
  const std::uint16_t capacity = *count;
  ExportCall call(handle, KRV_EXPORT_LINES("BiSCNGetImageList,%.8X,%.4X,[]"), handle, *count);
  // Each id takes 2 bytes, so room for 5 ids traces 10. The array must be readable over that whole
  // length on entry, even before anything is filled in.
  call.TraceData(ids, std::uint64_t{capacity} * 2);
  const std::int32_t result = call.Run([&] {
    if (capacity == 0) return KRV_ERR_PARAM;
    return DispatchToAgent(handle, kBothReads, [&](CFunctionAgent& agent) { return agent.SCNGetImageList(count, ids); });
  });
  // Shows the ids now counted, within the array: with room for 5, a count of 3 traces 6 bytes and
  // a count of 8 traces 10.
  call.TraceData(ids, std::uint64_t{*count < capacity ? *count : capacity} * 2);
  return result;
}

KRV_API int KRV_WINAPI BiSCNGetImageRemainingCapacity(int handle, uint32_t* capacity) {
  if (capacity == nullptr) return KRV_ERR_PARAM;
  // %.4X sets the least number of digits, not the most, so a 32-bit capacity above FFFF is shown
  // in full.
  ExportCall call(handle, KRV_EXPORT_LINES("BiSCNGetImageRemainingCapacity,%.8X,%.4X"), handle, *capacity);
  return call.Dispatch(kBothReads, [&](CFunctionAgent& agent) { return agent.SCNGetImageRemainingCapacity(capacity); });
}

KRV_API int KRV_WINAPI BiSCNPreScan(int handle, uint8_t* value1, int8_t* value2) {
  // Both values are shown in the entry line, so both pointers are needed before the call object is
  // built.
  if (value1 == nullptr || value2 == nullptr) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiSCNPreScan,%.8X,%.2X,%.2X"), handle, *value1, *value2);
  return call.Dispatch(kBothReads, [&](CFunctionAgent& agent) { return agent.SCNPreScan(value1, value2); });
}

KRV_API int KRV_WINAPI BiSCNClampPaper(int handle) {
  return ClampPaper(handle, KRV_EXPORT_LINES("BiSCNClampPaper,%.8X"));
}

// Kept as a second exported name; only the name in the trace differs from BiSCNClampPaper.
KRV_API int KRV_WINAPI BiSCNClumpPaper(int handle) {
  return ClampPaper(handle, KRV_EXPORT_LINES("BiSCNClumpPaper,%.8X"));
}

KRV_API int KRV_WINAPI BiSCNMICRFunction(int, int, void*) {
  // Not supported; nothing is read, looked up or traced.
  return KRV_ERR_NOT_SUPPORT;
}

KRV_API int KRV_WINAPI BiSCNMICRCancelFunction(int handle, uint16_t number) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiSCNMICRCancelFunction,%.8X,%.4X"), handle, number);
  // The call is traced, but neither handle nor number is checked: a handle that is not open gets
  // KRV_ERR_NOT_SUPPORT too.
  return call.Run([] { return KRV_ERR_NOT_SUPPORT; });
}
