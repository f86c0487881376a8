// BMP: the writer (8-bit gray with a gray palette, 32-bit, 1-bit), the header checks and the
// reader of uncompressed 1-, 4-, 8-, 16-, 24- and 32-bit files. Numbers are little-endian;
// every offset and size is worked out in 64 bits before it is compared with the data.
#include <cstring>

#include "imaging/IpimgInternal.h"
#include "imaging/IpimgRows.h"

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kHeadersSize = kFileHeaderSize + kInfoHeaderSize; // 54

std::uint32_t Le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void PutLe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  PutLe16(p, v);
  PutLe16(p + 2, v >> 16);
}

std::int64_t RoundUp4(std::int64_t v) { return (v + 3) / 4 * 4; }

struct BmpHeader {
  std::uint32_t fileSize;
  std::uint32_t offset; // of the pixel data
  std::uint32_t infoSize;
  std::int64_t width;   // absolute values
  std::int64_t height;
  bool topDown;         // a negative height stores the top row first
  std::uint32_t bitsPerPixel;
  std::int64_t paletteEntries;
};

// The checks the header reader and the reader share, in their order; they differ only in
// which offsets and sizes they compare with the data.
IpimgResult ParseBmpHeader(const IPIMGBLOB* in, bool forReader, BmpHeader* h) {
  if (in->size < kFileHeaderSize) return IPIMG_ERR_BUFFER;
  const std::uint8_t* d = in->data;
  h->fileSize = Le32(d + 2);
  h->offset = Le32(d + 10);
  if (forReader) {
    if (h->offset < kHeadersSize) return IPIMG_ERR_DATA;
    if (h->offset > in->size || in->size < kHeadersSize) return IPIMG_ERR_BUFFER;
  } else if (h->fileSize > in->size || h->offset > in->size || in->size < kHeadersSize) {
    return IPIMG_ERR_BUFFER;
  }
  h->infoSize = Le32(d + 14);
  const auto width = static_cast<std::int32_t>(Le32(d + 18));
  const auto height = static_cast<std::int32_t>(Le32(d + 22));
  h->width = width < 0 ? -std::int64_t{width} : width;
  h->height = height < 0 ? -std::int64_t{height} : height;
  h->topDown = height < 0;
  h->bitsPerPixel = Le16(d + 28);
  const std::uint32_t compression = Le32(d + 30);
  const std::uint32_t coloursUsed = Le32(d + 46);
  if (h->infoSize < kInfoHeaderSize) return IPIMG_ERR_DATA;
  switch (h->bitsPerPixel) {
  case 1:
  case 4:
  case 8:
  case 16:
  case 24:
  case 32:
    break;
  default:
    return IPIMG_ERR_DATA;
  }
  if (compression >= 1 && compression <= 3) return IPIMG_ERR_UNSUPPORTED; // RLE8, RLE4, bit fields
  if (compression != 0) return IPIMG_ERR_DATA;
  h->paletteEntries = coloursUsed;
  if (coloursUsed == 0 && h->bitsPerPixel <= 8) h->paletteEntries = std::int64_t{1} << h->bitsPerPixel;
  if (h->paletteEntries > 256) return IPIMG_ERR_DATA;
  return IPIMG_OK;
}

// The source rows of a BMP: where the first stored row starts, the bytes from one to the next
// and which way they run.
struct BmpRows {
  const std::uint8_t* first;
  std::int64_t rowBytes;
  std::int64_t width;
  std::int64_t height;
  bool topDown;
};

template <typename Convert>
void ForEachRow(const BmpRows& rows, IPIMG* img, Convert convert) {
  for (std::int64_t stored = 0; stored < rows.height; ++stored) {
    const std::int64_t row = rows.topDown ? stored : rows.height - 1 - stored;
    convert(IpimgRow(img, row), rows.first + stored * rows.rowBytes);
  }
}

void IpimgBmpMapRows8(const BmpRows& rows, IPIMG* img, const std::uint8_t table[256]) {
  const auto w = static_cast<std::size_t>(rows.width);
  ForEachRow(rows, img, [&](std::uint8_t* to, const std::uint8_t* from) { IpimgMapBytes(to, from, w, table); });
}

