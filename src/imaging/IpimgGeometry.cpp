// Rotation, rectangle copy and paste with AND. Rotation by 90 and 270 degrees runs over tiles
// of 64 x 64 pixels, each turned as 16 x 16 blocks transposed in vector registers where the
// processor has them (SSE2) and as 8 x 8 blocks transposed in 64-bit words elsewhere and at the
// edges, so that source and destination rows stay in the cache while a tile is done.
#include <algorithm>
#include <cstring>

#include "imaging/IpimgInternal.h"
#include "imaging/IpimgWords.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define IPIMG_WIDE_BLOCKS 1
#endif

namespace {

constexpr std::int32_t kTile = 64;

// Swaps the element of a at column j + shift/8 with the element of b at column j, for the
// columns j that the mask selects: one of the three steps of an 8 x 8 byte transpose.
void SwapStep(std::uint64_t& a, std::uint64_t& b, unsigned shift, std::uint64_t mask) {
  const std::uint64_t t = ((a >> shift) ^ b) & mask;
  b ^= t;
  a ^= t << shift;
}

// Transposes an 8 x 8 byte matrix held as eight little-endian rows: byte m of row k moves to
// byte k of row m.
void Transpose8(std::uint64_t r[8]) {
  for (int k = 0; k < 8; k += 2) SwapStep(r[k], r[k + 1], 8, 0x00FF00FF00FF00FFull);
  for (int k : {0, 1, 4, 5}) SwapStep(r[k], r[k + 2], 16, 0x0000FFFF0000FFFFull);
  for (int k = 0; k < 4; ++k) SwapStep(r[k], r[k + 4], 32, 0x00000000FFFFFFFFull);
}

struct Planes {
  const std::uint8_t* src;
  std::int64_t srcStride;
  std::uint8_t* dst;
  std::int64_t dstStride;
  std::int32_t w; // source width
  std::int32_t h; // source height
};

// One source pixel per destination pixel for the destination rows [i0, i1) and columns
// [j0, j1); the plain form used for the edges the 8 x 8 blocks leave.
void RotateEdge(const Planes& p, int angle, std::int32_t i0, std::int32_t i1, std::int32_t j0, std::int32_t j1) {
  for (std::int32_t i = i0; i < i1; ++i) {
    std::uint8_t* out = p.dst + i * p.dstStride;
    for (std::int32_t j = j0; j < j1; ++j) {
      out[j] = angle == 90 ? p.src[(p.h - 1 - j) * p.srcStride + i] : p.src[j * p.srcStride + (p.w - 1 - i)];
    }
  }
}

// The 8 x 8 block whose destination corner is (i0, j0). For 90 degrees row k of the block is
// source row h - 1 - j0 - k from column i0; for 270 it is source row j0 + k from column
// w - 8 - i0, read backwards.
void RotateBlock(const Planes& p, int angle, std::int32_t i0, std::int32_t j0) {
  std::uint64_t r[8];
  if (angle == 90) {
    const std::uint8_t* s = p.src + (p.h - 1 - j0) * p.srcStride + i0;
    for (int k = 0; k < 8; ++k) r[k] = IpimgLoad64(s - k * p.srcStride);
  } else {
    const std::uint8_t* s = p.src + j0 * p.srcStride + (p.w - 8 - i0);
    for (int k = 0; k < 8; ++k) r[k] = IpimgReverse8(IpimgLoad64(s + k * p.srcStride));
  }
  Transpose8(r);
  std::uint8_t* d = p.dst + i0 * p.dstStride + j0;
  for (int m = 0; m < 8; ++m) IpimgStore64(d + m * p.dstStride, r[m]);
}

#ifdef IPIMG_WIDE_BLOCKS
constexpr std::int32_t kWide = 16;

// The 16 x 16 block whose destination corner is (i0, j0), transposed in four rounds that each
// interleave the bytes of row k with those of row k + 8. For 90 degrees row k of the block is
// source row h - 1 - j0 - k from column i0; for 270 it is source row j0 + k from column
// w - 16 - i0, and the turned rows go out from the last destination row up.
void RotateWideBlock(const Planes& p, int angle, std::int32_t i0, std::int32_t j0) {
  __m128i r[16];
  const std::uint8_t* s = angle == 90 ? p.src + (p.h - 1 - j0) * p.srcStride + i0 : p.src + j0 * p.srcStride + (p.w - 16 - i0);
  const std::int64_t step = angle == 90 ? -p.srcStride : p.srcStride;
  for (int k = 0; k < 16; ++k) r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k * step));
  for (int round = 0; round < 4; ++round) {
    __m128i t[16];
    for (int k = 0; k < 8; ++k) {
      t[2 * k] = _mm_unpacklo_epi8(r[k], r[k + 8]);
      t[2 * k + 1] = _mm_unpackhi_epi8(r[k], r[k + 8]);
    }
    std::copy(t, t + 16, r);
  }
  for (int m = 0; m < 16; ++m) {
    const std::int32_t row = angle == 90 ? i0 + m : i0 + 15 - m;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p.dst + row * p.dstStride + j0), r[m]);
  }
}
#else
constexpr std::int32_t kWide = 8; // no vector blocks: the 8 x 8 ones do the whole image
#endif

