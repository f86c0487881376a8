// The image library's inner interface: the descriptor checks every function shares, format
// recognition and dispatch, and the readers and writers of each format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/Ipimg.h"

// What a header reader reports about the data (IpimgGetInfo reports class + 1).
enum IpimgColourClass : int {
  IPIMG_CLASS_BILEVEL = 0,
  IPIMG_CLASS_GRAY = 1,
  IPIMG_CLASS_COLOUR = 2,
};

// What a reader is asked to deliver; 8-bit gray, rows from the first pixel, is the only kind.
enum IpimgRequest : int {
  IPIMG_REQUEST_GRAY8 = 1,
};

// The formats recognised from the first bytes of encoded data.
enum class IpimgKind { Unknown, Bmp, Tiff, Jpeg, Pnm };

// A header reader sets width, height, stride = width and dataSize = width x height, reports
// the number of components of the data and its colour class.
using IpimgInfoProc = IpimgResult (*)(const IPIMGBLOB* in, IPIMG* img, int* components, int* colourClass);
// A reader checks the target with IpimgCheckTarget and fills it; it reports the components it
// delivered (always 1).
using IpimgReadProc = IpimgResult (*)(const IPIMGBLOB* in, IPIMG* img, int* components, int request);
// A writer receives a valid (sub-)image, encodes it into out and sets out->size on success.
using IpimgWriteProc = IpimgResult (*)(const IPIMG* img, IPIMGBLOB* out, int bytesPerPixel, const IPIMGPARAM* param);

// ---- Descriptor checks (IpimgCore.cpp) --------------------------------------------------------

// The validity rules of a descriptor, in their order.
IpimgResult IpimgValidate(const IPIMG* img);
// The encoding parameters: size field, format, quality where it is used, colour.
IpimgResult IpimgCheckOptions(const IPIMGPARAM* param);
// Used by every reader before it writes pixels: fills in a width, height or stride of 0 and
// checks the rest against the data's size.
IpimgResult IpimgCheckTarget(IPIMG* img, std::int64_t width, std::int64_t height);
// Used by header readers: sets the size fields from the data's size and checks it.
IpimgResult IpimgSetSize(IPIMG* img, std::int64_t width, std::int64_t height);
// Without rect dst becomes a copy of src; with rect a view of the part of src inside it.
IpimgResult IpimgSubImage(const IPIMG* src, IPIMG* dst, const IPIMGRECT* rect);
// The rectangle clipped to a width x height image; false when nothing of it is left.
bool IpimgClipRect(const IPIMGRECT& rect, std::int32_t width, std::int32_t height, IPIMGRECT* clipped);

// The first byte of row `row` of a descriptor whose geometry has been checked.
inline std::uint8_t* IpimgRow(const IPIMG* img, std::int64_t row) {
  return img->pixels + static_cast<std::ptrdiff_t>(row * img->stride);
}

// Readers write rows `stride` bytes apart; the BMP and TIFF readers end with this, so that a
// packed target (stride = width) has dataSize = width x height, as the header readers report it.
void IpimgFinishTarget(IPIMG* img);

// ---- Recognition, dispatch, bound, rotation (IpimgDispatch.cpp, IpimgGeometry.cpp) -------------

IpimgKind IpimgSniffFormat(const IPIMGBLOB* in);
IpimgResult IpimgDecodeDispatch(const IPIMGBLOB* in, IPIMG* img);
IpimgResult IpimgInfoDispatch(const IPIMGBLOB* in, IPIMG* img, int* colourClass);
IpimgResult IpimgEncodeDispatch(const IPIMG* img, IPIMGBLOB* out, const IPIMGPARAM* param);
IpimgResult IpimgEncodedSizeBound(const IPIMG* img, const IPIMGPARAM* param, std::uint32_t* bound);
void IpimgRotateRows(const IPIMG* src, IPIMG* dst, int angle);

// ---- Formats (IpimgPnm.cpp, IpimgBmp.cpp, IpimgRaw.cpp, IpimgJpeg*.cpp, IpimgTiff*.cpp) ------------

// Skips white space, control bytes and "#" comments of a PNM header; returns where it stopped.
const std::uint8_t* IpimgPnmSkipComments(const std::uint8_t* p, const std::uint8_t* end);
IpimgResult IpimgWritePnm(const IPIMG* img, IPIMGBLOB* out, int bytesPerPixel, const IPIMGPARAM* param);
IpimgResult IpimgPnmInfo(const IPIMGBLOB* in, IPIMG* img, int* components, int* colourClass);
IpimgResult IpimgReadPnm(const IPIMGBLOB* in, IPIMG* img, int* components, int request);

IpimgResult IpimgWriteBmp(const IPIMG* img, IPIMGBLOB* out, int bytesPerPixel, const IPIMGPARAM* param);
IpimgResult IpimgBmpInfo(const IPIMGBLOB* in, IPIMG* img, int* components, int* colourClass);
IpimgResult IpimgReadBmp(const IPIMGBLOB* in, IPIMG* img, int* components, int request);

IpimgResult IpimgWriteRawRows(const IPIMG* img, IPIMGBLOB* out, int bytesPerPixel, const IPIMGPARAM* param);

IpimgResult IpimgWriteJpegGuarded(const IPIMG* img, IPIMGBLOB* out, int bytesPerPixel, const IPIMGPARAM* param);
IpimgResult IpimgJpegInfoGuarded(const IPIMGBLOB* in, IPIMG* img, int* components, int* colourClass);
IpimgResult IpimgReadJpegGuarded(const IPIMGBLOB* in, IPIMG* img, int* components, int request);

IpimgResult IpimgWriteTiff(const IPIMG* img, IPIMGBLOB* out, int bytesPerPixel, const IPIMGPARAM* param);
IpimgResult IpimgTiffInfo(const IPIMGBLOB* in, IPIMG* img, int* components, int* colourClass);
IpimgResult IpimgReadTiff(const IPIMGBLOB* in, IPIMG* img, int* components, int request);
