// Crop areas on the document and the crop of the current image to one of them, padded with
// white where the area reaches past the scanned image.
#include "imaging/CExScanData.h"

#include "KrvStmApi.h"
#include "imaging/ScanImageTypes.h"

namespace krv {
namespace {

constexpr std::uint16_t kToEdge = 0xFFFF; // x2 or y2: the document's width or height

} // namespace

std::int32_t CExScanData::DefineCropArea(std::uint8_t id, std::uint16_t x1, std::uint16_t y1, std::uint16_t x2,
                                         std::uint16_t y2) {
  std::map<int, CropArea> dropped;
  platform::CriticalSectionGuard guard(imageLock_);
  const std::int64_t w = documentWidth_;
  const std::int64_t h = documentHeight_;
  if (id == 0) {
    dropped.swap(cropAreas_);
    return KRV_SUCCESS;
  }
  if (id == 1) {
    cropAreas_[1] = {0, 0, documentWidth_, documentHeight_};
    return KRV_SUCCESS;
  }
  if (x1 > w - 1 || y1 > h - 1) return KRV_ERR_PARAM;
  if (x2 != kToEdge && (x2 == 0 || x2 > w)) return KRV_ERR_PARAM;
  if (y2 != kToEdge && (y2 == 0 || y2 > h)) return KRV_ERR_PARAM;
  if (x1 >= x2 || y1 >= y2) return KRV_ERR_PARAM;
  cropAreas_[id] = {x1, y1, x2 == kToEdge ? documentWidth_ : x2, y2 == kToEdge ? documentHeight_ : y2};
  return KRV_SUCCESS;
}

bool CExScanData::FindCropArea(int id, std::uint32_t* x1, std::uint32_t* y1, std::uint32_t* x2, std::uint32_t* y2) const {
  platform::CriticalSectionGuard guard(imageLock_);
  const auto it = cropAreas_.find(id);
  if (it == cropAreas_.end()) return false;
  *x1 = it->second.x1;
  *y1 = it->second.y1;
  *x2 = it->second.x2;
  *y2 = it->second.y2;
  return true;
}

// Under imageLock_, with a current image.
std::int32_t CExScanData::CropImage(std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2, CMyIPIMG& out,
                                    IPIMGRECT* inCurrent) const {
  const IPIMG& image = *currentImage_;
  const std::uint32_t r = resolution_;
  const std::uint32_t px1 = r * x1 / kTenthsPerInch;
  const std::uint32_t py1 = r * y1 / kTenthsPerInch;
  const std::uint32_t px2 = r * x2 / kTenthsPerInch;
  const std::uint32_t py2 = r * y2 / kTenthsPerInch;
  const auto w = static_cast<std::uint32_t>(image.width);
  const auto h = static_cast<std::uint32_t>(image.height);
  const auto fullWidth = static_cast<std::int32_t>(px2 - px1 + 1);
  const auto fullHeight = static_cast<std::int32_t>(py2 - py1 + 1);
  // An area that starts outside the scanned image is all white.
  if (px1 >= w || py1 >= h) return out.CreateFilled(fullWidth, fullHeight, 0xFF);

  const std::uint32_t right = px2 < w - 1 ? px2 : w - 1;
  const std::uint32_t bottom = py2 < h - 1 ? py2 : h - 1;
  const bool padded = px2 > w - 1 || py2 > h - 1;
  const IPIMGRECT rect{static_cast<std::int32_t>(px1), static_cast<std::int32_t>(py1), static_cast<std::int32_t>(right + 1),
                       static_cast<std::int32_t>(bottom + 1)};
  if (!padded) {
    *inCurrent = rect; // no copy: the crop is read from the current image
    return KRV_SUCCESS;
  }
  CMyIPIMG part;
  if (const std::int32_t made = part.CreateForOverwrite(rect.x2 - rect.x1, rect.y2 - rect.y1, 0); made != KRV_SUCCESS) return made;
  if (const std::int32_t copied = MapImageResult(IpimgCopyRect(&image, &rect, part.Desc())); copied != KRV_SUCCESS) return copied;
  // The rest of the area is white: the copied part goes into the top-left corner of a white
  // image of the area's size.
  CMyIPIMG white;
  if (const std::int32_t made = white.CreateFilled(fullWidth, fullHeight, 0xFF); made != KRV_SUCCESS) return made;
  const IPIMGPOINT corner{0, 0};
  if (const std::int32_t pasted = MapImageResult(IpimgPasteAnd(white.Desc(), part.Desc(), &corner, white.Desc()));
      pasted != KRV_SUCCESS) {
    return pasted;
  }
  out.TakeFrom(white);
  return KRV_SUCCESS;
}

} // namespace krv
