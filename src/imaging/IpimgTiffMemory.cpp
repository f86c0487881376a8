// libtiff glue: the client procedures over a memory block (read through a map of it), the
// silent message handlers and the tags the readers need.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "imaging/IpimgTiff.h"

namespace {

// Lets libtiff work on a memory block as if it were a file. IpimgTiffOpenMemory fills the caller's
// IpimgTiffClient and hands it to libtiff as the handle, which the read, write, seek and size
// procedures get back and use as their shared state. The position stays within the capacity, and
// the procedures rely on that when they subtract. Once a TIFF is open for reading,
// IpimgTiffGetTags collects its tags and the two Supported functions decide whether the readers
// take it on.
IpimgTiffClient* Client(thandle_t handle) { return static_cast<IpimgTiffClient*>(handle); }

void SilentHandler(const char*, const char*, va_list) {}

tmsize_t IpimgTiffReadProc(thandle_t handle, void* buffer, tmsize_t n) {
  IpimgTiffClient* c = Client(handle);
  // Tested before the subtraction below, which would wrap for a position past the end. A read that
  // crosses the end is cut short and returns the smaller count.
  if (n <= 0 || c->position >= c->size) return 0;
  const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), c->size - c->position);
  std::memcpy(buffer, c->data + c->position, count);
  c->position += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t IpimgTiffWriteProc(thandle_t handle, void* buffer, tmsize_t n) {
  IpimgTiffClient* c = Client(handle);
  if (n <= 0) return 0;
  std::uint64_t count = static_cast<std::uint64_t>(n);
  // Compares with the room left instead of adding, so no sum can overflow. With capacity 100 and
  // position 90, a write of 20 copies 10 bytes, sets overflow and returns 10, a short count that
  // tells libtiff the write failed. The flag stays set until the record is opened again.
  if (count > c->capacity - c->position) {
    c->overflow = true;
    count = c->capacity - c->position;
  }
  std::memcpy(c->data + c->position, buffer, count);
  c->position += count;
  // A write after a seek back changes earlier bytes and must not shrink the size.
  c->size = std::max(c->size, c->position);
  return static_cast<tmsize_t>(count);
}

// These two fill the direction a mode does not use: no bytes are moved, and the count of 0 says
// so.
tmsize_t ReadNothing(thandle_t, void*, tmsize_t) { return 0; }
tmsize_t WriteNothing(thandle_t, void*, tmsize_t) { return 0; }

toff_t IpimgTiffSeekProc(thandle_t handle, toff_t offset, int whence) {
  IpimgTiffClient* c = Client(handle);
  // Relative offsets arrive as two's complement; every result is held within [0, capacity].
  const auto move = [&](std::uint64_t base) -> std::uint64_t {
    const auto delta = static_cast<std::int64_t>(offset);
    if (delta < 0) {
      // Negated as unsigned, so even the lowest 64-bit value has a defined magnitude. From base
      // 90, a step of -95 gives 0.
      const std::uint64_t back = 0 - static_cast<std::uint64_t>(delta);
      return back > base ? 0 : base - back;
    }
    const auto ahead = static_cast<std::uint64_t>(delta);
    return ahead > c->capacity - std::min(base, c->capacity) ? c->capacity : base + ahead;
  };
  std::uint64_t position = c->position;
  // An absolute offset is unsigned and skips move; the clamp below bounds it. An unknown whence
  // leaves the position where it was.
  if (whence == SEEK_SET) position = offset;
  else if (whence == SEEK_CUR) position = move(c->position);
  else if (whence == SEEK_END) position = move(c->size);
  position = std::min(position, c->capacity);
  // Bytes a seek steps over when writing are zero, never what the buffer held before.
  if (position > c->size) std::memset(c->data + c->size, 0, position - c->size);
  c->position = position;
  c->size = std::max(c->size, position);
  return position;
}

// The client record belongs to the caller, so closing frees nothing.
int IpimgTiffCloseProc(thandle_t) { return 0; }
toff_t IpimgTiffSizeProc(thandle_t handle) { return Client(handle)->size; }
int MapNothing(thandle_t, void**, toff_t*) { return 0; }
// A file read from memory is mapped: the block the caller holds is the map. libtiff only reads
// a map opened for reading, and some layouts (uncompressed tiles of any size) it reads only
// from one.
int MapBlock(thandle_t handle, void** base, toff_t* size) {
  IpimgTiffClient* c = Client(handle);
  *base = c->data;
  *size = c->size;
  return 1;
}
void UnmapNothing(thandle_t, void*, toff_t) {}

} // namespace

void IpimgTiffSilenceHandlers() {
  TIFFSetWarningHandler(SilentHandler);
  TIFFSetErrorHandler(SilentHandler);
}

TIFF* IpimgTiffOpenMemory(IpimgTiffClient* client, std::uint8_t* data, std::uint32_t size, const char* mode) {
  IpimgTiffSilenceHandlers();
  const bool reading = (mode[0] == 'r' || mode[0] == 'R') && mode[1] == '\0';
  *client = IpimgTiffClient{data, 0, reading ? size : 0, size, false};
  return TIFFClientOpen("dummy", mode, client, reading ? IpimgTiffReadProc : ReadNothing,
                        reading ? WriteNothing : IpimgTiffWriteProc, IpimgTiffSeekProc, IpimgTiffCloseProc,
                        IpimgTiffSizeProc, reading ? MapBlock : MapNothing, UnmapNothing);
}

TIFF* IpimgTiffOpenMemoryRead(IpimgTiffClient* client, const std::uint8_t* data, std::uint32_t size) {
  // Opened for reading, the block is never written.
  return IpimgTiffOpenMemory(client, const_cast<std::uint8_t*>(data), size, "r");
}

bool IpimgTiffHasOverflowed(const IpimgTiffClient* client) { return client->overflow; }

void IpimgTiffGetTags(TIFF* tif, IpimgTiffTags* tags) {
  *tags = IpimgTiffTags{};
  // TIFFGetField stores through untyped varargs, so each field's width must match its tag: 32 bits
  // for these two, 16 for compression and the sample tags. The record is cleared again on failure
  // because the width may already be stored.
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tags->width) != 1 ||
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &tags->length) != 1) {
    *tags = IpimgTiffTags{};
    return;
  }
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &tags->rowsPerStrip);
  // Each default is in place before the read, so a missing tag keeps it.
  tags->compression = COMPRESSION_NONE;
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &tags->compression);
  tags->photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &tags->photometric);
  tags->samplesPerPixel = 1;
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &tags->samplesPerPixel);
  tags->bitsPerSample = 1;
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &tags->bitsPerSample);
  tags->fillOrder = FILLORDER_MSB2LSB;
  TIFFGetField(tif, TIFFTAG_FILLORDER, &tags->fillOrder);
}

bool IpimgTiffCompressionSupported(std::uint32_t compression) {
  switch (compression) {
  case COMPRESSION_NONE:
  case COMPRESSION_CCITTRLE:
  case COMPRESSION_CCITTFAX3:
  case COMPRESSION_CCITTFAX4:
  case COMPRESSION_JPEG:
    return true;
  default:
    return false;
  }
}

// Judges the two numbers separately: 8 bits with 3 samples passes, 16 with 1 or 8 with 4 does not.
// The all-zero record of a file without dimensions fails here as well.
bool IpimgTiffLayoutSupported(std::uint32_t bitsPerSample, std::uint32_t samplesPerPixel) {
  const bool bits = bitsPerSample == 1 || bitsPerSample == 4 || bitsPerSample == 8;
  return bits && (samplesPerPixel == 1 || samplesPerPixel == 3);
}