// The blocks of `size` pixels (kWide or 8) over destination rows [i0, i1) and columns [j0, j1),
// both spans multiples of the block size, tile by tile.
void RotateBlocks(const Planes& p, int angle, std::int32_t size, std::int32_t i0, std::int32_t i1, std::int32_t j0,
                  std::int32_t j1) {
  for (std::int32_t ti = i0; ti < i1; ti += kTile) {
    const std::int32_t ti1 = std::min(ti + kTile, i1);
    for (std::int32_t tj = j0; tj < j1; tj += kTile) {
      const std::int32_t tj1 = std::min(tj + kTile, j1);
      for (std::int32_t i = ti; i < ti1; i += size) {
        for (std::int32_t j = tj; j < tj1; j += size) {
#ifdef IPIMG_WIDE_BLOCKS
          if (size == kWide) {
            RotateWideBlock(p, angle, i, j);
            continue;
          }
#endif
          RotateBlock(p, angle, i, j);
        }
      }
    }
  }
}

void RotateQuarter(const Planes& p, int angle) {
  // The destination is h wide and w high: wide blocks where they fit, 8 x 8 blocks along the
  // edges they leave, and single pixels for the last few rows and columns.
  const std::int32_t rowsWide = p.w & ~(kWide - 1);
  const std::int32_t colsWide = p.h & ~(kWide - 1);
  const std::int32_t rows8 = p.w & ~7;
  const std::int32_t cols8 = p.h & ~7;
  RotateBlocks(p, angle, kWide, 0, rowsWide, 0, colsWide);
  RotateBlocks(p, angle, 8, 0, rowsWide, colsWide, cols8);
  RotateBlocks(p, angle, 8, rowsWide, rows8, 0, cols8);
  RotateEdge(p, angle, 0, rows8, cols8, p.h);
  RotateEdge(p, angle, rows8, p.w, 0, p.h);
}

void RotateHalf(const Planes& p) {
  const std::int32_t cols8 = p.w & ~7;
  for (std::int32_t i = 0; i < p.h; ++i) {
    const std::uint8_t* in = p.src + (p.h - 1 - i) * p.srcStride;
    std::uint8_t* out = p.dst + i * p.dstStride;
    for (std::int32_t j = 0; j < cols8; j += 8) IpimgStore64(out + j, IpimgReverse8(IpimgLoad64(in + (p.w - 8 - j))));
    for (std::int32_t j = cols8; j < p.w; ++j) out[j] = in[p.w - 1 - j];
  }
}

} // namespace

