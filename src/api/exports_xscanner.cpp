// The extended-scanner exports: the process-wide switch with the choice of storage, the
// per-printer settings of each scanned image's processing, crop areas, and storing, retrieving
// and clearing cropped images. None of them talks to the printer or takes the port lock.
//
// Their frame differs from the other exports' in its order: the handle is looked up before the
// range checks, then the mode must be on (-100), then only a scan is waited for (-330).
#include "api/ExportFrame.h"
#include "api/RegistryLock.h"
#include "trace/MicrMask.h"

#include <string>

namespace krv {
namespace {

// Look-up (-60), the export's range checks (-90), the mode (-100), the wait for a scan (-330),
// then `method` as std::int32_t(CFunctionAgent&).
template <typename Checks, typename Method>
std::int32_t DispatchXscn(int handle, Checks&& inRange, Method&& method) {
  // The shared pointer keeps the agent alive through the wait and the method, even if the handle
  // map drops its entry in the meantime.
  const std::shared_ptr<CFunctionAgent> agent = FindAgentByHandle(handle);
  if (!agent) return KRV_ERR_HANDLE;
  // The checks are passed as a callable so that they run only after the look-up. An unknown handle
  // with a bad value answers KRV_ERR_HANDLE, and a known handle with a bad value answers
  // KRV_ERR_PARAM even while the mode is off.
  if (!inRange()) return KRV_ERR_PARAM;
  const XscnSettings* settings = agent->Xscn();
  // An agent without settings counts as one with the mode off, so no method is reached in either
  // case.
  if (settings == nullptr || settings->enabled.load() == 0) return KRV_ERR_NOT_SUPPORT;
  // The wait comes last so that a call refused for its handle, values or mode never has to sit
  // through a scan. A busy result is returned unchanged.
  if (const std::int32_t busy = WaitMicrScanIdle(*agent, kWaitScan); busy != KRV_SUCCESS) return busy;
  return method(*agent);
}

// For exports with nothing to check between the look-up and the mode test.
bool NoChecks() { return true; }

// An empty name counts as not given here, whereas WideName treats only null that way.
bool IsGiven(const char* name) { return name != nullptr && name[0] != 0; }

// A name as wide text, or null when none was given; false when it does not convert.
struct WideName {
  // Owns the characters that Get points to, so the object must outlive each use of that pointer.
  WString text;
  bool given = false;
  bool Convert(const char* name) {
    given = name != nullptr;
    // A missing name is a success, and the short circuit keeps null away from the conversion.
    return name == nullptr || platform::AnsiToWide(name, text);
  }
  const WChar* Get() const { return given ? text.c_str() : nullptr; }
};

} // namespace
} // namespace krv

using namespace krv;

KRV_API int KRV_WINAPI BiXSCNEnable(uint8_t storage) {
  ExportCall call(0, KRV_EXPORT_LINES("BiXSCNEnable,%.2X"), storage); // no handle: nine blanks
  return call.Run([&]() -> std::int32_t {
    // Only 0 and 1 are accepted, and the value is later stored as it is.
    if (storage > 1) return KRV_ERR_PARAM;
    // Held across the look and the change, so no printer opens in between.
    std::optional<RegistryReadGuard> guard;
    // The lock exists only between the module's start and stop; outside that span the body runs
    // without it. The guard releases it when the body returns.
    if (g_ApiLock) guard.emplace(*g_ApiLock);
    if (IsAnyPrinterOpen()) return KRV_ERR_XSCN_MODE;
    // The storage choice is stored before the switch, so a thread that sees the mode turned on
    // also sees the storage that goes with it.
    g_XscnSettings.storeToFile.store(storage);
    g_XscnSettings.enabled.store(1);
    return KRV_SUCCESS;
  });
}

KRV_API int KRV_WINAPI BiXSCNSetAutoSize(int handle, uint8_t value) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiXSCNSetAutoSize,%.8X,%.2X"), handle, value);
  return call.Run([&] {
    return DispatchXscn(handle, [&] { return value <= 1; }, [&](CFunctionAgent& agent) { return agent.XSCNSetAutoSize(value); });
  });
}

