// The glue between the image library and libtiff: a TIFF file held in a memory block, opened
// through libtiff's client procedures, and the tags the readers look at.
#pragma once

#include <cstdint>

#include <tiffio.h>

#include "imaging/Ipimg.h"

// The memory block a TIFF is read from or written into. Offsets and counts are 64-bit, as
// libtiff passes them, and every one is held within the block's capacity.
struct IpimgTiffClient {
  std::uint8_t* data;
  std::uint64_t position;
  std::uint64_t size;     // the bytes held: the high-water mark of writes and seeks
  std::uint64_t capacity;
  bool overflow;          // a write did not fit
};

// Opens a TIFF on the block: mode "r" (in any case) reads `size` bytes, mapped (libtiff reads
// the block in place and never writes it), any other mode writes into a block of `size` bytes
// of capacity. The caller owns the client record, which must outlive the TIFF; null when
// libtiff refuses the data. libtiff's process-wide warning and error handlers are set to a
// silent procedure first.
TIFF* IpimgTiffOpenMemory(IpimgTiffClient* client, std::uint8_t* data, std::uint32_t size, const char* mode);
TIFF* IpimgTiffOpenMemoryRead(IpimgTiffClient* client, const std::uint8_t* data, std::uint32_t size);
bool IpimgTiffHasOverflowed(const IpimgTiffClient* client);
void IpimgTiffSilenceHandlers();

// The tags the readers use, with libtiff's defaults where a tag is missing. Without
// ImageWidth or ImageLength the record stays all zeros, which no reader supports.
struct IpimgTiffTags {
  std::uint32_t width;
  std::uint32_t length;
  std::uint32_t rowsPerStrip;
  std::uint16_t compression;
  std::uint16_t photometric;
  std::uint16_t samplesPerPixel;
  std::uint16_t bitsPerSample;
  std::uint16_t fillOrder;
};

void IpimgTiffGetTags(TIFF* tif, IpimgTiffTags* tags);
bool IpimgTiffCompressionSupported(std::uint32_t compression);
bool IpimgTiffLayoutSupported(std::uint32_t bitsPerSample, std::uint32_t samplesPerPixel);

// The writer's tags and pixels for a valid image: the bytes the file holds after the flush,
// or a negative result code.
std::int64_t IpimgWriteTiffTags(TIFF* tif, const IPIMG* img, int bytesPerPixel, const IPIMGPARAM* param);

// The two ways the reader fills a checked target from an open TIFF. libtiff's RGBA reading
// serves every layout; for gray strips (one sample of 1, 4 or 8 bits, min-is-white or
// min-is-black, top row first) the strips are read and mapped the same way without it.
IpimgResult IpimgTiffReadRgba(TIFF* tif, const IpimgTiffTags& tags, IPIMG* img);
bool IpimgTiffGrayStripsApply(TIFF* tif, const IpimgTiffTags& tags);
IpimgResult IpimgTiffReadGrayStrips(TIFF* tif, const IpimgTiffTags& tags, IPIMG* img);
