// What the image-library tests share: images that own their pixels, encoding and decoding
// through the library, and encoded data made with libjpeg and libtiff directly, so that the
// readers are not only tried on the library's own output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/Ipimg.h"

namespace imgtest {

using Bytes = std::vector<std::uint8_t>;

// An 8-bit image with its own pixels; desc describes them.
struct Image {
  Bytes pixels;
  IPIMG desc{};

  Image() = default;
  Image(int width, int height, int stride = 0, std::uint8_t fill = 255);
  Image(const Image& other);
  Image& operator=(const Image& other);

  int Width() const { return desc.width; }
  int Height() const { return desc.height; }
  std::uint8_t& At(int x, int y) { return pixels[static_cast<std::size_t>(y) * desc.stride + x]; }
  std::uint8_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * desc.stride + x]; }
  // The visible pixels row after row, without the stride's padding.
  Bytes Packed() const;
};

// Rows of characters as pixels: "abc", "def" is a 3 x 2 image of those byte values.
Image FromRows(const std::vector<std::string>& rows);
// Rows of the image as text, one string a row.
std::vector<std::string> ToRows(const Image& image);
// A deterministic image with every gray level, dark strokes and flat areas.
Image Pattern(int width, int height, int stride = 0, unsigned seed = 1);

IPIMGPARAM Param(std::uint32_t format, std::uint32_t colour, int quality = 75, IPIMGBLOB* comment = nullptr);
IPIMGBLOB BlobOf(Bytes& data);

// IpimgGetEncodedSize, then IpimgEncode into a buffer of that size; *result gets the code.
Bytes Encode(const IPIMG& image, const IPIMGPARAM& param, IpimgResult* result, const IPIMGRECT* rect = nullptr);

// IpimgGetInfo, then IpimgDecode into a new image of the reported size.
struct Decoded {
  IpimgResult info = IPIMG_ERR_DATA;
  IpimgResult result = IPIMG_ERR_DATA;
  std::uint32_t colour = 0;
  Image image;
};
Decoded Decode(const Bytes& data);

// The rows of an image as samples of `bits` bits (1, 4 or 8: the top bits of each pixel),
// packed from the most significant bit, each row on whole bytes.
std::vector<Bytes> PackedRows(const Image& image, int bits);

// ---- Encoded data made by hand or with the codecs directly ----------------------------------

// A BMP file made by hand: the headers, the palette and the stored rows as given (each row
// padded to 4 bytes), the pixel data right after the palette unless offsetDelta moves it.
struct BmpFile {
  std::int32_t width = 3;
  std::int32_t height = 2;
  std::uint16_t bits = 8;
  std::uint32_t compression = 0;
  std::uint32_t coloursUsed = 0;
  std::uint32_t infoSize = 40;
  Bytes palette;           // four bytes an entry
  std::vector<Bytes> rows; // stored rows, in file order
  std::int64_t offsetDelta = 0;
};
Bytes MakeBmp(const BmpFile& file);
// Palette entries whose green byte, the gray the reader takes, is the entry's index.
Bytes GrayPalette(int entries);


struct BareJpegOptions {
  int components = 1;  // 1 gray, 3 RGB (from gray), 4 CMYK
  int quality = 75;
  bool progressive = false;
  bool arithmetic = false;
  int restartRows = 0;
};
Bytes BareJpeg(const Image& gray, const BareJpegOptions& options = {});
// libjpeg's own decode of a JPEG: the samples in the given output colour space (a
// J_COLOR_SPACE), row after row; or to gray as an image.
Bytes BareJpegDecode(const Bytes& jpeg, int colourSpace, int* width = nullptr, int* height = nullptr);
Image BareJpegDecodeGray(const Bytes& jpeg);

// A TIFF written with libtiff directly: the tags are set in the order given, each with a single
// value (16-bit tags as int, others as uint32); then each element of `chunks` is written as a
// row, or as a tile when the tags make the image tiled.
struct TiffTag {
  std::uint32_t tag;
  std::uint32_t value;
};
Bytes BareTiff(const std::vector<TiffTag>& tags, const std::vector<Bytes>& chunks, bool bigEndian = false);

// Writes one seed file of a fuzz corpus, making its folder; a file that cannot be written, or
// empty data, ends the program.
void WriteSeed(const std::filesystem::path& folder, const std::string& name, const Bytes& data);

} // namespace imgtest
