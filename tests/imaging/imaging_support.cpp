// Images, encoding and decoding helpers and directly made JPEG and TIFF data for the
// image-library tests.
#include "imaging_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <jpeglib.h>

#include "imaging/IpimgTiff.h"

namespace imgtest {

// A stride of 0 means rows without padding. The fill covers the padding too: width 5, height 2 and
// stride 8 give 16 bytes. The descriptor points into the object's own vector, so the pixels must
// not be reallocated without updating it.
Image::Image(int width, int height, int stride, std::uint8_t fill) {
  if (stride == 0) stride = width;
  pixels.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), fill);
  desc = IPIMG{kIpimgSize, pixels.data(), static_cast<std::uint32_t>(pixels.size()), width, height, stride};
}

// A plain member copy would leave the descriptor pointing at the other image's pixels, which
// dangles once that image is gone.
Image::Image(const Image& other) : pixels(other.pixels), desc(other.desc) { desc.pixels = pixels.data(); }

Image& Image::operator=(const Image& other) {
  pixels = other.pixels;
  desc = other.desc;
  desc.pixels = pixels.data();
  return *this;
}

// Leaves out the padding, so images with different strides can be compared by their pixels alone.
Bytes Image::Packed() const {
  Bytes out;
  for (int y = 0; y < Height(); ++y) {
    for (int x = 0; x < Width(); ++x) out.push_back(At(x, y));
  }
  return out;
}

// Takes the width from the first row, so there must be at least one row and none may be shorter
// than the first. Each character's code becomes the pixel value.
Image FromRows(const std::vector<std::string>& rows) {
  Image image(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) image.At(x, y) = static_cast<std::uint8_t>(rows[y][x]);
  }
  return image;
}

std::vector<std::string> ToRows(const Image& image) {
  std::vector<std::string> rows;
  for (int y = 0; y < image.Height(); ++y) {
    std::string row;
    for (int x = 0; x < image.Width(); ++x) row += static_cast<char>(image.At(x, y));
    rows.push_back(row);
  }
  return rows;
}

// Gives the same picture for the same arguments on each run. Three layers are laid over each other
// and the last one that applies wins: a gradient, noise in some of the 5 by 3 blocks, then dark
// lines. The padding keeps 0xEE, which shows up if a routine takes it for pixels.
Image Pattern(int width, int height, int stride, unsigned seed) {
  Image image(width, height, stride, 0xEE);
  unsigned state = seed * 2654435761u + 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The generator advances on each pixel, whether or not its value is used, so the noise at a
      // place does not depend on the other layers.
      state = state * 1103515245u + 12345u;
      // The sum is cut to eight bits: x = 38, y = 0 gives 266, which is stored as 10.
      std::uint8_t v = static_cast<std::uint8_t>(x * 7 + y * 3);
      if ((x / 5 + y / 3) % 4 == 0) v = static_cast<std::uint8_t>(state >> 24); // noise
      if (x % 17 == 3 || y % 11 == 5) v = 12;                                     // dark strokes
      image.At(x, y) = v;
    }
  }
  return image;
}

// Keeps the top bits of each pixel and packs them with the leftmost pixel in the highest bits. The
// depth must divide 8, or a pixel would straddle two bytes. With 4 bits and width 3 a row takes
// (12 + 7) / 8 = 2 bytes: pixel 1 has shift 0 in byte 0, pixel 2 has shift 4 in byte 1.
std::vector<Bytes> PackedRows(const Image& image, int bits) {
  std::vector<Bytes> rows;
  for (int y = 0; y < image.Height(); ++y) {
    Bytes row((static_cast<std::size_t>(image.Width()) * bits + 7) / 8, 0);
    for (int x = 0; x < image.Width(); ++x) {
      const unsigned v = image.At(x, y) >> (8 - bits);
      const unsigned shift = 8 - bits - (x * bits) % 8;
      row[x * bits / 8] = static_cast<std::uint8_t>(row[x * bits / 8] | (v << shift));
    }
    rows.push_back(row);
  }
  return rows;
}

