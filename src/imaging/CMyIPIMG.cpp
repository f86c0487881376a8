// The image descriptor that owns its pixels.
#include "imaging/CMyIPIMG.h"

#include "KrvStmApi.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace krv {

CMyIPIMG::CMyIPIMG() : IPIMG{kIpimgSize, nullptr, 0, 0, 0, 0} {}

CMyIPIMG::~CMyIPIMG() = default;

// Must follow every change to bytes_, since a resize can move the storage. An empty buffer gives
// null pixels, which EncodeCropToStore uses to tell that no padded image was made.
void CMyIPIMG::Point() {
  pixels = bytes_.empty() ? nullptr : bytes_.data();
  dataSize = static_cast<std::uint32_t>(bytes_.size());
}

std::int32_t CMyIPIMG::Create(std::int32_t newWidth, std::int32_t newHeight, std::int32_t newStride) {
  return Resize(newWidth, newHeight, newStride, true);
}

std::int32_t CMyIPIMG::CreateForOverwrite(std::int32_t newWidth, std::int32_t newHeight, std::int32_t newStride) {
  return Resize(newWidth, newHeight, newStride, false);
}

std::int32_t CMyIPIMG::Resize(std::int32_t newWidth, std::int32_t newHeight, std::int32_t newStride, bool zeroNew) {
  // With stride 0 a width of 10 gives rows of 16 bytes; with stride 12 it gives 12.
  const std::int32_t rowBytes = newStride >= newWidth ? newStride : StrideFor(newWidth);
  // Negative sizes become 0 before the cast, which would otherwise turn them into huge unsigned
  // values.
  const std::uint64_t total = static_cast<std::uint64_t>(rowBytes < 0 ? 0 : rowBytes) *
                              static_cast<std::uint64_t>(newHeight < 0 ? 0 : newHeight);
  if (total > 0xFFFFFFFFu) return KRV_ERR_NO_MEMORY; // no descriptor could describe it
  const std::size_t held = bytes_.size();
  try {
    bytes_.resize(static_cast<std::size_t>(total));
  } catch (const std::bad_alloc&) {
    return KRV_ERR_NO_MEMORY;
  } catch (const std::length_error&) {
    return KRV_ERR_NO_MEMORY;
  }
  // The vector's allocator leaves new bytes unset, so only the part past the old size is zeroed.
  // Older bytes keep their offset, not their row, when the stride changes.
  if (zeroNew && bytes_.size() > held) std::memset(bytes_.data() + held, 0, bytes_.size() - held);
  // Geometry changes only after the resize succeeded, so a failure leaves the image as it was.
  width = newWidth;
  height = newHeight;
  stride = rowBytes;
  Point();
  return KRV_SUCCESS;
}

std::int32_t CMyIPIMG::CreateFrom(const IPIMG& src) {
  if (const std::int32_t made = Create(src.width, src.height, src.stride); made != KRV_SUCCESS) return made;
  // The smaller size bounds the copy, so it neither reads past src nor writes past this buffer.
  const std::size_t count = src.dataSize < dataSize ? src.dataSize : dataSize;
  if (count != 0 && src.pixels != nullptr) std::memcpy(pixels, src.pixels, count);
  return KRV_SUCCESS;
}

std::int32_t CMyIPIMG::CreateFilled(std::int32_t newWidth, std::int32_t newHeight, std::uint8_t fill) {
  if (const std::int32_t made = Create(newWidth, newHeight, 0); made != KRV_SUCCESS) return made;
  // Covers the row padding as well as the pixels.
  if (!bytes_.empty()) std::memset(bytes_.data(), fill, bytes_.size());
  return KRV_SUCCESS;
}

void CMyIPIMG::TakeFrom(CMyIPIMG& other) {
  bytes_ = std::move(other.bytes_);
  other.bytes_.clear();
  width = other.width;
  height = other.height;
  stride = other.stride;
  other.width = other.height = other.stride = 0;
  // Both descriptors are refreshed: other drops its pointer to the bytes that now belong here.
  other.Point();
  Point();
}

} // namespace krv
