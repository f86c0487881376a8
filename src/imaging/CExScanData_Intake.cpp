// The scanner image intake: a delivered block's header kept, its image decoded to gray, cut to
// the document, trimmed, turned and kept as the current image; and the intake's settings.
#include "imaging/CExScanData.h"

#include "KrvStmApi.h"
#include "imaging/DocumentEdges.h"
#include "imaging/ScanImageTypes.h"

#include <cstring>
#include <new>

namespace krv {
namespace {

constexpr std::uint32_t kTenthsPerInch = 2540; // tenths of a millimetre in an inch

struct TypeOfFormat {
  std::uint32_t imageFormat;
  std::uint32_t type;
};
constexpr TypeOfFormat kImageTypes[] = {
    {4948, kScanTypeTiffG4}, {4848, kScanTypeNotTakenIn}, {4849, kScanTypeBmp},    {4850, kScanTypeTiff},
    {5048, kScanTypeJpeg15}, {5049, kScanTypeJpeg25},     {5050, kScanTypeJpeg40},
};

} // namespace

std::uint32_t MapScanImageType(std::uint32_t imageFormat) {
  for (const TypeOfFormat& row : kImageTypes) {
    if (row.imageFormat == imageFormat) return row.type;
  }
  return kScanTypeUnknown;
}

std::int32_t MapImageResult(std::int32_t result) {
  if (result >= 0 && result <= 3) return KRV_SUCCESS;
  if (result == IPIMG_ERR_UNSUPPORTED) return KRV_ERR_IMAGE_TYPE;
  if (result == IPIMG_ERR_BUFFER) return KRV_ERR_NO_MEMORY;
  return KRV_ERR_IMAGE_FAILED;
}

void CExScanData::ResetImageState() {
  ReleaseImageState();
  platform::CriticalSectionGuard guard(imageLock_);
  resolution_ = 2000;
  autoSize_ = 1;
  rotate_ = 1;
  lastIntakeStatus_ = KRV_ERR_NO_IMAGE;
  imageType_ = kScanTypeUnknown;
  bitsPerPixel_ = 0;
  cutSize_ = 0;
  documentWidth_ = 1520;
  documentHeight_ = 680;
}

void CExScanData::ReleaseImageState() {
  std::map<int, CropArea> areas;
  std::vector<std::unique_ptr<StoredImage>> stored;
  std::unique_ptr<ScanImageHeader> header;
  std::unique_ptr<CMyIPIMG> image;
  {
    platform::CriticalSectionGuard guard(imageLock_);
    areas.swap(cropAreas_);
    // Memory blocks go with their records; the files of stored images stay.
    stored.swap(storedImages_);
    header = std::move(headerCopy_);
    image = std::move(currentImage_);
  }
}

std::int32_t CExScanData::SetScanImage(const std::uint8_t* block, std::uint64_t size) {
  ScanBlock parsed;
  const bool whole = ParseScanBlock(block, size, parsed);
  IntakeSettings settings{};
  {
    platform::CriticalSectionGuard guard(imageLock_);
    settings = {ScanUnit(), resolution_, autoSize_, rotate_, cutSize_};
  }
  std::int32_t result = KRV_ERR_NO_DATA;
  std::unique_ptr<ScanImageHeader> header;
  auto image = std::make_unique<CMyIPIMG>();
  if (whole) {
    header = std::make_unique<ScanImageHeader>();
    std::memcpy(header->data(), block, kScanHeaderSize);
    try {
      result = TakeIn(parsed, settings, *image);
    } catch (const std::bad_alloc&) {
      result = KRV_ERR_NO_MEMORY;
    }
  }
  std::unique_ptr<CMyIPIMG> replaced;
  std::unique_ptr<ScanImageHeader> oldHeader;
  platform::CriticalSectionGuard guard(imageLock_);
  oldHeader = std::move(headerCopy_);
  headerCopy_ = std::move(header);
  replaced = std::move(currentImage_);
  lastIntakeStatus_ = result;
  if (result != KRV_SUCCESS) return result;
  imageType_ = MapScanImageType(parsed.format);
  bitsPerPixel_ = 8;
  if (settings.autoSize != 0) {
    // Measured after the turn: with rotate on the width comes from the scan's height.
    documentWidth_ = static_cast<std::uint32_t>(image->width) * kTenthsPerInch / settings.resolution;
    documentHeight_ = static_cast<std::uint32_t>(image->height) * kTenthsPerInch / settings.resolution;
  }
  currentImage_ = std::move(image);
  return KRV_SUCCESS;
}

std::int32_t CExScanData::TakeIn(const ScanBlock& block, const IntakeSettings& settings, CMyIPIMG& image) const {
  if (MapScanImageType(block.format) == kScanTypeNotTakenIn) return KRV_ERR_IMAGE_TYPE;
  // A block cut short holds part of an image at most: it is never taken for the whole.
  if (block.imageLength < block.declaredLength) return KRV_ERR_IMAGE_FAILED;
  const IPIMGBLOB blob{const_cast<std::uint8_t*>(block.image), block.declaredLength};
  IPIMGPARAM info{};
  info.size = kIpimgParamSize;
  IPIMG header{kIpimgSize, nullptr, 0, 0, 0, 0};
  if (const std::int32_t r = MapImageResult(IpimgGetInfo(&blob, &header, &info)); r != KRV_SUCCESS) return r;
  if (const std::int32_t made = image.Create(header.width, header.height, header.width); made != KRV_SUCCESS) return made;
  if (const std::int32_t r = MapImageResult(IpimgDecode(&blob, image.Desc())); r != KRV_SUCCESS) return r;
  const std::uint32_t bitsPerPixel = static_cast<std::uint32_t>(image.width / image.stride) * 8;

  if (settings.autoSize != 0) {
    if (const std::int32_t r = AutoSizeImage(image, bitsPerPixel, settings); r != KRV_SUCCESS) return r;
  }
  if (settings.cutSize != 0) {
    if (const std::int32_t r = CutImage(image, settings.cutSize, settings.resolution); r != KRV_SUCCESS) return r;
  }
  if (settings.rotate != 0) {
    CMyIPIMG turned;
    if (const std::int32_t made = turned.Create(image.height, image.width, 0); made != KRV_SUCCESS) return made;
    if (const std::int32_t r = MapImageResult(IpimgRotate(image.Desc(), turned.Desc(), 90)); r != KRV_SUCCESS) return r;
    image.TakeFrom(turned);
  }
  return KRV_SUCCESS;
}

namespace {

// Keeps the part of `image` inside `rect` as the whole image (stride: the new width rounded up
// to a multiple of 8).
std::int32_t KeepRect(CMyIPIMG& image, const IPIMGRECT& rect) {
  CMyIPIMG kept;
  if (const std::int32_t made = kept.Create(rect.x2 - rect.x1, rect.y2 - rect.y1, 0); made != KRV_SUCCESS) return made;
  if (const std::int32_t r = MapImageResult(IpimgCopyRect(image.Desc(), &rect, kept.Desc())); r != KRV_SUCCESS) return r;
  image.TakeFrom(kept);
  return KRV_SUCCESS;
}

} // namespace

std::int32_t CExScanData::AutoSizeImage(CMyIPIMG& image, std::uint32_t bitsPerPixel, const IntakeSettings& settings) const {
  IPIMGRECT rect{0, 0, image.width, image.height};
  std::int32_t found = KRV_SUCCESS;
  if (settings.scanUnit != '0' || bitsPerPixel != 8) found = FindDocumentEdges(image.Desc(), kDocumentEdgeThreshold, &rect);
  else found = FindDocumentEdgesBanded8(image.Desc(), &rect);
  if (found != KRV_SUCCESS) return found;
  return KeepRect(image, rect);
}

std::int32_t CExScanData::CutImage(CMyIPIMG& image, std::uint32_t cut, std::uint32_t resolution) const {
  const std::uint32_t c = resolution * cut / kTenthsPerInch;
  if (static_cast<std::int64_t>(2) * c >= image.width) return KRV_SUCCESS;
  const std::int32_t side = static_cast<std::int32_t>(c);
  return KeepRect(image, {side, 0, image.width - side, image.height});
}

bool CExScanData::AutoSize() const {
  platform::CriticalSectionGuard guard(imageLock_);
  return autoSize_ != 0;
}

void CExScanData::SetAutoSize(bool on) {
  platform::CriticalSectionGuard guard(imageLock_);
  autoSize_ = on ? 1 : 0;
}

bool CExScanData::Rotate() const {
  platform::CriticalSectionGuard guard(imageLock_);
  return rotate_ != 0;
}

void CExScanData::SetRotate(bool on) {
  platform::CriticalSectionGuard guard(imageLock_);
  rotate_ = on ? 1 : 0;
}

std::uint32_t CExScanData::CutSize() const {
  platform::CriticalSectionGuard guard(imageLock_);
  return cutSize_;
}

void CExScanData::SetCutSize(std::uint32_t cut) {
  platform::CriticalSectionGuard guard(imageLock_);
  cutSize_ = cut;
}

void CExScanData::DocumentSize(std::uint32_t* width, std::uint32_t* height) const {
  platform::CriticalSectionGuard guard(imageLock_);
  *width = documentWidth_;
  *height = documentHeight_;
}

void CExScanData::SetDocumentSize(std::uint32_t width, std::uint32_t height) {
  platform::CriticalSectionGuard guard(imageLock_);
  documentWidth_ = width;
  documentHeight_ = height;
}

std::int32_t CExScanData::LastIntakeStatus() const {
  platform::CriticalSectionGuard guard(imageLock_);
  return lastIntakeStatus_;
}

} // namespace krv
