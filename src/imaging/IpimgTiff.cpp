// The TIFF writer (no compression, CCITT Group 4, JPEG in one tile), header reader and reader
// of the image library. Tag values go to libtiff with the types its varargs take: 16-bit tags
// as int, rationals as double, ReferenceBlackWhite as a float array.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "imaging/IpimgInternal.h"
#include "imaging/IpimgRows.h"
#include "imaging/IpimgTiff.h"

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Buffer = std::unique_ptr<T[], FreeDeleter>;

template <typename T>
Buffer<T> Allocate(std::size_t count) {
  return Buffer<T>(static_cast<T*>(std::malloc(count * sizeof(T) + (count == 0))));
}

std::uint32_t RoundUp16(std::int32_t v) { return static_cast<std::uint32_t>((v + 15) / 16 * 16); }

// Writes each row through fill (row index, row buffer) and TIFFWriteScanline; stops at the
// first row that fails. Returns the last write's result.
template <typename Fill>
int WriteRows(TIFF* tif, const IPIMG* img, std::uint8_t* buffer, Fill fill) {
  int written = 1;
  for (std::int32_t row = 0; row < img->height && written != -1; ++row) {
    written = TIFFWriteScanline(tif, fill(row, buffer), static_cast<std::uint32_t>(row), 0);
  }
  return written;
}

constexpr std::int64_t kWriteFailed = IPIMG_ERR_DATA;

std::int64_t WriteG4(TIFF* tif, const IPIMG* img, std::uint32_t compression) {
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(img->height));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<int>(compression));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  const auto rowBytes = static_cast<std::size_t>((img->width + 7) / 8);
  Buffer<std::uint8_t> packed = Allocate<std::uint8_t>(rowBytes);
  if (!packed) return IPIMG_ERR_BUFFER;
  std::memset(packed.get(), 0, rowBytes);
  const int last = WriteRows(tif, img, packed.get(), [&](std::int32_t row, std::uint8_t* to) {
    IpimgPackBitsDark(to, IpimgRow(img, row), static_cast<std::size_t>(img->width));
    return to;
  });
  return last == -1 ? kWriteFailed : 0;
}

std::int64_t WriteJpegTile(TIFF* tif, const IPIMG* img, const IPIMGPARAM* param) {
  if (param->colour == IPIMG_COLOUR_BILEVEL) return IPIMG_ERR_DATA;
  const bool colour = param->colour == IPIMG_COLOUR_COLOUR;
  const std::uint32_t tileWidth = RoundUp16(img->width);
  const std::uint32_t tileLength = RoundUp16(img->height);
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, static_cast<std::uint32_t>(FILETYPE_PAGE));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_TILEWIDTH, tileWidth);
  TIFFSetField(tif, TIFFTAG_TILELENGTH, tileLength);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField(tif, TIFFTAG_JPEGPROC, JPEGPROC_BASELINE);
  TIFFSetField(tif, TIFFTAG_JPEGQUALITY, param->quality);
  const std::size_t samples = colour ? 3 : 1;
  if (colour) {
    float referenceBlackWhite[6] = {0, 255, 128, 255, 128, 255};
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, referenceBlackWhite);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_YCBCRPOSITIONING, YCBCRPOSITION_COSITED);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, 0, 1); // page 0 of one
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
  } else {
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  }
  TIFFComputeTile(tif, 0, 0, 0, 0);
  const std::size_t tileRow = tileWidth * samples;
  Buffer<std::uint8_t> tile = Allocate<std::uint8_t>(tileRow * tileLength);
  if (!tile) return IPIMG_ERR_BUFFER;
  // Outside the image the tile holds black gray, or gray 0x7F with chroma 0x7F.
  std::memset(tile.get(), colour ? 0x7F : 0, tileRow * tileLength);
  for (std::int32_t row = 0; row < img->height; ++row) {
    std::uint8_t* to = tile.get() + static_cast<std::size_t>(row) * tileRow;
    if (colour) IpimgGrayToYCbCr(to, IpimgRow(img, row), static_cast<std::size_t>(img->width));
    else std::memcpy(to, IpimgRow(img, row), static_cast<std::size_t>(img->width));
  }
  return TIFFWriteTile(tif, tile.get(), 0, 0, 0, 0) == -1 ? kWriteFailed : 0;
}

std::int64_t WriteUncompressed(TIFF* tif, const IPIMG* img, const IPIMGPARAM* param) {
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(img->height));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  const auto w = static_cast<std::size_t>(img->width);
  const bool colour = param->colour == IPIMG_COLOUR_COLOUR;
  const bool bilevel = param->colour == IPIMG_COLOUR_BILEVEL;
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, colour ? 3 : 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  Buffer<std::uint8_t> buffer;
  if (bilevel || colour) {
    buffer = Allocate<std::uint8_t>(bilevel ? (w + 7) / 8 : 3 * w);
    if (!buffer) return IPIMG_ERR_BUFFER;
  }
  const int last = WriteRows(tif, img, buffer.get(), [&](std::int32_t row, std::uint8_t* to) {
    std::uint8_t* from = IpimgRow(img, row);
    if (bilevel) IpimgPackBitsBright(to, from, w);
    else if (colour) IpimgGrayToRgb(to, from, w);
    else return from;
    return to;
  });
  return last == -1 ? kWriteFailed : 0;
}

} // namespace

