// Format recognition and the dispatch to each format's header reader, reader and writer, and
// the bound on the size of encoded output.
#include <algorithm>

#include "imaging/IpimgInternal.h"

namespace {

struct DecoderEntry {
  IpimgKind kind;
  IpimgInfoProc info;
  IpimgReadProc read;
};

constexpr DecoderEntry kDecoders[] = {
    {IpimgKind::Bmp, IpimgBmpInfo, IpimgReadBmp},
    {IpimgKind::Tiff, IpimgTiffInfo, IpimgReadTiff},
    {IpimgKind::Jpeg, IpimgJpegInfoGuarded, IpimgReadJpegGuarded},
    {IpimgKind::Pnm, IpimgPnmInfo, IpimgReadPnm},
};

// How the bound adds to the pixel bytes: a fixed amount for the formats with fixed headers,
// the comment and a margin for those that carry tags or markers.
enum class Overhead { Fixed, CommentAndMargin };

struct EncoderEntry {
  std::uint32_t format;
  IpimgWriteProc write;
  Overhead overhead;
};

constexpr EncoderEntry kEncoders[] = {
    {IPIMG_FORMAT_TIFF_NONE, IpimgWriteTiff, Overhead::CommentAndMargin},
    {IPIMG_FORMAT_TIFF_G4, IpimgWriteTiff, Overhead::CommentAndMargin},
    {IPIMG_FORMAT_TIFF_JPEG, IpimgWriteTiff, Overhead::CommentAndMargin},
    {IPIMG_FORMAT_JPEG, IpimgWriteJpegGuarded, Overhead::CommentAndMargin},
    {IPIMG_FORMAT_BMP, IpimgWriteBmp, Overhead::Fixed},
    {IPIMG_FORMAT_PNM, IpimgWritePnm, Overhead::CommentAndMargin},
    {IPIMG_FORMAT_RAW, IpimgWriteRawRows, Overhead::Fixed},
};

constexpr std::int64_t kFixedOverhead = 1124;
constexpr std::int64_t kMargin = 10240;

const DecoderEntry* FindDecoder(const IPIMGBLOB* in) {
  const IpimgKind kind = IpimgSniffFormat(in);
  for (const DecoderEntry& entry : kDecoders) {
    if (entry.kind == kind) return &entry;
  }
  return nullptr;
}

const EncoderEntry* FindEncoder(std::uint32_t format) {
  for (const EncoderEntry& entry : kEncoders) {
    if (entry.format == format) return &entry;
  }
  return nullptr;
}

} // namespace

IpimgKind IpimgSniffFormat(const IPIMGBLOB* in) {
  if (in->size < 2) return IpimgKind::Unknown;
  const std::uint8_t a = in->data[0];
  const std::uint8_t b = in->data[1];
  if (a == 'B' && b == 'M') return IpimgKind::Bmp;
  if ((a == 'I' && b == 'I') || (a == 'M' && b == 'M')) return IpimgKind::Tiff;
  if (a == 0xFF && b == 0xD8) return IpimgKind::Jpeg;
  if (a == 'P' && b >= '0' && b <= '9') return IpimgKind::Pnm;
  return IpimgKind::Unknown;
}

IpimgResult IpimgDecodeDispatch(const IPIMGBLOB* in, IPIMG* img) {
  const DecoderEntry* decoder = FindDecoder(in);
  if (decoder == nullptr) return IPIMG_ERR_DATA;
  int components = 0;
  return decoder->read(in, img, &components, IPIMG_REQUEST_GRAY8);
}

IpimgResult IpimgInfoDispatch(const IPIMGBLOB* in, IPIMG* img, int* colourClass) {
  const DecoderEntry* decoder = FindDecoder(in);
  if (decoder == nullptr) return IPIMG_ERR_DATA;
  int components = 0;
  return decoder->info(in, img, &components, colourClass);
}

IpimgResult IpimgEncodeDispatch(const IPIMG* img, IPIMGBLOB* out, const IPIMGPARAM* param) {
  const EncoderEntry* encoder = FindEncoder(param->format);
  if (encoder == nullptr) return IPIMG_ERR_PARAM;
  return encoder->write(img, out, 1, param);
}

IpimgResult IpimgEncodedSizeBound(const IPIMG* img, const IPIMGPARAM* param, std::uint32_t* bound) {
  const EncoderEntry* encoder = FindEncoder(param->format);
  if (encoder == nullptr) return IPIMG_ERR_PARAM;
  std::int64_t bytes = std::int64_t{(img->width + 15) / 16 * 16} * img->height;
  if (param->colour == IPIMG_COLOUR_COLOUR) bytes *= 4;
  if (encoder->overhead == Overhead::Fixed) {
    bytes += kFixedOverhead;
  } else {
    bytes += kMargin + (param->comment != nullptr ? param->comment->size : 0);
  }
  // Only a comment of nearly 4 GB can take the bound past 32 bits; no encoder takes one.
  if (bytes > UINT32_MAX) return IPIMG_ERR_PARAM;
  *bound = static_cast<std::uint32_t>(bytes);
  return IPIMG_OK;
}