KRV_API int KRV_WINAPI BiXSCNGetAutoSize(int handle, uint8_t* value) {
  if (value == nullptr) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiXSCNGetAutoSize,%.8X,%.2X"), handle, *value);
  return call.Run([&] { return DispatchXscn(handle, NoChecks, [&](CFunctionAgent& agent) { return agent.XSCNGetAutoSize(value); }); });
}

KRV_API int KRV_WINAPI BiXSCNSetCutSize(int handle, uint16_t cut) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiXSCNSetCutSize,%.8X,%.4X"), handle, cut);
  return call.Run([&] {
    // Zero is accepted and 1500 is the last valid value; 1501 is refused.
    return DispatchXscn(handle, [&] { return cut <= 1500; }, [&](CFunctionAgent& agent) { return agent.XSCNSetCutSize(cut); });
  });
}

KRV_API int KRV_WINAPI BiXSCNGetCutSize(int handle, uint16_t* cut) {
  if (cut == nullptr) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiXSCNGetCutSize,%.8X,%.2X"), handle, *cut);
  return call.Run([&] { return DispatchXscn(handle, NoChecks, [&](CFunctionAgent& agent) { return agent.XSCNGetCutSize(cut); }); });
}

KRV_API int KRV_WINAPI BiXSCNSetRotate(int handle, uint8_t value) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiXSCNSetRotate,%.8X,%.2X"), handle, value);
  return call.Run([&] {
    return DispatchXscn(handle, [&] { return value <= 1; }, [&](CFunctionAgent& agent) { return agent.XSCNSetRotate(value); });
  });
}

KRV_API int KRV_WINAPI BiXSCNGetRotate(int handle, uint8_t* value) {
  if (value == nullptr) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiXSCNGetRotate,%.8X,%.2X"), handle, *value);
  return call.Run([&] { return DispatchXscn(handle, NoChecks, [&](CFunctionAgent& agent) { return agent.XSCNGetRotate(value); }); });
}

KRV_API int KRV_WINAPI BiXSCNSetDocumentSize(int handle, uint16_t width, uint16_t height) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiXSCNSetDocumentSize,%.8X,%.4X,%.4X"), handle, width, height);
  return call.Run([&] {
    // Each side is checked by itself with both limits included: 100 by 3000 passes, 99 by 3000
    // does not.
    return DispatchXscn(
        handle, [&] { return width >= 100 && width <= 3000 && height >= 100 && height <= 3000; },
        [&](CFunctionAgent& agent) { return agent.XSCNSetDocumentSize(width, height); });
  });
}

KRV_API int KRV_WINAPI BiXSCNGetDocumentSize(int handle, uint16_t* width, uint16_t* height) {
  if (width == nullptr || height == nullptr) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiXSCNGetDocumentSize,%.8X,%.4X,%.4X"), handle, *width, *height);
  return call.Run([&] {
    return DispatchXscn(handle, NoChecks, [&](CFunctionAgent& agent) { return agent.XSCNGetDocumentSize(width, height); });
  });
}

KRV_API int KRV_WINAPI BiXSCNGetMaxCropAreas(int handle, uint8_t* count) {
  if (count == nullptr) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiXSCNGetMaxCropAreas,%.8X,%.2X"), handle, *count);
  return call.Run([&] { return DispatchXscn(handle, NoChecks, [&](CFunctionAgent& agent) { return agent.XSCNGetMaxCropAreas(count); }); });
}

KRV_API int KRV_WINAPI BiXSCNDefineCropArea(int handle, uint8_t areaId, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiXSCNDefineCropArea,%.8X,%.2X,%.4X,%.4X,%.4X,%.4X"), handle, areaId, x1, y1, x2, y2);
  return call.Run([&] {
    // The area number and coordinates are not judged here, so refusing them is up to the agent.
    return DispatchXscn(handle, NoChecks, [&](CFunctionAgent& agent) { return agent.XSCNDefineCropArea(areaId, x1, y1, x2, y2); });
  });
}

