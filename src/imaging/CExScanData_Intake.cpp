// The scanner image intake: a delivered block's header kept, its image decoded to gray, cut to
// the document, trimmed, turned and kept as the current image; and the intake's settings.
#include "imaging/CExScanData.h"

#include "KrvStmApi.h"
#include "imaging/DocumentEdges.h"
#include "imaging/IpimgInternal.h"
#include "imaging/ScanImageTypes.h"

#include <cstring>
#include <new>

namespace krv {
namespace {

// Lookup rows for MapScanImageType, which returns the first match. A row with kScanTypeNotTakenIn
// differs from a code with no row: TakeIn refuses the first before decoding, while the second maps
// to kScanTypeUnknown and is still passed to the image library.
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

// Results 0 to 3 all count as success, so callers compare with KRV_SUCCESS alone. Any other value
// without a case of its own, negative or above 3, becomes KRV_ERR_IMAGE_FAILED.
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
  // NoImageResult passes this value through, so a store tried before any intake reports a missing
  // image and not a failed scan.
  lastIntakeStatus_ = KRV_ERR_NO_IMAGE;
  imageType_ = kScanTypeUnknown;
  bitsPerPixel_ = 0;
  cutSize_ = 0;
  documentWidth_ = 1520;
  documentHeight_ = 680;
}

// Swaps the state into locals declared outside the locked block, so the lock covers only the moves
// and the memory is freed after it is released. Settings, document size and last intake status
// stay as they are.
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

// Holds the lock twice, briefly: once to copy the settings, once to install the result. Parsing
// and decoding run between the two without it, so a setting changed meanwhile first counts for the
// next block.
std::int32_t CExScanData::SetScanImage(const std::uint8_t* block, std::uint64_t size) {
  ScanBlock parsed;
  const bool whole = ParseScanBlock(block, size, parsed);
  IntakeSettings settings{};
  {
    platform::CriticalSectionGuard guard(imageLock_);
    settings = {ScanUnit(), resolution_, autoSize_, rotate_, cutSize_};
  }
  // Stands when ParseScanBlock fails; the header then stays null and the install step below clears
  // headerCopy_ too.
  std::int32_t result = KRV_ERR_NO_DATA;
  std::unique_ptr<ScanImageHeader> header;
  auto image = std::make_unique<CMyIPIMG>();
  if (whole) {
    header = std::make_unique<ScanImageHeader>();
    std::memcpy(header->data(), block, kScanHeaderSize);
    // Running out of memory becomes a status here, so the failure still reaches the install step
    // and is recorded.
    try {
      result = TakeIn(parsed, settings, *image);
    } catch (const std::bad_alloc&) {
      result = KRV_ERR_NO_MEMORY;
    }
  }
  // Declared before the guard and so destroyed after it: the old image and header are freed once
  // the lock is released.
  std::unique_ptr<CMyIPIMG> replaced;
  std::unique_ptr<ScanImageHeader> oldHeader;
  platform::CriticalSectionGuard guard(imageLock_);
  oldHeader = std::move(headerCopy_);
  headerCopy_ = std::move(header);
  // The previous image goes even when this intake failed, so a later crop cannot return an earlier
  // scan as the new one. Type, depth and document size keep their former values in that case.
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

// Works only on its arguments, which is what lets SetScanImage call it without the lock.
std::int32_t CExScanData::TakeIn(const ScanBlock& block, const IntakeSettings& settings, CMyIPIMG& image) const {
  if (MapScanImageType(block.format) == kScanTypeNotTakenIn) return KRV_ERR_IMAGE_TYPE;
  // A block cut short holds part of an image at most: it is never taken for the whole.
  if (block.imageLength < block.declaredLength) return KRV_ERR_IMAGE_FAILED;
  const IPIMGBLOB blob{const_cast<std::uint8_t*>(block.image), block.declaredLength};
  IPIMGPARAM info{};
  info.size = kIpimgParamSize;
  IPIMG header{kIpimgSize, nullptr, 0, 0, 0, 0};
  if (const std::int32_t r = MapImageResult(IpimgGetInfo(&blob, &header, &info)); r != KRV_SUCCESS) return r;
  CMyIPIMG decoded;
  // Passing the width as stride packs the rows: a width of 1001 gets stride 1001, not 1008.
  if (const std::int32_t made = decoded.CreateForOverwrite(header.width, header.height, header.width); made != KRV_SUCCESS) {
    return made;
  }
  if (const std::int32_t r = MapImageResult(IpimgDecode(&blob, decoded.Desc())); r != KRV_SUCCESS) return r;
  // Integer division: a stride equal to the width gives 1 * 8 = 8, a larger stride would give 0.
  const std::uint32_t bitsPerPixel = static_cast<std::uint32_t>(decoded.width / decoded.stride) * 8;

  // The part of the scan that is kept: the document found in it, less the cut at each side.
  IPIMGRECT kept{0, 0, decoded.width, decoded.height};
  if (settings.autoSize != 0) {
    if (const std::int32_t r = FindDocument(decoded, bitsPerPixel, settings, &kept); r != KRV_SUCCESS) return r;
  }
  if (settings.cutSize != 0) {
    const std::uint32_t c = settings.resolution * settings.cutSize / kTenthsPerInch;
    // The cut applies only if something is left: for a kept width of 100, c = 49 leaves 2 columns,
    // while c = 50 skips the cut. It takes the left and right of the unturned scan, which become
    // top and bottom when rotate is on.
    if (static_cast<std::int64_t>(2) * c < kept.x2 - kept.x1) {
      kept.x1 += static_cast<std::int32_t>(c);
      kept.x2 -= static_cast<std::int32_t>(c);
    }
  }
  // Then one copy: turned 90 degrees clockwise, or as it is.
  const std::int32_t width = kept.x2 - kept.x1;
  const std::int32_t height = kept.y2 - kept.y1;
  if (settings.rotate != 0) {
    IPIMG part;
    if (const std::int32_t r = MapImageResult(IpimgSubImage(decoded.Desc(), &part, &kept)); r != KRV_SUCCESS) return r;
    // Width and height change places: a kept part of 300 x 200 needs an image of 200 x 300.
    if (const std::int32_t made = image.CreateForOverwrite(height, width, 0); made != KRV_SUCCESS) return made;
    IpimgRotateRows(&part, image.Desc(), 90);
    return KRV_SUCCESS;
  }
  // Nothing was trimmed, so the decoded buffer is handed over without a copy.
  if (width == decoded.width && height == decoded.height) {
    image.TakeFrom(decoded);
    return KRV_SUCCESS;
  }
  if (const std::int32_t made = image.CreateForOverwrite(width, height, 0); made != KRV_SUCCESS) return made;
  return MapImageResult(IpimgCopyRect(decoded.Desc(), &kept, image.Desc()));
}

std::int32_t CExScanData::FindDocument(const CMyIPIMG& image, std::uint32_t bitsPerPixel, const IntakeSettings& settings,
                                       IPIMGRECT* rect) const {
  // The unit is compared with the character '0', not the number. Only that unit at 8 bits uses the
  // banded search; all other cases use the fixed threshold.
  if (settings.scanUnit != '0' || bitsPerPixel != 8) return FindDocumentEdges(image.Desc(), kDocumentEdgeThreshold, rect);
  return FindDocumentEdgesBanded8(image.Desc(), rect);
}

bool CExScanData::AutoSize() const {
  platform::CriticalSectionGuard guard(imageLock_);
  return autoSize_ != 0;
}

// Read at the next SetScanImage; the current image is not processed again.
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

// Takes any value; TakeIn ignores a cut too wide for the image.
void CExScanData::SetCutSize(std::uint32_t cut) {
  platform::CriticalSectionGuard guard(imageLock_);
  cutSize_ = cut;
}

void CExScanData::DocumentSize(std::uint32_t* width, std::uint32_t* height) const {
  platform::CriticalSectionGuard guard(imageLock_);
  *width = documentWidth_;
  *height = documentHeight_;
}

// With auto size on, the next successful intake replaces these values. Crop areas already defined
// keep the coordinates they were given.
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
