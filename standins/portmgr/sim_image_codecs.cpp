// The simulated scanner's image encodings, written with libjpeg and libtiff themselves (and a
// few lines for BMP): JPEG and TIFF with no compression, Group 4 or JPEG compression, gray or
// black and white, all into memory.
#include "sim_bytes.h"
#include "sim_scanner.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <tiffio.h>

namespace pmsim {
namespace {

// EncodeImage copies the picture, forces it to black and white if asked, and hands it to the
// encoder for the chosen format. EncodeJpeg lets libjpeg fill a buffer of its own, EncodeTiff has
// libtiff write into a MemoryFile through the Tiff procedures, and EncodeBmp builds its headers
// and rows by hand. Pixels below this threshold count as black both in EncodeImage and in PackRow,
// so a picture already forced to 0 and 255 packs to the same bits.
constexpr std::uint8_t kThreshold = 128;

// libjpeg's failures come back here instead of ending the process.
struct JpegError {
  // Must stay the first member: info.err points at it, and JpegFailed casts that pointer back to
  // the whole JpegError.
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

// libjpeg requires that error_exit does not return; the jump makes setjmp in EncodeJpeg return 1.
void JpegFailed(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->back, 1); }
void JpegQuiet(j_common_ptr, int) {}

// Compresses gray rows; only plain data lives between setjmp and the library's calls.
bool EncodeJpeg(const std::uint8_t* pixels, int width, int height, int quality, unsigned char** data, unsigned long* size) {
  jpeg_compress_struct info;
  JpegError error;
  // Set before jpeg_create_compress, which can already report an error. jpeg_std_error fills in
  // every handler, so the two replacements have to come after it.
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegFailed;
  error.manager.emit_message = JpegQuiet;
  if (setjmp(error.back) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  // Given the null pointer and zero size from EncodeImage, libjpeg allocates and grows the buffer
  // itself; data and size are final only after jpeg_finish_compress.
  jpeg_mem_dest(&info, data, size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  // Derives its settings from in_color_space, so that must be set first; the quality comes
  // afterwards because the defaults would overwrite it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // libjpeg advances next_scanline itself, so it serves as both loop counter and row index. The
    // cast is needed only for the library's signature.
    JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<std::size_t>(info.next_scanline) * width);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// A TIFF file growing in memory, for libtiff's client procedures.
struct MemoryFile {
  std::vector<std::uint8_t> bytes;
  // May lie past the end after a seek; the next write then fills the gap with zeros.
  std::uint64_t position = 0;
};

tmsize_t TiffRead(thandle_t, void*, tmsize_t) { return 0; }
tmsize_t TiffWrite(thandle_t handle, void* data, tmsize_t size) {
  auto& f = *static_cast<MemoryFile*>(handle);
  if (size < 0) return -1;
  const std::uint64_t end = f.position + static_cast<std::uint64_t>(size);
  // Grows only when the write ends past the current end, since libtiff goes back to patch offsets:
  // 4 bytes at position 4 of a 100-byte file leave its length at 100.
  if (end > f.bytes.size()) f.bytes.resize(end);
  if (size != 0) std::memcpy(f.bytes.data() + f.position, data, static_cast<std::size_t>(size));
  f.position = end;
  return size;
}
toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto& f = *static_cast<MemoryFile*>(handle);
  std::uint64_t base = whence == SEEK_CUR ? f.position : whence == SEEK_END ? f.bytes.size() : 0;
  // toff_t is unsigned, so a backward step arrives as a huge offset and comes out right by
  // wrapping round.
  f.position = base + offset;
  return f.position;
}
// Nothing to release: the MemoryFile belongs to EncodeTiff, which takes its bytes after closing.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
// Zero tells libtiff that the file cannot be mapped.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

// One row packed to bits, 1 for black (Group 4's usual sense) or for white.
void PackRow(const std::uint8_t* row, int width, bool oneIsBlack, std::uint8_t* out) {
  // The loop only sets bits, so the row is cleared first; unused bits of the last byte stay 0.
  std::memset(out, 0, static_cast<std::size_t>(width + 7) / 8);
  for (int x = 0; x < width; ++x) {
    const bool black = row[x] < kThreshold;
    // The leftmost pixel takes the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
    if (black == oneIsBlack) out[x / 8] = static_cast<std::uint8_t>(out[x / 8] | (0x80 >> (x % 8)));
  }
}

bool EncodeTiff(const GrayImage& image, std::uint16_t compression, int quality, bool bilevel, std::vector<std::uint8_t>& out) {
  MemoryFile file;
  TIFF* tiff = TIFFClientOpen("scan", "w", &file, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap, TiffUnmap);
  if (tiff == nullptr) return false;
  const bool bits = bilevel || compression == COMPRESSION_CCITTFAX4;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits ? 1 : 8);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Has to agree with the rows: PackRow is called below with 1 for black, while gray rows have 0
  // for black.
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, bits ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 200.0);
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 200.0);
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  // libtiff knows this tag only once JPEG compression is chosen, so it must follow
  // TIFFTAG_COMPRESSION.
  if (compression == COMPRESSION_JPEG) TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, quality);
  // JPEG strips need a multiple of 8 rows, except the last; the other compressions use a single
  // strip.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, compression == COMPRESSION_JPEG ? 16 : image.height);
  // Rows are copied because libtiff takes a writable buffer and may alter it.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width));
  bool ok = true;
  for (int y = 0; y < image.height && ok; ++y) {
    const std::uint8_t* source = image.pixels.data() + static_cast<std::size_t>(y) * image.width;
    if (bits) {
      PackRow(source, image.width, true, row.data());
    } else {
      std::memcpy(row.data(), source, row.size());
    }
    ok = TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0) == 1;
  }
  // Closing flushes the remaining data and writes the directory through TiffWrite, so file.bytes
  // is complete only afterwards.
  TIFFClose(tiff);
  if (ok) out = std::move(file.bytes);
  return ok;
}