// Writes the tags and the pixels; the bytes the file holds after the flush, or a negative code.
std::int64_t IpimgWriteTiffTags(TIFF* tif, const IPIMG* img, int /*bytesPerPixel*/, const IPIMGPARAM* param) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(img->width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(img->height));
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, param->xResolution / 100.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, param->yResolution / 100.0);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if (param->comment != nullptr && param->comment->data != nullptr) {
    const std::size_t length = param->comment->size;
    Buffer<char> text = Allocate<char>(length + 1);
    if (!text) return IPIMG_ERR_BUFFER;
    std::memcpy(text.get(), param->comment->data, length);
    text[length] = '\0';
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, text.get());
  }
  std::int64_t result = 0;
  switch (param->format) {
  case IPIMG_FORMAT_TIFF_G4:
  case COMPRESSION_CCITTRLE:
  case COMPRESSION_CCITTFAX3:
    result = WriteG4(tif, img, param->format);
    break;
  case IPIMG_FORMAT_TIFF_JPEG:
    result = WriteJpegTile(tif, img, param);
    break;
  default:
    result = WriteUncompressed(tif, img, param);
    break;
  }
  if (result < 0) return result;
  if (TIFFFlush(tif) != 1) return kWriteFailed;
  return static_cast<std::int64_t>(TIFFGetSizeProc(tif)(TIFFClientdata(tif)));
}

IpimgResult IpimgWriteTiff(const IPIMG* img, IPIMGBLOB* out, int bytesPerPixel, const IPIMGPARAM* param) {
  IpimgTiffClient client;
  TIFF* tif = IpimgTiffOpenMemory(&client, out->data, out->size, "w");
  if (tif == nullptr) return IpimgTiffHasOverflowed(&client) ? IPIMG_ERR_BUFFER : IPIMG_ERR_DATA;
  const std::int64_t result = IpimgWriteTiffTags(tif, img, bytesPerPixel, param);
  TIFFClose(tif);
  // A write that did not fit fails in libtiff too; the overflow is what the caller is told.
  if (IpimgTiffHasOverflowed(&client)) return IPIMG_ERR_BUFFER;
  if (result < 0) return static_cast<IpimgResult>(result);
  out->size = static_cast<std::uint32_t>(result);
  return IPIMG_OK;
}

namespace {

// Opens the data and reads its tags; null, with *result set, when the data is not a TIFF
// this library reads.
TIFF* OpenSupported(IpimgTiffClient* client, const IPIMGBLOB* in, IpimgTiffTags* tags, IpimgResult* result) {
  TIFF* tif = IpimgTiffOpenMemoryRead(client, in->data, in->size);
  if (tif == nullptr) {
    *result = IPIMG_ERR_DATA;
    return nullptr;
  }
  IpimgTiffGetTags(tif, tags);
  if (!IpimgTiffCompressionSupported(tags->compression) ||
      !IpimgTiffLayoutSupported(tags->bitsPerSample, tags->samplesPerPixel)) {
    TIFFClose(tif);
    *result = IPIMG_ERR_UNSUPPORTED;
    return nullptr;
  }
  return tif;
}

} // namespace

IpimgResult IpimgTiffInfo(const IPIMGBLOB* in, IPIMG* img, int* components, int* colourClass) {
  IpimgTiffClient client;
  IpimgTiffTags tags;
  IpimgResult result = IPIMG_OK;
  TIFF* tif = OpenSupported(&client, in, &tags, &result);
  if (tif == nullptr) return result;
  TIFFClose(tif);
  if (tags.samplesPerPixel == 3) *colourClass = IPIMG_CLASS_COLOUR;
  else *colourClass = tags.bitsPerSample == 1 ? IPIMG_CLASS_BILEVEL : IPIMG_CLASS_GRAY;
  if (const IpimgResult r = IpimgSetSize(img, tags.width, tags.length); r != IPIMG_OK) return r;
  *components = tags.samplesPerPixel;
  return IPIMG_OK;
}

IpimgResult IpimgTiffReadRgba(TIFF* tif, const IpimgTiffTags& tags, IPIMG* img) {
  const std::size_t w = tags.width;
  Buffer<std::uint32_t> raster = Allocate<std::uint32_t>(w * tags.length);
  if (!raster || TIFFReadRGBAImageOriented(tif, tags.width, tags.length, raster.get(), ORIENTATION_TOPLEFT, 1) != 1) {
    return IPIMG_ERR_DATA;
  }
  // The gray is the green byte of each pixel.
  const auto* quads = reinterpret_cast<const std::uint8_t*>(raster.get());
  for (std::uint32_t row = 0; row < tags.length; ++row) IpimgQuadToGray(IpimgRow(img, row), quads + 4 * w * row, w);
  return IPIMG_OK;
}