KRV_API int KRV_WINAPI BiXSCNStoreImage(int handle, int imageId, char* name1, char* name2, uint8_t areaId) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiXSCNStoreImage,%.8X,%.4X,%S,%S,%.2X"), handle, imageId, name1, name2, areaId);
  return call.Run([&] {
    // One key is enough, but the area is mandatory: image 0 with only name2 given and area 1
    // passes, while image 5 with area 0 is refused.
    return DispatchXscn(
        handle, [&] { return (imageId != 0 || IsGiven(name1) || IsGiven(name2)) && areaId != 0; },
        [&](CFunctionAgent& agent) -> std::int32_t {
          WideName wide1;
          WideName wide2;
          if (!wide1.Convert(name1) || !wide2.Convert(name2)) return KRV_ERR_NO_MEMORY;
          // A negative number passes the check as nonzero and wraps here: -1 becomes 0xFFFFFFFF.
          return agent.XSCNStoreImage(static_cast<std::uint32_t>(imageId), wide1.Get(), wide2.Get(), areaId);
        });
  });
}

KRV_API int KRV_WINAPI BiXSCNRetrieveImage(int handle, uint32_t imageId, const char* name1, const char* name2, uint32_t* size,
                                           uint8_t* buffer) {
  if (size == nullptr) return KRV_ERR_PARAM;
  // The room the caller offers is saved now, because the agent may overwrite *size.
  const std::uint32_t capacity = *size;
  ExportCall call(handle,
                  ExportLines{KRV_W("-> %.9s:BiXSCNRetrieveImage,%.8X,%.4X,%S,%S,%.8X,[]"),
                              KRV_W("<- %.9s:BiXSCNRetrieveImage,%.8X,%.4X,%S,%S,%.8X,<%.8X>")},
                  handle, imageId, name1, name2, *size);
  WriteImageTraceData(buffer, capacity);
  const std::int32_t result = call.Run([&] {
    // A null buffer is refused only after the handle look-up, unlike a null size.
    return DispatchXscn(
        handle, [&] { return buffer != nullptr && (imageId != 0 || IsGiven(name1) || IsGiven(name2)); },
        [&](CFunctionAgent& agent) -> std::int32_t {
          WideName wide1;
          WideName wide2;
          if (!wide1.Convert(name1) || !wide2.Convert(name2)) return KRV_ERR_NO_MEMORY;
          return agent.XSCNRetrieveImage(imageId, wide1.Get(), wide2.Get(), size, buffer);
        });
  });
  // The smaller value bounds the trace to the caller's buffer: with room for 1000 bytes, a
  // reported 4000 traces 1000 and a reported 600 traces 600.
  WriteImageTraceData(buffer, *size < capacity ? *size : capacity);
  return result;
}

KRV_API int KRV_WINAPI BiXSCNClearImage(int handle, uint8_t flags, int imageId, char* name1, const char* name2) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiXSCNClearImage,%.8X,%.2X,%.4X,%S,%S"), handle, flags, imageId, name1, name2);
  return call.Run([&] {
    return DispatchXscn(
        handle,
        [&] {
          // Each set bit demands its own key: 1 the image number, 2 name1, 4 name2. Flags 5 thus
          // need the number and name2 but not name1. Flags 0 demand nothing and pass, while 8 is
          // refused.
          return flags <= 7 && ((flags & 1) == 0 || imageId != 0) && ((flags & 2) == 0 || IsGiven(name1)) &&
                 ((flags & 4) == 0 || IsGiven(name2));
        },
        [&](CFunctionAgent& agent) -> std::int32_t {
          WideName wide1;
          WideName wide2;
          // Both names are converted whatever the flags say, so a name that no bit selects can
          // still end the call if it does not convert.
          if (!wide1.Convert(name1) || !wide2.Convert(name2)) return KRV_ERR_NO_MEMORY;
          return agent.XSCNClearImage(flags, static_cast<std::uint32_t>(imageId), wide1.Get(), wide2.Get());
        });
  });
}

KRV_API int KRV_WINAPI BiXSCNGetRemainingImages(int handle, uint8_t* count) {
  if (count == nullptr) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiXSCNGetRemainingImages,%.8X,%.2X"), handle, *count);
  return call.Run([&] {
    // The count is written by the agent method alone, so a call refused earlier leaves it
    // untouched.
    return DispatchXscn(handle, NoChecks, [&](CFunctionAgent& agent) { return agent.XSCNGetRemainingImages(count); });
  });
}
