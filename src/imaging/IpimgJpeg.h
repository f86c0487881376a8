// The glue between the image library and libjpeg: the error manager that returns a failure
// to the starting routine, the memory destination and source, and the row sink that puts
// decoded gray rows into the target pixels.
//
// libjpeg reports a fatal error by calling error_exit, which here jumps back to the guard that
// started the work. Nothing between the guard and libjpeg owns a resource of its own: all
// memory comes from libjpeg's pools, which jpeg_destroy releases.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>
#include <jerror.h>

static_assert(JPEG_LIB_VERSION == 62, "the library is written against the 6b interface, version 62");

// libjpeg's standard error manager, the jump buffer its error_exit returns to and the code of
// the message that ended the work.
struct IpimgJpegError {
  jpeg_error_mgr mgr; // first: libjpeg's err pointer is this record
  std::jmp_buf jump;
  int msgCode;
};

// jpeg_std_error with error_exit replaced by IpimgJpegErrorExit and output_message by a
// procedure that prints nothing.
jpeg_error_mgr* IpimgJpegStdError(IpimgJpegError* err);
[[noreturn]] void IpimgJpegErrorExit(j_common_ptr cinfo);

// Compression into buffer: when the output would pass its end, writing starts again at the
// front, so compression runs to its end and the overflow is told afterwards by
// IpimgJpegDestOverflowed. Output that fills the buffer exactly fits.
void IpimgJpegMemoryDest(j_compress_ptr cinfo, std::uint8_t* buffer, std::uint32_t capacity);
bool IpimgJpegDestOverflowed(j_compress_ptr cinfo);
// The bytes written, when the output fitted.
std::uint32_t IpimgJpegDestWritten(j_compress_ptr cinfo);

// Decompression from a block held in memory. The block is supplied once; past its end the
// source supplies an end-of-image marker with libjpeg's "premature end" warning, so a
// truncated image ends there.
void IpimgJpegMemorySrc(j_decompress_ptr cinfo, const std::uint8_t* data, std::uint32_t size);

// Where decoded rows go: a one-row sample buffer from libjpeg's image pool and the position
// of the next row in the target pixels.
struct IpimgJpegRowSink {
  JSAMPARRAY buffer;
  JDIMENSION bufferHeight;
  std::uint8_t* outputStart;
  std::uint8_t* position;
  std::uint32_t dataSize; // of the target
  std::uint32_t rowBytes; // of one output row
  std::int32_t stride;    // of the target
};

// Works out the output dimensions and allocates the sink for the target pixels.
IpimgJpegRowSink* IpimgJpegCreateRowSink(j_decompress_ptr cinfo, std::uint8_t* pixels, std::uint32_t dataSize,
                                         std::int32_t stride);
// Copies the row in the sink's buffer to the output position and moves on one target row.
void IpimgJpegPutGrayRow(j_decompress_ptr cinfo, IpimgJpegRowSink* sink);