namespace {

// The photometric interpretation libtiff's RGBA reading goes by: a one-sample file without
// the tag is taken as min-is-white when its compression is a fax scheme, else min-is-black.
std::uint16_t RgbaPhotometric(TIFF* tif, const IpimgTiffTags& tags) {
  std::uint16_t photometric = 0;
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1) return photometric;
  const bool fax = tags.compression == COMPRESSION_CCITTRLE || tags.compression == COMPRESSION_CCITTFAX3 ||
                   tags.compression == COMPRESSION_CCITTFAX4 || tags.compression == COMPRESSION_CCITTRLEW;
  return fax ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
}

} // namespace

bool IpimgTiffGrayStripsApply(TIFF* tif, const IpimgTiffTags& tags) {
  std::uint16_t orientation = 0, sampleFormat = 0, extraCount = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  const std::uint16_t photometric = RgbaPhotometric(tif, tags);
  const bool gray = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
  return !TIFFIsTiled(tif) && tags.samplesPerPixel == 1 && gray && orientation == ORIENTATION_TOPLEFT &&
         sampleFormat == SAMPLEFORMAT_UINT && extraCount == 0 &&
         (tags.bitsPerSample == 1 || tags.bitsPerSample == 4 || tags.bitsPerSample == 8);
}

IpimgResult IpimgTiffReadGrayStrips(TIFF* tif, const IpimgTiffTags& tags, IPIMG* img) {
  // The sample-to-gray rule of libtiff's RGBA reading: samples scaled to 0..255, turned over
  // for min-is-white.
  const bool minIsWhite = RgbaPhotometric(tif, tags) == PHOTOMETRIC_MINISWHITE;
  const std::uint32_t top = (1u << tags.bitsPerSample) - 1;
  std::uint8_t gray[256];
  for (std::uint32_t v = 0; v <= top; ++v) {
    const std::uint32_t level = minIsWhite ? top - v : v;
    gray[v] = static_cast<std::uint8_t>(level * 255 / top);
  }
  std::uint32_t rowsPerStrip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  rowsPerStrip = std::min(std::max(rowsPerStrip, 1u), tags.length);
  const tmsize_t scanline = TIFFScanlineSize(tif);
  const std::size_t w = tags.width;
  if (scanline <= 0 || static_cast<std::uint64_t>(scanline) < (w * tags.bitsPerSample + 7) / 8) return IPIMG_ERR_DATA;
  // One buffer for every strip, zeroed once, as libtiff's RGBA reading keeps it: a damaged strip
  // that its decoder leaves partly unwritten shows what the buffer held, never stale heap bytes.
  const std::size_t stripBytes = static_cast<std::size_t>(scanline) * rowsPerStrip;
  Buffer<std::uint8_t> strip(static_cast<std::uint8_t*>(std::calloc(stripBytes, 1)));
  if (!strip) return IPIMG_ERR_DATA;
  for (std::uint32_t row = 0; row < tags.length; row += rowsPerStrip) {
    const std::uint32_t rows = std::min(rowsPerStrip, tags.length - row);
    // The whole strip, as the RGBA reading asks it: a strip shorter than its rows fails here
    // too, rather than being made up from the bytes that follow it in the file.
    if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, row, 0), strip.get(), -1) == -1) {
      return IPIMG_ERR_DATA;
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint8_t* from = strip.get() + static_cast<std::size_t>(scanline) * r;
      std::uint8_t* to = IpimgRow(img, row + r);
      if (tags.bitsPerSample == 1) {
        IpimgExpandBits(to, from, w, gray[0], gray[1]);
      } else if (tags.bitsPerSample == 4) {
        IpimgMapNibbles(to, from, w, gray);
      } else if (!minIsWhite) {
        std::memcpy(to, from, w);
      } else {
        IpimgMapBytes(to, from, w, gray);
      }
    }
  }
  return IPIMG_OK;
}

IpimgResult IpimgReadTiff(const IPIMGBLOB* in, IPIMG* img, int* components, int /*request*/) {
  IpimgTiffClient client;
  IpimgTiffTags tags;
  IpimgResult result = IPIMG_OK;
  TIFF* tif = OpenSupported(&client, in, &tags, &result);
  if (tif == nullptr) return result;
  result = IpimgCheckTarget(img, tags.width, tags.length);
  if (result == IPIMG_OK) {
    // Gray strips give the pixels of libtiff's RGBA reading without its raster of four bytes a
    // pixel; every other layout goes through that raster.
    result = IpimgTiffGrayStripsApply(tif, tags) ? IpimgTiffReadGrayStrips(tif, tags, img)
                                                 : IpimgTiffReadRgba(tif, tags, img);
  }
  if (result == IPIMG_OK) {
    IpimgFinishTarget(img);
    *components = tags.samplesPerPixel;
  }
  TIFFClose(tif);
  return result;
}