void IpimgRotateRows(const IPIMG* src, IPIMG* dst, int angle) {
  const Planes p{src->pixels, src->stride, dst->pixels, dst->stride, src->width, src->height};
  if (angle == 180) RotateHalf(p);
  else RotateQuarter(p, angle);
}

IpimgResult IpimgRotate(const IPIMG* src, IPIMG* dst, int angle) {
  if (src == nullptr || dst == nullptr || src == dst) return IPIMG_ERR_NULL;
  if (const IpimgResult r = IpimgValidate(src); r != IPIMG_OK) return r;
  if (const IpimgResult r = IpimgValidate(dst); r != IPIMG_OK) return r;
  switch (angle) {
  case 90:
  case 270:
    if (dst->width != src->height || dst->height != src->width) return IPIMG_ERR_TOO_SMALL;
    break;
  case 180:
    if (dst->width != src->width || dst->height != src->height) return IPIMG_ERR_TOO_SMALL;
    break;
  default:
    return IPIMG_ERR_PARAM;
  }
  IpimgRotateRows(src, dst, angle);
  return IPIMG_OK;
}

IpimgResult IpimgCopyRect(const IPIMG* src, const IPIMGRECT* rect, IPIMG* dst) {
  if (src == nullptr || rect == nullptr || dst == nullptr || src == dst) return IPIMG_ERR_NULL;
  if (const IpimgResult r = IpimgValidate(src); r != IPIMG_OK) return r;
  if (const IpimgResult r = IpimgValidate(dst); r != IPIMG_OK) return r;
  IPIMGRECT clip;
  if (!IpimgClipRect(*rect, src->width, src->height, &clip)) return IPIMG_ERR_NO_OVERLAP;
  const std::int32_t width = clip.x2 - clip.x1;
  const std::int32_t height = clip.y2 - clip.y1;
  if (dst->width < width || dst->height < height) return IPIMG_ERR_TOO_SMALL;
  for (std::int32_t row = 0; row < height; ++row) {
    std::memmove(IpimgRow(dst, row), IpimgRow(src, clip.y1 + row) + clip.x1, static_cast<std::size_t>(width));
  }
  return IPIMG_OK;
}

IpimgResult IpimgPasteAnd(const IPIMG* canvas, const IPIMG* image, const IPIMGPOINT* point, IPIMG* out) {
  if (canvas == nullptr || image == nullptr || point == nullptr || out == nullptr) return IPIMG_ERR_NULL;
  if (const IpimgResult r = IpimgValidate(canvas); r != IPIMG_OK) return r;
  if (const IpimgResult r = IpimgValidate(image); r != IPIMG_OK) return r;
  if (const IpimgResult r = IpimgValidate(out); r != IPIMG_OK) return r;
  if (point->x < 0 || point->x > canvas->width || point->y < 0 || point->y > canvas->height) return IPIMG_ERR_PARAM;
  if (out->width > canvas->width || out->height > canvas->height) return IPIMG_ERR_TOO_SMALL;
  if (out->pixels != canvas->pixels || out->stride != canvas->stride) {
    for (std::int32_t row = 0; row < out->height; ++row) {
      std::memmove(IpimgRow(out, row), IpimgRow(canvas, row), static_cast<std::size_t>(out->width));
    }
  }
  // A point inside the canvas may still lie past the edge of a smaller out: then nothing of
  // the image lands in out.
  const std::int32_t width = std::max(0, std::min(image->width, out->width - point->x));
  const std::int32_t height = std::max(0, std::min(image->height, out->height - point->y));
  for (std::int32_t r = 0; r < height; ++r) {
    const std::uint8_t* from = IpimgRow(image, r);
    const std::uint8_t* under = IpimgRow(canvas, point->y + r) + point->x;
    std::uint8_t* to = IpimgRow(out, point->y + r) + point->x;
    for (std::int32_t c = 0; c < width; ++c) to[c] = static_cast<std::uint8_t>(from[c] & under[c]);
  }
  return IPIMG_OK;
}
