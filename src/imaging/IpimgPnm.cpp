// PNM (P4, P5, P6): the writer, the header parser and the reader. Every P4 written carries a
// maximum-value line "1", and the reader asks one of every kind. The parser reads within the
// data only and keeps its numbers in 64 bits, so no header can wrap a size.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imaging/IpimgInternal.h"
#include "imaging/IpimgRows.h"

namespace {

// Turns PNM bytes into the library's 8-bit gray pixels and back. Both the header query and the
// reader start from one parse, which yields the kind, the sizes and the raster's offset. The query
// stores the sizes and class without looking at the raster; the reader first checks the target and
// the raster's length, then converts the rows. The writer builds its header and rows straight into
// the caller's block.
enum class PnmKind { Bits = 4, Gray = 5, Rgb = 6 };

struct PnmHeader {
  PnmKind kind;
  std::int64_t width;
  std::int64_t height;
  std::int64_t maxValue;
  std::size_t rasterStart; // one byte after the last digit of the maximum value
};

// A number larger than any size a header may give stays at this value.
constexpr std::int64_t kNumberCeiling = std::int64_t{1} << 31;

// Without a digit at p the value is 0 and p stays put. The ceiling is applied at each digit, so v
// * 10 never exceeds about 2^35 however long the digit run is.
const std::uint8_t* ReadNumber(const std::uint8_t* p, const std::uint8_t* end, std::int64_t* value) {
  std::int64_t v = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) v = std::min(v * 10 + (*p - '0'), kNumberCeiling);
  *value = v;
  return p;
}

// Rows of bits are padded to whole bytes: 10 by 3 pixels take 2 * 3 = 6 bytes as Bits, 30 as Gray
// and 90 as Rgb.
std::int64_t RasterBytes(const PnmHeader& h) {
  switch (h.kind) {
  case PnmKind::Bits:
    return (h.width + 7) / 8 * h.height;
  case PnmKind::Gray:
    return h.width * h.height;
  case PnmKind::Rgb:
    break;
  }
  return 3 * h.width * h.height;
}

} // namespace

// A comment ends before its newline, which the next pass takes as a byte below 33. Returns end
// when the data runs out.
const std::uint8_t* IpimgPnmSkipComments(const std::uint8_t* p, const std::uint8_t* end) {
  while (p < end) {
    if (*p == '#') {
      while (p < end && *p != '\n') ++p;
    } else if (*p < 33) {
      ++p;
    } else {
      break;
    }
  }
  return p;
}

namespace {

IpimgResult ParsePnmHeader(const IPIMGBLOB* in, PnmHeader* h) {
  if (in->size < 2 || in->data[0] != 'P' || in->data[1] < '4' || in->data[1] > '6') return IPIMG_ERR_DATA;
  h->kind = static_cast<PnmKind>(in->data[1] - '0');
  const std::uint8_t* end = in->data + in->size;
  const std::uint8_t* p = IpimgPnmSkipComments(in->data + 2, end);
  p = IpimgPnmSkipComments(ReadNumber(p, end, &h->width), end);
  p = IpimgPnmSkipComments(ReadNumber(p, end, &h->height), end);
  p = ReadNumber(p, end, &h->maxValue);
  // Also catches a header cut short or holding a stray character: ReadNumber cannot move past it,
  // so the maximum value comes out as 0.
  if (h->maxValue == 0 || h->maxValue > 255) return IPIMG_ERR_DATA;
  // Exactly one separator is passed, since raster bytes may themselves look like blanks or '#'.
  // For "P5\n4 2\n255\n" the digits end at offset 10 and the raster starts at 11.
  h->rasterStart = static_cast<std::size_t>(p - in->data) + 1;
  return IPIMG_OK;
}

} // namespace