namespace {

// Stores the low byte first whatever the host's byte order. The buffer must already reach past the
// last byte written.
void Le(Bytes& b, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

// Fields are written as given and not checked against each other, so a test can build headers that
// contradict the data.
Bytes MakeBmp(const BmpFile& s) {
  Bytes b(14 + std::max<std::uint32_t>(s.infoSize, 40), 0); // the reader looks at 40 bytes in any case
  b[0] = 'B';
  b[1] = 'M';
  Le(b, 14, s.infoSize, 4);
  Le(b, 18, static_cast<std::uint32_t>(s.width), 4);
  // A negative height keeps its two's complement bits, which is how BMP marks rows stored from the
  // top down.
  Le(b, 22, static_cast<std::uint32_t>(s.height), 4);
  Le(b, 26, 1, 2);
  Le(b, 28, s.bits, 2);
  Le(b, 30, s.compression, 4);
  Le(b, 46, s.coloursUsed, 4);
  b.insert(b.end(), s.palette.begin(), s.palette.end());
  // At this point the buffer ends where the pixels will start, so its size is the true offset: 54
  // with a 40-byte info header and no palette. offsetDelta moves the stored value away from it.
  // The sum is signed and 64 bits wide so that a negative delta works.
  Le(b, 10, static_cast<std::uint32_t>(static_cast<std::int64_t>(b.size()) + s.offsetDelta), 4);
  for (Bytes row : s.rows) {
    // BMP rows are padded to a multiple of four bytes: 5 becomes (5 + 3) / 4 * 4 = 8.
    row.resize((row.size() + 3) / 4 * 4, 0);
    b.insert(b.end(), row.begin(), row.end());
  }
  // The file size can be filled in only now that the rows are in place.
  Le(b, 2, static_cast<std::uint32_t>(b.size()), 4);
  return b;
}

// Entries are stored as blue, green, red and a zero byte. Entry i has blue 255 - i, green i and
// red 0, so mixing up the channels or the entries changes the result.
Bytes GrayPalette(int entries) {
  Bytes p;
  for (int i = 0; i < entries; ++i) p.insert(p.end(), {static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i), 0, 0});
  return p;
}

IPIMGPARAM Param(std::uint32_t format, std::uint32_t colour, int quality, IPIMGBLOB* comment) {
  return IPIMGPARAM{kIpimgParamSize, format, quality, colour, 20000, 20000, comment};
}

// The blob only points at the data, so it is stale as soon as the vector is resized or destroyed.
IPIMGBLOB BlobOf(Bytes& data) { return IPIMGBLOB{data.data(), static_cast<std::uint32_t>(data.size())}; }

Bytes Encode(const IPIMG& image, const IPIMGPARAM& param, IpimgResult* result, const IPIMGRECT* rect) {
  IPIMGBLOB out{nullptr, 0};
  *result = IpimgGetEncodedSize(&image, rect, &out, &param);
  if (*result != IPIMG_OK) return {};
  // The first call's size serves as the capacity. The encoder then sets the size again, and the
  // buffer is trimmed to that at the end. On failure the returned data is empty and *result holds
  // the reason.
  Bytes buffer(out.size);
  out.data = buffer.data();
  *result = IpimgEncode(&image, rect, &out, &param);
  if (*result != IPIMG_OK) return {};
  buffer.resize(out.size);
  return buffer;
}

Decoded Decode(const Bytes& data) {
  Decoded d;
  IPIMGBLOB in{const_cast<std::uint8_t*>(data.data()), static_cast<std::uint32_t>(data.size())};
  IPIMG info{kIpimgSize, nullptr, 0, 0, 0, 0};
  IPIMGPARAM param = Param(0, 0);
  d.info = IpimgGetInfo(&in, &info, &param);
  // When the header cannot be read there are no dimensions to allocate for, so decoding is not
  // attempted and d.result keeps its initial value.
  if (d.info != IPIMG_OK) return d;
  d.colour = param.colour;
  // The 0xA5 fill makes pixels that the decoder never wrote stand out.
  d.image = Image(info.width, info.height, 0, 0xA5);
  d.result = IpimgDecode(&in, &d.image.desc);
  return d;
}

Bytes BareJpeg(const Image& gray, const BareJpegOptions& options) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // libjpeg's standard handler ends the process on a fatal error, so there is no error path below.
  // It must be in place before the compressor is created, since that call can already report
  // errors.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(gray.Width());
  cinfo.image_height = static_cast<JDIMENSION>(gray.Height());
  cinfo.input_components = options.components;
  cinfo.in_color_space = options.components == 1 ? JCS_GRAYSCALE : options.components == 3 ? JCS_RGB : JCS_CMYK;
  // The defaults depend on the input colour space and overwrite the coding options, so the colour
  // space is set before this call and the options after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, options.quality, TRUE);
  if (options.progressive) jpeg_simple_progression(&cinfo);
  cinfo.arith_code = options.arithmetic ? TRUE : FALSE;
  if (options.restartRows > 0) cinfo.restart_in_rows = options.restartRows;
  jpeg_start_compress(&cinfo, TRUE);
  Bytes row(static_cast<std::size_t>(gray.Width() * options.components));
  while (cinfo.next_scanline < cinfo.image_height) {
    for (int x = 0; x < gray.Width(); ++x) {
      // Each component gets the same gray value, so one gray image serves for the one-, three- and
      // four-component forms.
      for (int c = 0; c < options.components; ++c) row[x * options.components + c] = gray.At(x, static_cast<int>(cinfo.next_scanline));
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  // The buffer and size are final only after jpeg_finish_compress. libjpeg allocated the memory
  // with malloc, hence the copy and the free below.
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

Bytes BareJpegDecode(const Bytes& jpeg, int colourSpace, int* width, int* height) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Reading the header picks a default output colour space, so the caller's choice has to come
  // after it and before decompression starts.
  cinfo.out_color_space = static_cast<J_COLOR_SPACE>(colourSpace);
  jpeg_start_decompress(&cinfo);
  // The output dimensions and component count are settled by jpeg_start_decompress and must not be
  // used earlier.
  const std::size_t rowBytes = static_cast<std::size_t>(cinfo.output_width) * cinfo.output_components;
  Bytes samples(rowBytes * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {&samples[rowBytes * cinfo.output_scanline]};
    jpeg_read_scanlines(&cinfo, rows, 1);
  }
  if (width != nullptr) *width = static_cast<int>(cinfo.output_width);
  if (height != nullptr) *height = static_cast<int>(cinfo.output_height);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return samples;
}

Image BareJpegDecodeGray(const Bytes& jpeg) {
  int width = 0, height = 0;
  const Bytes samples = BareJpegDecode(jpeg, JCS_GRAYSCALE, &width, &height);
  Image image(width, height);
  image.pixels = samples;
  return image;
}

Bytes BareTiff(const std::vector<TiffTag>& tags, const std::vector<Bytes>& chunks, bool bigEndian) {
  // A generous upper limit, as the memory file does not grow: two chunks of 100 bytes give 4096 +
  // 2 * 264 = 4624.
  std::size_t raw = 4096;
  for (const Bytes& chunk : chunks) raw += chunk.size() * 2 + 64;
  Bytes buffer(raw);
  IpimgTiffClient client;
  TIFF* tif = IpimgTiffOpenMemory(&client, buffer.data(), static_cast<std::uint32_t>(buffer.size()), bigEndian ? "wb" : "w");
  EXPECT_NE(tif, nullptr);
  if (tif == nullptr) return {};
  // Tags are set in the caller's order. This matters for tags that a codec adds, which libtiff
  // knows only once the compression has been set.
  for (const TiffTag& t : tags) {
    switch (t.tag) {
    case TIFFTAG_IMAGEWIDTH:
    case TIFFTAG_IMAGELENGTH:
    case TIFFTAG_ROWSPERSTRIP:
    case TIFFTAG_TILEWIDTH:
    case TIFFTAG_TILELENGTH:
    case TIFFTAG_SUBFILETYPE:
      // TIFFSetField is variadic, so the argument must have the type libtiff reads for the tag: 32
      // bits for these, a promoted int for the others.
      EXPECT_EQ(TIFFSetField(tif, t.tag, t.value), 1) << t.tag;
      break;
    default:
      EXPECT_EQ(TIFFSetField(tif, t.tag, static_cast<int>(t.value)), 1) << t.tag;
      break;
    }
  }
  if (TIFFIsTiled(tif)) {
    const tmsize_t tileSize = TIFFTileSize(tif);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      Bytes tile = chunks[i];
      // A short chunk is filled up with zeros to a whole tile. The copy is needed because libtiff
      // may change the data it is given while writing.
      tile.resize(static_cast<std::size_t>(tileSize));
      EXPECT_NE(TIFFWriteEncodedTile(tif, static_cast<std::uint32_t>(i), tile.data(), tileSize), -1);
    }
  } else {
    // Without tiles each chunk is one row and is not filled up, so it must hold a full scanline.
    for (std::size_t r = 0; r < chunks.size(); ++r) {
      Bytes row = chunks[r];
      EXPECT_NE(TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(r), 0), -1);
    }
  }
  // Closing writes the directory, so the overflow flag and the size are final only after it.
  TIFFClose(tif);
  EXPECT_FALSE(client.overflow);
  buffer.resize(client.size);
  return buffer;
}

void WriteSeed(const std::filesystem::path& folder, const std::string& name, const Bytes& data) {
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Empty data counts as a failure as well, because Encode returns that when it fails; the program
  // then stops with exit code 1 rather than leave an unusable seed.
  if (!out || data.empty()) {
    std::fprintf(stderr, "cannot write %s\n", (folder / name).string().c_str());
    std::exit(1);
  }
}

} // namespace imgtest