// For each channel mask, the shift that brings its highest bit to bit 7: positive to the
// right, negative to the left.
void IpimgBmpMaskShifts(const std::uint32_t masks[3], int shifts[3]) {
  for (int c = 0; c < 3; ++c) {
    int above = 0; // the position just above the mask's highest set bit
    for (std::uint32_t m = masks[c]; m != 0; m >>= 1) ++above;
    shifts[c] = above - 8;
  }
}

void IpimgBmpRow16ToGray(std::uint8_t* dst, const std::uint8_t* src, std::size_t w, std::uint32_t mask, int shift) {
  for (std::size_t i = 0; i < w; ++i) {
    const std::uint32_t channel = Le16(src + 2 * i) & mask;
    dst[i] = static_cast<std::uint8_t>((shift >= 0 ? channel >> shift : channel << -shift) & 0xFF);
  }
}

// 16-bit pixels are 5-5-5; the gray is the green channel.
void IpimgBmpRows16ToGray(const BmpRows& rows, IPIMG* img) {
  const std::uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  int shifts[3];
  IpimgBmpMaskShifts(masks, shifts);
  const auto w = static_cast<std::size_t>(rows.width);
  ForEachRow(rows, img, [&](std::uint8_t* to, const std::uint8_t* from) {
    IpimgBmpRow16ToGray(to, from, w, masks[1], shifts[1]);
  });
}

} // namespace

IpimgResult IpimgBmpInfo(const IPIMGBLOB* in, IPIMG* img, int* components, int* colourClass) {
  BmpHeader h;
  if (const IpimgResult r = ParseBmpHeader(in, false, &h); r != IPIMG_OK) return r;
  *colourClass = h.bitsPerPixel == 1 ? IPIMG_CLASS_BILEVEL : IPIMG_CLASS_COLOUR;
  *components = h.bitsPerPixel <= 8 ? 1 : 3;
  return IpimgSetSize(img, h.width, h.height);
}

IpimgResult IpimgReadBmp(const IPIMGBLOB* in, IPIMG* img, int* components, int /*request*/) {
  BmpHeader h;
  if (const IpimgResult r = ParseBmpHeader(in, true, &h); r != IPIMG_OK) return r;
  if (const IpimgResult r = IpimgCheckTarget(img, h.width, h.height); r != IPIMG_OK) return r;
  // The palette follows the info header, whatever that header's size.
  const std::int64_t paletteStart = std::int64_t{kFileHeaderSize} + h.infoSize;
  const std::int64_t paletteEnd = paletteStart + 4 * h.paletteEntries;
  if (paletteEnd > in->size) return IPIMG_ERR_BUFFER;
  std::uint8_t gray[256] = {};
  for (std::int64_t i = 0; i < h.paletteEntries; ++i) gray[i] = in->data[paletteStart + 4 * i + 1];
  if (h.offset < paletteEnd) return IPIMG_ERR_DATA;
  const std::int64_t rowBytes = RoundUp4((h.bitsPerPixel * h.width + 7) / 8);
  if (h.offset + rowBytes * h.height > in->size) return IPIMG_ERR_BUFFER;

  const BmpRows rows{in->data + h.offset, rowBytes, h.width, h.height, h.topDown};
  const auto w = static_cast<std::size_t>(h.width);
  switch (h.bitsPerPixel) {
  case 1:
    ForEachRow(rows, img, [&](std::uint8_t* to, const std::uint8_t* from) { IpimgExpandBits(to, from, w, gray[0], gray[1]); });
    break;
  case 4:
    ForEachRow(rows, img, [&](std::uint8_t* to, const std::uint8_t* from) { IpimgMapNibbles(to, from, w, gray); });
    break;
  case 8:
    IpimgBmpMapRows8(rows, img, gray);
    break;
  case 16:
    IpimgBmpRows16ToGray(rows, img);
    break;
  case 24:
    ForEachRow(rows, img, [&](std::uint8_t* to, const std::uint8_t* from) { IpimgRgbToGray(to, from, w); });
    break;
  default:
    ForEachRow(rows, img, [&](std::uint8_t* to, const std::uint8_t* from) { IpimgQuadToGray(to, from, w); });
    break;
  }
  IpimgFinishTarget(img);
  *components = 1;
  return IPIMG_OK;
}