// Bottom-up rows padded to four bytes: 8 bits with a gray palette, or 1 bit (1 white).
bool EncodeBmp(const GrayImage& image, bool bilevel, std::vector<std::uint8_t>& out) {
  const std::uint32_t colours = bilevel ? 2 : 256;
  // A black and white row of 1300 pixels needs 163 bytes and is padded to 164.
  const std::uint32_t rowBytes = ((bilevel ? (image.width + 7) / 8 : image.width) + 3u) / 4u * 4u;
  // 14 bytes of file header, 40 of information header and four per palette entry: 62 or 1078.
  const std::uint32_t offset = 54 + 4 * colours;
  const std::uint32_t size = offset + rowBytes * static_cast<std::uint32_t>(image.height);
  out.clear();
  out.reserve(size);
  out.push_back('B');
  out.push_back('M');
  PutU32(out, size);
  PutU32(out, 0);
  PutU32(out, offset);
  PutU32(out, 40);
  PutU32(out, static_cast<std::uint32_t>(image.width));
  // A positive height declares bottom-up rows, which the loop from the last row must match.
  PutU32(out, static_cast<std::uint32_t>(image.height));
  PutU16(out, 1);
  PutU16(out, bilevel ? 1 : 8);
  PutU32(out, 0); // no compression
  PutU32(out, rowBytes * static_cast<std::uint32_t>(image.height));
  PutU32(out, 7874); // 200 dots per inch, in dots per metre
  PutU32(out, 7874);
  PutU32(out, colours);
  PutU32(out, 0);
  for (std::uint32_t i = 0; i < colours; ++i) {
    // In black and white, entry 0 is black and entry 1 is white, hence PackRow with false below.
    const auto g = static_cast<std::uint8_t>(bilevel ? i * 255 : i);
    out.insert(out.end(), {g, g, g, 0});
  }
  std::vector<std::uint8_t> row(rowBytes);
  for (int y = image.height - 1; y >= 0; --y) {
    const std::uint8_t* source = image.pixels.data() + static_cast<std::size_t>(y) * image.width;
    std::fill(row.begin(), row.end(), 0);
    if (bilevel) {
      PackRow(source, image.width, false, row.data());
    } else {
      std::memcpy(row.data(), source, static_cast<std::size_t>(image.width));
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return true;
}

} // namespace

// Returns false when a library fails; out is replaced only on success.
bool EncodeImage(const GrayImage& source, Encoding encoding, int jpegQuality, bool bilevel, std::vector<std::uint8_t>& out) {
  GrayImage image = source;
  if (bilevel) {
    // JPEG has no 1-bit form, so for the JPEG encodings black and white means 8-bit pixels of 0 or
    // 255.
    for (std::uint8_t& p : image.pixels) p = p < kThreshold ? 0 : 255;
  }
  switch (encoding) {
  case Encoding::TiffG4: return EncodeTiff(image, COMPRESSION_CCITTFAX4, 0, true, out);
  case Encoding::TiffJpeg: return EncodeTiff(image, COMPRESSION_JPEG, jpegQuality, false, out);
  case Encoding::TiffNone: return EncodeTiff(image, COMPRESSION_NONE, 0, bilevel, out);
  case Encoding::Bmp: return EncodeBmp(image, bilevel, out);
  case Encoding::Jpeg: {
    unsigned char* data = nullptr;
    unsigned long size = 0;
    const bool ok = EncodeJpeg(image.pixels.data(), image.width, image.height, jpegQuality, &data, &size);
    if (ok) out.assign(data, data + size);
    // libjpeg's memory destination allocates with malloc, so the buffer is released with free once
    // copied.
    std::free(data);
    return ok;
  }
  }
  return false;
}

} // namespace pmsim