IpimgResult IpimgPnmInfo(const IPIMGBLOB* in, IPIMG* img, int* components, int* colourClass) {
  PnmHeader h;
  if (const IpimgResult r = ParsePnmHeader(in, &h); r != IPIMG_OK) return r;
  if (const IpimgResult r = IpimgSetSize(img, h.width, h.height); r != IPIMG_OK) return r;
  switch (h.kind) {
  case PnmKind::Bits:
    *colourClass = IPIMG_CLASS_BILEVEL;
    break;
  case PnmKind::Gray:
    *colourClass = IPIMG_CLASS_GRAY;
    break;
  case PnmKind::Rgb:
    *colourClass = IPIMG_CLASS_COLOUR;
    break;
  }
  *components = h.kind == PnmKind::Rgb ? 3 : 1;
  return IPIMG_OK;
}

IpimgResult IpimgReadPnm(const IPIMGBLOB* in, IPIMG* img, int* components, int /*request*/) {
  PnmHeader h;
  if (const IpimgResult r = ParsePnmHeader(in, &h); r != IPIMG_OK) return r;
  if (const IpimgResult r = IpimgCheckTarget(img, h.width, h.height); r != IPIMG_OK) return r;
  // A header ending on its last digit puts rasterStart at size + 1; testing that first keeps the
  // unsigned subtraction from wrapping.
  if (h.rasterStart > in->size || static_cast<std::int64_t>(in->size - h.rasterStart) < RasterBytes(h)) {
    return IPIMG_ERR_DATA;
  }
  const std::uint8_t* raster = in->data + h.rasterStart;
  const auto w = static_cast<std::size_t>(h.width);
  const auto rows = static_cast<std::size_t>(h.height);
  switch (h.kind) {
  case PnmKind::Bits:
    IpimgExpandPnmBits(img->pixels, raster, w, rows, static_cast<std::size_t>(img->stride));
    break;
  case PnmKind::Gray:
    for (std::size_t r = 0; r < rows; ++r) std::memcpy(IpimgRow(img, r), raster + r * w, w);
    break;
  case PnmKind::Rgb:
    for (std::size_t r = 0; r < rows; ++r) IpimgRgbToGray(IpimgRow(img, r), raster + r * 3 * w, w);
    break;
  }
  *components = 1;
  return IPIMG_OK;
}

// On entry out->size is the room available, on success the bytes written; when the room is too
// small, nothing is written and the size stays as it was.
IpimgResult IpimgWritePnm(const IPIMG* img, IPIMGBLOB* out, int /*bytesPerPixel*/, const IPIMGPARAM* param) {
  const auto w = static_cast<std::size_t>(img->width);
  const auto rows = static_cast<std::size_t>(img->height);
  const char* format = "P5\n%d %d\n255\n";
  std::size_t rowBytes = w;
  if (param->colour == IPIMG_COLOUR_COLOUR) {
    format = "P6\n%d %d\n255\n";
    rowBytes = 3 * w;
  } else if (param->colour == IPIMG_COLOUR_BILEVEL) {
    format = "P4\n%d %d\n1\n";
    rowBytes = (w + 7) / 8;
  }
  // Two 32-bit numbers and the fixed text need at most 31 characters, so the header is never cut
  // and length is its true size.
  char header[48];
  const int length = std::snprintf(header, sizeof header, format, img->width, img->height);
  const std::size_t total = static_cast<std::size_t>(length) + rowBytes * rows;
  if (total > out->size) return IPIMG_ERR_BUFFER;
  std::memcpy(out->data, header, static_cast<std::size_t>(length));
  std::uint8_t* raster = out->data + length;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* row = IpimgRow(img, r);
    std::uint8_t* to = raster + r * rowBytes;
    if (param->colour == IPIMG_COLOUR_COLOUR) IpimgGrayToRgb(to, row, w);
    else if (param->colour == IPIMG_COLOUR_BILEVEL) IpimgPackBitsDark(to, row, w);
    else std::memcpy(to, row, w);
  }
  out->size = static_cast<std::uint32_t>(total);
  return IPIMG_OK;
}
