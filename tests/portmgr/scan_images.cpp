// Decoding of the simulated scanner's images for the tests: libjpeg from memory, libtiff's RGBA
// reading through client procedures over memory, and BMP of 1 or 8 bits by hand.
#include "scan_images.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <tiffio.h>

namespace krv::test {
namespace {

// Turns JPEG, TIFF or BMP bytes held in memory into 8-bit gray rows, top row first.
// DecodeScanImage clears the result, looks at the first bytes and hands over to one decoder, which
// fills in the kind, size, bits and samples. The JPEG path leaves libjpeg's errors by a long jump,
// the TIFF path gives libtiff callbacks that share one MemoryFile, and the BMP path reads header,
// palette and rows itself. The fields mean something only after a true result.
struct JpegError {
  // Must stay the first member: JpegFailed casts libjpeg's pointer to it back to the whole
  // JpegError.
  jpeg_error_mgr manager;
  std::jmp_buf back;
};
// libjpeg does not expect error_exit to return, and its default ends the process; the jump makes
// setjmp in DecodeJpeg return 1 instead.
void JpegFailed(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->back, 1); }
void JpegQuiet(j_common_ptr, int) {}

bool DecodeJpeg(const std::uint8_t* data, std::size_t size, DecodedImage& out) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegFailed;
  error.manager.emit_message = JpegQuiet;
  if (setjmp(error.back) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  // Has to stand between the header, which sets the defaults, and the start, which fixes them. One
  // gray byte per pixel makes a row exactly width bytes.
  info.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&info);
  out.kind = "jpeg";
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  out.bitsPerSample = 8;
  out.gray.resize(static_cast<std::size_t>(out.width) * out.height);
  // jpeg_read_scanlines advances output_scanline itself, so the row pointer is worked out afresh
  // on each turn.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.gray.data() + static_cast<std::size_t>(info.output_scanline) * out.width;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

struct MemoryFile {
  const std::uint8_t* data;
  std::uint64_t size;
  std::uint64_t position;
};
// Gives fewer bytes near the end and 0 from the end on: with size 100 and position 90, a request
// for 20 returns 10.
tmsize_t TiffRead(thandle_t h, void* buffer, tmsize_t n) {
  auto& f = *static_cast<MemoryFile*>(h);
  if (n < 0 || f.position >= f.size) return 0;
  const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), f.size - f.position);
  std::memcpy(buffer, f.data + f.position, static_cast<std::size_t>(count));
  f.position += count;
  return static_cast<tmsize_t>(count);
}
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return -1; }
// The offset is unsigned, so a step back arrives as a huge number and the 64-bit sum wraps to the
// right place. A position past the end is accepted; TiffRead then returns 0.
toff_t TiffSeek(thandle_t h, toff_t offset, int whence) {
  auto& f = *static_cast<MemoryFile*>(h);
  const std::uint64_t base = whence == SEEK_CUR ? f.position : whence == SEEK_END ? f.size : 0;
  f.position = base + offset;
  return f.position;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
// 0 tells libtiff that there is no mapping, so it reads through TiffRead and TiffSeek.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

bool DecodeTiff(const std::uint8_t* data, std::size_t size, DecodedImage& out) {
  MemoryFile file{data, size, 0};
  TIFF* tiff = TIFFClientOpen("scan", "r", &file, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap, TiffUnmap);
  if (tiff == nullptr) return false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits = 0;
  std::uint16_t compression = 0;
  // A missing size tag leaves the 0 from above, which the check before the reading refuses.
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
  const bool ok = width != 0 && height != 0 &&
                  TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0) == 1;
  TIFFClose(tiff);
  if (!ok) return false;
  out.kind = "tiff";
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.bitsPerSample = bits;
  out.compression = compression;
  out.gray.resize(raster.size());
  // In a gray or black-and-white image red, green and blue are equal, so one of them is the gray.
  for (std::size_t i = 0; i < raster.size(); ++i) out.gray[i] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
  return true;
}

// The last byte is widened first, since shifting 0x80 or more by 24 would not fit an int.
std::uint32_t U32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24); }
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

bool DecodeBmp(const std::uint8_t* data, std::size_t size, DecodedImage& out) {
  if (size < 54) return false;
  const std::uint32_t offset = U32(data + 10);
  const auto width = static_cast<std::int32_t>(U32(data + 18));
  const auto height = static_cast<std::int32_t>(U32(data + 22));
  const std::uint16_t bits = U16(data + 28);
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192 || (bits != 1 && bits != 8)) return false;
  // Rows are padded to 4 bytes: 1700 pixels of 1 bit need 213 bytes and take 216.
  const std::size_t rowBytes = ((bits == 1 ? (width + 7) / 8 : width) + 3u) / 4u * 4u;
  const std::size_t colours = bits == 1 ? 2 : 256;
  // The palette must fit between header and pixels, so the pixels start at 62 or later for 1 bit
  // and at 1078 or later for 8.
  if (offset < 54 + 4 * colours || offset + rowBytes * height > size) return false;
  out.kind = "bmp";
  out.width = width;
  out.height = height;
  out.bitsPerSample = bits;
  out.gray.resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // The file holds the bottom row first, so y = 0 reads the last one.
    const std::uint8_t* row = data + offset + rowBytes * (height - 1 - y);
    for (int x = 0; x < width; ++x) {
      // The leftmost pixel is the highest bit: x = 10 is bit 5 of row[1].
      const std::size_t index = bits == 1 ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x];
      out.gray[static_cast<std::size_t>(y) * width + x] = data[54 + 4 * index + 1]; // the palette's green
    }
  }
  return true;
}

} // namespace

bool DecodeScanImage(const std::uint8_t* data, std::size_t size, DecodedImage& out) {
  out = DecodedImage{};
  if (data == nullptr || size < 4) return false;
  if (data[0] == 0xFF && data[1] == 0xD8) return DecodeJpeg(data, size, out);
  if ((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M')) return DecodeTiff(data, size, out);
  if (data[0] == 'B' && data[1] == 'M') return DecodeBmp(data, size, out);
  return false;
}

} // namespace krv::test