namespace {

// What the writer stores for each colour kind.
struct BmpLayout {
  std::uint32_t colour;
  std::uint32_t bitsPerPixel;
  std::uint32_t offset;
  std::uint32_t coloursUsed;
};

constexpr BmpLayout kLayouts[] = {
    {IPIMG_COLOUR_GRAY, 8, 1078, 256},
    {IPIMG_COLOUR_COLOUR, 32, 54, 0},
    {IPIMG_COLOUR_BILEVEL, 1, 62, 2},
};

std::uint32_t PixelsPerMetre(std::int32_t hundredthsOfDpi) {
  return static_cast<std::uint32_t>(std::int64_t{hundredthsOfDpi} * 100 / 254);
}

} // namespace

IpimgResult IpimgWriteBmp(const IPIMG* img, IPIMGBLOB* out, int /*bytesPerPixel*/, const IPIMGPARAM* param) {
  const BmpLayout* layout = nullptr;
  for (const BmpLayout& l : kLayouts) {
    if (l.colour == param->colour) layout = &l;
  }
  if (layout == nullptr) return IPIMG_ERR_PARAM;
  const auto w = static_cast<std::size_t>(img->width);
  const auto rows = static_cast<std::size_t>(img->height);
  const auto rowBytes = static_cast<std::size_t>(RoundUp4((std::int64_t{layout->bitsPerPixel} * img->width + 7) / 8));
  const std::size_t total = layout->offset + rowBytes * rows;
  if (total > out->size) return IPIMG_ERR_BUFFER;

  std::uint8_t* d = out->data;
  std::memset(d, 0, layout->offset);
  d[0] = 'B';
  d[1] = 'M';
  PutLe32(d + 2, static_cast<std::uint32_t>(total));
  PutLe32(d + 10, layout->offset);
  PutLe32(d + 14, kInfoHeaderSize);
  PutLe32(d + 18, static_cast<std::uint32_t>(img->width));
  PutLe32(d + 22, static_cast<std::uint32_t>(img->height));
  PutLe16(d + 26, 1);
  PutLe16(d + 28, layout->bitsPerPixel);
  PutLe32(d + 34, static_cast<std::uint32_t>(rowBytes * rows));
  PutLe32(d + 38, PixelsPerMetre(param->xResolution));
  PutLe32(d + 42, PixelsPerMetre(param->yResolution));
  PutLe32(d + 46, layout->coloursUsed);
  std::uint8_t* palette = d + kHeadersSize;
  if (param->colour == IPIMG_COLOUR_GRAY) {
    for (std::uint32_t i = 0; i < 256; ++i) PutLe32(palette + 4 * i, i * 0x010101u);
  } else if (param->colour == IPIMG_COLOUR_BILEVEL) {
    PutLe32(palette + 4, 0xFFFFFFFFu); // entry 0 black, entry 1 white
  }

  // Rows are stored from the image's last row to its first; the padding of a row is zero.
  for (std::size_t stored = 0; stored < rows; ++stored) {
    const std::uint8_t* row = IpimgRow(img, static_cast<std::int64_t>(rows - 1 - stored));
    std::uint8_t* to = d + layout->offset + stored * rowBytes;
    std::size_t used = w;
    if (param->colour == IPIMG_COLOUR_GRAY) {
      std::memcpy(to, row, w);
    } else if (param->colour == IPIMG_COLOUR_COLOUR) {
      IpimgGrayToBgrx(to, row, w);
      used = 4 * w;
    } else {
      IpimgPackBitsBright(to, row, w);
      used = (w + 7) / 8;
    }
    std::memset(to + used, 0, rowBytes - used);
  }
  out->size = static_cast<std::uint32_t>(total);
  return IPIMG_OK;
}
