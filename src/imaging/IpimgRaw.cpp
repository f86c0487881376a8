// Raw rows: no header, the rows top-down, each padded with zeros to a multiple of 4 bytes;
// gray rows as they are, bilevel rows packed with 1 for white.
#include <cstring>

#include "imaging/IpimgInternal.h"
#include "imaging/IpimgRows.h"

IpimgResult IpimgWriteRawRows(const IPIMG* img, IPIMGBLOB* out, int /*bytesPerPixel*/, const IPIMGPARAM* param) {
  if (param->colour == IPIMG_COLOUR_COLOUR) return IPIMG_ERR_DATA;
  const bool bilevel = param->colour == IPIMG_COLOUR_BILEVEL;
  const auto w = static_cast<std::size_t>(img->width);
  const auto rows = static_cast<std::size_t>(img->height);
  const std::size_t used = bilevel ? (w + 7) / 8 : w;
  const std::size_t rowBytes = (used + 3) / 4 * 4;
  const std::size_t total = rowBytes * rows;
  if (total > out->size) return IPIMG_ERR_BUFFER;
  for (std::size_t r = 0; r < rows; ++r) {
    std::uint8_t* to = out->data + r * rowBytes;
    if (bilevel) IpimgPackBitsBright(to, IpimgRow(img, static_cast<std::int64_t>(r)), w);
    else std::memcpy(to, IpimgRow(img, static_cast<std::int64_t>(r)), w);
    std::memset(to + used, 0, rowBytes - used);
  }
  out->size = static_cast<std::uint32_t>(total);
  return IPIMG_OK;
}
