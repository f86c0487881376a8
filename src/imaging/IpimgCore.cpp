// The image library's public entry points for decoding and encoding, and the descriptor
// checks every function shares. Sizes are multiplied in 64 bits, so no product of a stride
// and a height can wrap past a check.
#include <algorithm>

#include "imaging/IpimgInternal.h"

namespace {

constexpr std::int64_t kMax = kIpimgMaxDimension;

std::int64_t Bytes(std::int64_t stride, std::int64_t height) { return stride * height; }

// The input checks IpimgGetInfo and IpimgDecode share; only the pixel rule differs.
IpimgResult CheckDecodeArguments(const IPIMGBLOB* in, const IPIMG* img, bool wantPixels) {
  if (in == nullptr || img == nullptr) return IPIMG_ERR_NULL;
  if (in->size == 0) return IPIMG_ERR_PARAM;
  if (in->data == nullptr) return IPIMG_ERR_NULL;
  if (img->size != kIpimgSize) return IPIMG_ERR_PARAM;
  if ((img->pixels != nullptr) != wantPixels) return IPIMG_ERR_NULL;
  return IPIMG_OK;
}

// The checks IpimgEncode and IpimgGetEncodedSize share, up to the output pointer; on success
// `image` is the caller's descriptor with a stride of 0 read as the width.
IpimgResult CheckEncodeArguments(const IPIMG* img, const IPIMGBLOB* out, const IPIMGPARAM* param, IPIMG* image) {
  if (img == nullptr || out == nullptr || param == nullptr) return IPIMG_ERR_NULL;
  *image = *img;
  if (image->stride == 0) image->stride = image->width;
  if (const IpimgResult r = IpimgValidate(image); r != IPIMG_OK) return r;
  return IpimgCheckOptions(param);
}

} // namespace

IpimgResult IpimgValidate(const IPIMG* img) {
  if (img == nullptr || img->pixels == nullptr) return IPIMG_ERR_NULL;
  if (img->width < 1 || img->height < 1 || img->stride < img->width) return IPIMG_ERR_TOO_SMALL;
  if (img->width > kMax || img->height > kMax) return IPIMG_ERR_TOO_LARGE;
  if (img->dataSize < Bytes(img->stride, img->height)) return IPIMG_ERR_PARAM;
  return IPIMG_OK;
}

IpimgResult IpimgCheckOptions(const IPIMGPARAM* param) {
  if (param->size != kIpimgParamSize) return IPIMG_ERR_PARAM;
  switch (param->format) {
  case IPIMG_FORMAT_JPEG:
  case IPIMG_FORMAT_TIFF_JPEG:
    if (param->quality < 0 || param->quality > 100) return IPIMG_ERR_PARAM;
    break;
  case IPIMG_FORMAT_TIFF_NONE:
  case IPIMG_FORMAT_TIFF_G4:
  case IPIMG_FORMAT_BMP:
  case IPIMG_FORMAT_PNM:
  case IPIMG_FORMAT_RAW:
    break;
  default:
    return IPIMG_ERR_PARAM;
  }
  if (param->colour < IPIMG_COLOUR_BILEVEL || param->colour > IPIMG_COLOUR_COLOUR) return IPIMG_ERR_PARAM;
  return IPIMG_OK;
}

IpimgResult IpimgCheckTarget(IPIMG* img, std::int64_t width, std::int64_t height) {
  // The data's size is at most 32 bits wide in every format; anything larger cannot match.
  const auto fit = [](std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -1, INT32_MAX)); };
  if (img->width == 0) img->width = fit(width);
  else if (img->width != width) return IPIMG_ERR_PARAM;
  if (img->height == 0) img->height = fit(height);
  else if (img->height != height) return IPIMG_ERR_PARAM;
  if (img->stride == 0) img->stride = img->width;
  else if (img->stride < img->width) return IPIMG_ERR_PARAM;
  if (img->dataSize < Bytes(img->stride, img->height)) return IPIMG_ERR_PARAM;
  if (width > kMax || height > kMax) return IPIMG_ERR_TOO_LARGE;
  if (width < 1 || height < 1) return IPIMG_ERR_TOO_SMALL;
  return IPIMG_OK;
}

