// The printer object's extended-scanner methods: the settings of each scanned image's
// processing, crop areas, and the stored images of the printer's scan-data state. None of them
// takes the port lock.
#include "api/CFunctionAgent.h"

namespace krv {

// Gives work the printer's scan data instead of the device, which these methods do not use. The
// explicit return type turns each lambda's answer, whether a constant or the scan data's own
// result, into the same 32-bit code.
template <typename Work>
std::int32_t CFunctionAgent::RunXscnMethod(const char* capability, Work&& work) {
  // With the port left unlocked, these methods need not wait for a scan that holds it. They
  // therefore cannot count on the port lock to keep scan data from changing between two calls.
  return RunMethod(capability, ResetRule::BusyOnly, PortRule::Unlocked, [&](CPosAgent&) -> std::int32_t { return work(ScanData()); });
}

// Images go to a file only when settings exist and storeToFile is exactly 1. Missing settings, 0
// or another value such as 2 all mean memory.
CExScanData::Storage CFunctionAgent::XscnStorage() const {
  const XscnSettings* settings = Xscn();
  return settings != nullptr && settings->storeToFile.load() == 1 ? CExScanData::Storage::File : CExScanData::Storage::Memory;
}

// Only 1 switches it on; any other value, 2 included, switches it off and still returns
// KRV_SUCCESS.
std::int32_t CFunctionAgent::XSCNSetAutoSize(std::uint8_t value) {
  return RunXscnMethod("BiXSCNSetAutoSize", [&](CExScanData& scan) {
    scan.SetAutoSize(value == 1);
    return KRV_SUCCESS;
  });
}

std::int32_t CFunctionAgent::XSCNGetAutoSize(std::uint8_t* value) {
  return RunXscnMethod("BiXSCNGetAutoSize", [&](CExScanData& scan) {
    *value = scan.AutoSize() ? 1 : 0;
    return KRV_SUCCESS;
  });
}

std::int32_t CFunctionAgent::XSCNSetCutSize(std::uint16_t cut) {
  return RunXscnMethod("BiXSCNSetCutSize", [&](CExScanData& scan) {
    scan.SetCutSize(cut);
    return KRV_SUCCESS;
  });
}

// The scan data's value is narrowed to 16 bits. Whatever XSCNSetCutSize passed in fits, since its
// parameter has the same width.
std::int32_t CFunctionAgent::XSCNGetCutSize(std::uint16_t* cut) {
  return RunXscnMethod("BiXSCNGetCutSize", [&](CExScanData& scan) {
    *cut = static_cast<std::uint16_t>(scan.CutSize());
    return KRV_SUCCESS;
  });
}

// Treats its value as XSCNSetAutoSize does: 1 is on, everything else is off, and XSCNGetRotate
// reports 1 or 0.
std::int32_t CFunctionAgent::XSCNSetRotate(std::uint8_t value) {
  return RunXscnMethod("BiXSCNSetRotate", [&](CExScanData& scan) {
    scan.SetRotate(value == 1);
    return KRV_SUCCESS;
  });
}

std::int32_t CFunctionAgent::XSCNGetRotate(std::uint8_t* value) {
  return RunXscnMethod("BiXSCNGetRotate", [&](CExScanData& scan) {
    *value = scan.Rotate() ? 1 : 0;
    return KRV_SUCCESS;
  });
}

std::int32_t CFunctionAgent::XSCNSetDocumentSize(std::uint16_t width, std::uint16_t height) {
  return RunXscnMethod("BiXSCNSetDocumentSize", [&](CExScanData& scan) {
    scan.SetDocumentSize(width, height);
    return KRV_SUCCESS;
  });
}

std::int32_t CFunctionAgent::XSCNGetDocumentSize(std::uint16_t* width, std::uint16_t* height) {
  return RunXscnMethod("BiXSCNGetDocumentSize", [&](CExScanData& scan) {
    // The scan data writes 32-bit values, so these locals receive them before they are narrowed;
    // the caller's 16-bit variables are too small to be passed directly.
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    scan.DocumentSize(&w, &h);
    *width = static_cast<std::uint16_t>(w);
    *height = static_cast<std::uint16_t>(h);
    return KRV_SUCCESS;
  });
}

// Answers from a constant without looking at the scan data: the limit for crop areas is the same
// kMaxStoredImages that XSCNGetRemainingImages counts down from.
std::int32_t CFunctionAgent::XSCNGetMaxCropAreas(std::uint8_t* count) {
  return RunXscnMethod("BiXSCNGetMaxCropAreas", [&](CExScanData&) {
    *count = static_cast<std::uint8_t>(CExScanData::kMaxStoredImages);
    return KRV_SUCCESS;
  });
}

std::int32_t CFunctionAgent::XSCNDefineCropArea(std::uint8_t areaId, std::uint16_t x1, std::uint16_t y1, std::uint16_t x2,
                                                std::uint16_t y2) {
  return RunXscnMethod("BiXSCNDefineCropArea", [&](CExScanData& scan) { return scan.DefineCropArea(areaId, x1, y1, x2, y2); });
}

std::int32_t CFunctionAgent::XSCNStoreImage(std::uint32_t imageId, const WChar* name1, const WChar* name2, std::uint8_t areaId) {
  return RunXscnMethod("BiXSCNStoreImage", [&](CExScanData& scan) {
    // The storage is worked out anew for each store, so a changed storeToFile applies from the
    // next image on. XSCNRetrieveImage and XSCNClearImage pass no storage, so finding where an
    // image lies is left to the scan data.
    return scan.StoreImage(XscnStorage(), Handle(), imageId, name1, name2, areaId);
  });
}

// The caller's size and buffer pointers go on unchanged, and the result of the scan data's call is
// returned as it is.
std::int32_t CFunctionAgent::XSCNRetrieveImage(std::uint32_t imageId, const WChar* name1, const WChar* name2, std::uint32_t* size,
                                               std::uint8_t* buffer) {
  return RunXscnMethod("BiXSCNRetrieveImage",
                       [&](CExScanData& scan) { return scan.RetrieveImage(Handle(), imageId, name1, name2, size, buffer); });
}

std::int32_t CFunctionAgent::XSCNClearImage(std::uint8_t flags, std::uint32_t imageId, const WChar* name1, const WChar* name2) {
  return RunXscnMethod("BiXSCNClearImage", [&](CExScanData& scan) { return scan.ClearImage(Handle(), flags, imageId, name1, name2); });
}

// The free places are the maximum less the images now stored: with three stored it is the maximum
// minus 3, and 0 once all places are taken. Another thread may store an image right afterwards, so
// the count promises no place for a later XSCNStoreImage.
std::int32_t CFunctionAgent::XSCNGetRemainingImages(std::uint8_t* count) {
  return RunXscnMethod("BiXSCNGetRemainingImages", [&](CExScanData& scan) {
    *count = static_cast<std::uint8_t>(CExScanData::kMaxStoredImages - scan.StoredImageCount());
    return KRV_SUCCESS;
  });
}

} // namespace krv
