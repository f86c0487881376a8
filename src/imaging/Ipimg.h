// The image library: free functions over a plain descriptor of an 8-bit image held in memory
// the caller provides. It reads the size of encoded data and decodes it into gray pixels, cuts,
// rotates and combines images, and encodes a rectangle of an image into TIFF, JPEG, BMP, PNM or
// raw rows inside a caller's buffer. No function keeps state or throws; each returns a code.
#pragma once

#include <cstdint>

// The descriptors are packed on 4-byte boundaries, so the pixel pointer follows the size
// field directly.
#pragma pack(push, 4)

// An image of one byte per pixel. The descriptor does not own its pixels.
struct IPIMG {
  std::uint32_t size;     // the descriptor's own size, kIpimgSize
  std::uint8_t* pixels;   // the first byte of the top row
  std::uint32_t dataSize; // the bytes available at pixels
  std::int32_t width;
  std::int32_t height;
  std::int32_t stride;    // bytes from the start of one row to the start of the next
};

// A block of bytes: encoded input (data and its length) or encoder output (the caller's
// buffer and its capacity; on success size is the bytes written).
struct IPIMGBLOB {
  std::uint8_t* data;
  std::uint32_t size;
};

// Encoding parameters.
struct IPIMGPARAM {
  std::uint32_t size;     // kIpimgParamSize
  std::uint32_t format;   // an IpimgFormat code
  std::int32_t quality;   // 0 to 100, for JPEG and for TIFF with JPEG compression
  std::uint32_t colour;   // an IpimgColour code
  std::int32_t xResolution; // hundredths of a dot per inch: 20000 is 200 dpi
  std::int32_t yResolution;
  IPIMGBLOB* comment;     // text for the JPEG comment marker or the TIFF ImageDescription, or null
};

// Columns x1 to x2 - 1, rows y1 to y2 - 1.
struct IPIMGRECT {
  std::int32_t x1;
  std::int32_t y1;
  std::int32_t x2;
  std::int32_t y2;
};

struct IPIMGPOINT {
  std::int32_t x;
  std::int32_t y;
};

#pragma pack(pop)

inline constexpr std::uint32_t kIpimgSize = 28;
inline constexpr std::uint32_t kIpimgParamSize = 32;
inline constexpr std::int32_t kIpimgMaxDimension = 4096;

static_assert(sizeof(IPIMG) == kIpimgSize);
static_assert(sizeof(IPIMGPARAM) == kIpimgParamSize);
static_assert(sizeof(IPIMGBLOB) == 12);
static_assert(sizeof(IPIMGRECT) == 16);
static_assert(sizeof(IPIMGPOINT) == 8);

// Output formats; the TIFF codes equal the value of the Compression tag written.
enum IpimgFormat : std::uint32_t {
  IPIMG_FORMAT_TIFF_NONE = 1,
  IPIMG_FORMAT_TIFF_G4 = 4,
  IPIMG_FORMAT_TIFF_JPEG = 7, // JPEG compression in one tile
  IPIMG_FORMAT_JPEG = 256,
  IPIMG_FORMAT_BMP = 512,
  IPIMG_FORMAT_PNM = 768,
  IPIMG_FORMAT_RAW = 1024, // rows without a header
};

// The colour field of IPIMGPARAM: what an encoder writes, and what IpimgGetInfo reports.
enum IpimgColour : std::uint32_t {
  IPIMG_COLOUR_BILEVEL = 1,
  IPIMG_COLOUR_GRAY = 2,
  IPIMG_COLOUR_COLOUR = 3,
};

enum IpimgResult : std::int32_t {
  IPIMG_OK = 0,
  IPIMG_ERR_DATA = -1,        // data not recognised, corrupt or not supported; a codec failure
  IPIMG_ERR_NULL = -3,        // a required pointer is null, or two arguments are the same image
  IPIMG_ERR_PARAM = -4,       // a wrong parameter, a target of the wrong size, a data size too small
  IPIMG_ERR_BUFFER = -5,      // output did not fit, BMP input shorter than its headers, no row buffer
  IPIMG_ERR_UNSUPPORTED = -6, // encoded data of a kind the library does not read
  IPIMG_ERR_TOO_SMALL = -7,   // width or height below 1, stride below width, target too small
  IPIMG_ERR_TOO_LARGE = -8,   // width or height above kIpimgMaxDimension
  IPIMG_ERR_NO_OVERLAP = -9,  // the rectangle does not overlap the image
};

// Reads the size of the encoded image in `in` into `img`, which must not have pixels yet: on
// success width, height, stride = width and dataSize = width x height are set, and param (when
// given) receives the colour kind of the data.
IpimgResult IpimgGetInfo(const IPIMGBLOB* in, IPIMG* img, IPIMGPARAM* param);

// Decodes `in` into the caller's pixels as 8-bit gray. A width, height or stride of 0 in the
// descriptor is taken from the data; any other width and height must equal the data's. A BMP
// or TIFF read into a packed target (stride = width) sets dataSize to width x height; the
// other formats leave it as given.
IpimgResult IpimgDecode(const IPIMGBLOB* in, IPIMG* img);

// Encodes the image, or the part of it inside rect (null: the whole image), into out.
IpimgResult IpimgEncode(const IPIMG* img, const IPIMGRECT* rect, IPIMGBLOB* out, const IPIMGPARAM* param);

// The buffer size IpimgEncode needs for the same arguments; out->data must be null and
// out->size receives the bound.
IpimgResult IpimgGetEncodedSize(const IPIMG* img, const IPIMGRECT* rect, IPIMGBLOB* out, const IPIMGPARAM* param);

// Rotates src clockwise by 90, 180 or 270 degrees into dst, which has the rotated size.
IpimgResult IpimgRotate(const IPIMG* src, IPIMG* dst, int angle);

// Copies the part of src inside rect into the top-left corner of dst.
IpimgResult IpimgCopyRect(const IPIMG* src, const IPIMGRECT* rect, IPIMG* dst);

// out receives the canvas with image combined into it at point by bitwise AND; out may be the
// canvas itself.
IpimgResult IpimgPasteAnd(const IPIMG* canvas, const IPIMG* image, const IPIMGPOINT* point, IPIMG* out);