IpimgResult IpimgSetSize(IPIMG* img, std::int64_t width, std::int64_t height) {
  const auto fit = [](std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
  img->width = fit(width);
  img->height = fit(height);
  img->stride = img->width;
  // Sizes from data can be as large as 32 bits allow; held to 2^31 each, their product fits.
  const auto held = [](std::int64_t v) { return std::clamp<std::int64_t>(v, 0, std::int64_t{1} << 31); };
  const std::int64_t bytes = Bytes(held(width), held(height));
  img->dataSize = static_cast<std::uint32_t>(std::min<std::int64_t>(bytes, UINT32_MAX));
  if (width > kMax || height > kMax) return IPIMG_ERR_TOO_LARGE;
  if (width < 1 || height < 1) return IPIMG_ERR_TOO_SMALL;
  return IPIMG_OK;
}

void IpimgFinishTarget(IPIMG* img) {
  if (img->stride == img->width) img->dataSize = static_cast<std::uint32_t>(Bytes(img->width, img->height));
}

bool IpimgClipRect(const IPIMGRECT& rect, std::int32_t width, std::int32_t height, IPIMGRECT* clipped) {
  clipped->x1 = std::max(rect.x1, 0);
  clipped->y1 = std::max(rect.y1, 0);
  clipped->x2 = std::min(rect.x2, width);
  clipped->y2 = std::min(rect.y2, height);
  return clipped->x1 < clipped->x2 && clipped->y1 < clipped->y2;
}

IpimgResult IpimgSubImage(const IPIMG* src, IPIMG* dst, const IPIMGRECT* rect) {
  *dst = *src;
  if (rect == nullptr) return IPIMG_OK;
  // A rectangle that ends at or before the first row or column is as empty as one that starts
  // past the last: both give -9, never a view without pixels.
  IPIMGRECT clip;
  if (rect->y1 >= rect->y2 || rect->x1 >= rect->x2 || !IpimgClipRect(*rect, src->width, src->height, &clip)) {
    return IPIMG_ERR_NO_OVERLAP;
  }
  const std::int64_t offset = Bytes(clip.y1, src->stride) + clip.x1;
  dst->pixels = src->pixels + offset;
  dst->width = clip.x2 - clip.x1;
  dst->height = clip.y2 - clip.y1;
  // The view claims no byte past the end of the image it views.
  const std::int64_t bytes = Bytes(dst->height, src->stride);
  dst->dataSize = static_cast<std::uint32_t>(std::min<std::int64_t>(bytes, src->dataSize - offset));
  return IPIMG_OK;
}

IpimgResult IpimgGetInfo(const IPIMGBLOB* in, IPIMG* img, IPIMGPARAM* param) {
  if (const IpimgResult r = CheckDecodeArguments(in, img, false); r != IPIMG_OK) return r;
  int colourClass = IPIMG_CLASS_GRAY;
  // The header reader set the size fields through IpimgSetSize.
  if (const IpimgResult r = IpimgInfoDispatch(in, img, &colourClass); r != IPIMG_OK) return r;
  if (param != nullptr) param->colour = static_cast<std::uint32_t>(colourClass + 1);
  return IPIMG_OK;
}

IpimgResult IpimgDecode(const IPIMGBLOB* in, IPIMG* img) {
  if (const IpimgResult r = CheckDecodeArguments(in, img, true); r != IPIMG_OK) return r;
  return IpimgDecodeDispatch(in, img);
}

IpimgResult IpimgEncode(const IPIMG* img, const IPIMGRECT* rect, IPIMGBLOB* out, const IPIMGPARAM* param) {
  IPIMG image;
  if (const IpimgResult r = CheckEncodeArguments(img, out, param, &image); r != IPIMG_OK) return r;
  if (out->data == nullptr) return IPIMG_ERR_NULL;
  IPIMG part;
  if (const IpimgResult r = IpimgSubImage(&image, &part, rect); r != IPIMG_OK) return r;
  return IpimgEncodeDispatch(&part, out, param);
}

IpimgResult IpimgGetEncodedSize(const IPIMG* img, const IPIMGRECT* rect, IPIMGBLOB* out, const IPIMGPARAM* param) {
  IPIMG image;
  if (const IpimgResult r = CheckEncodeArguments(img, out, param, &image); r != IPIMG_OK) return r;
  if (out->data != nullptr) return IPIMG_ERR_NULL;
  IPIMG part;
  if (const IpimgResult r = IpimgSubImage(&image, &part, rect); r != IPIMG_OK) return r;
  std::uint32_t bound = 0;
  if (const IpimgResult r = IpimgEncodedSizeBound(&part, param, &bound); r != IPIMG_OK) return r;
  out->size = bound;
  return IPIMG_OK;
}
