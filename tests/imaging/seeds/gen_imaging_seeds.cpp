// Writes the seed corpora of the image-library fuzz targets: small images of every kind each
// reader takes, made by the library's own writers, by libjpeg and libtiff directly and, for
// BMP, byte by byte.
//
//   krv_gen_imaging_seeds <folder>      (writes <folder>/{pnm,bmp,jpeg,tiff,format}/...)
//
// The seeds under fuzz/corpus/ were made with it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <tiffio.h>

#include "imaging_support.h"

namespace {

using imgtest::Bytes;
using imgtest::Image;
namespace fs = std::filesystem;

// Wraps the shared encoder for seeds that have to exist: a failed encoding ends the program with
// status 1, so no empty or partial seed is written in its place. A null comment means that no
// comment blob is passed at all.
Bytes Encode(const Image& image, std::uint32_t format, std::uint32_t colour, int quality = 30, const char* comment = nullptr) {
  Bytes text = comment != nullptr ? Bytes(comment, comment + std::char_traits<char>::length(comment)) : Bytes{};
  // The blob refers to the bytes of text and does not own them, so text has to stay alive and
  // unchanged until the encoder returns.
  IPIMGBLOB note = imgtest::BlobOf(text);
  IpimgResult r;
  const Bytes data = imgtest::Encode(image.desc, imgtest::Param(format, colour, quality, comment ? &note : nullptr), &r);
  if (r != IPIMG_OK) {
    std::fprintf(stderr, "encoding %u/%u failed: %d\n", format, colour, r);
    std::exit(1);
  }
  return data;
}

// A gray TIFF written by libtiff directly from samples of `bits` bits.
Bytes LibtiffGray(const Image& image, int bits, std::uint32_t compression, std::uint32_t photometric,
                  std::uint32_t rowsPerStrip, std::uint32_t fillOrder, bool bigEndian = false) {
  // The tag values go to libtiff as given, while the rows are packed here to the same bit depth.
  // Both have to agree, since the row length follows from width times bits.
  return imgtest::BareTiff({{TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.Width())},
                            {TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.Height())},
                            {TIFFTAG_BITSPERSAMPLE, static_cast<std::uint32_t>(bits)}, {TIFFTAG_SAMPLESPERPIXEL, 1},
                            {TIFFTAG_COMPRESSION, compression}, {TIFFTAG_PHOTOMETRIC, photometric},
                            {TIFFTAG_ROWSPERSTRIP, rowsPerStrip}, {TIFFTAG_FILLORDER, fillOrder}},
                           imgtest::PackedRows(image, bits), bigEndian);
}

// A BMP of the image at 1, 4 or 8 bits through a gray palette, stored bottom-up unless
// topDown; infoSize other than 40 puts the palette after a larger info header.
Bytes HandBmp(const Image& image, int bits, bool topDown, std::uint32_t infoSize = 40) {
  imgtest::BmpFile file;
  file.width = image.Width();
  // A negative height is how BMP marks rows stored from the top down. The row order chosen below
  // has to match this sign, or the picture comes out upside down.
  file.height = topDown ? -image.Height() : image.Height();
  file.bits = static_cast<std::uint16_t>(bits);
  file.infoSize = infoSize;
  const int entries = 1 << bits;
  for (int i = 0; i < entries; ++i) {
    // Spreads the palette evenly from 0 to 255: two entries give 0 and 255, sixteen give steps of
    // 17 (entry 5 is 85), and 256 give the index itself.
    const auto v = static_cast<std::uint8_t>(i * 255 / (entries - 1));
    // A palette entry takes four bytes, blue, green, red and a reserved zero. With equal channels
    // their order makes no difference.
    file.palette.insert(file.palette.end(), {v, v, v, 0});
  }
  file.rows = imgtest::PackedRows(image, bits);
  // The packed rows come top first, so they are reversed as whole rows; the bytes within a row
  // keep their order.
  if (!topDown) file.rows.assign(file.rows.rbegin(), file.rows.rend());
  return imgtest::MakeBmp(file);
}

// A BMP of the image at 24 bits (the gray in every channel) or 16 bits (5-5-5).
Bytes HandBmpDirect(const Image& image, int bits) {
  imgtest::BmpFile file;
  file.width = image.Width();
  file.height = image.Height();
  file.bits = static_cast<std::uint16_t>(bits);
  // Walks from the bottom row up, because the height above is positive and BMP then expects the
  // last row first.
  for (int y = image.Height() - 1; y >= 0; --y) {
    Bytes row;
    for (int x = 0; x < image.Width(); ++x) {
      const std::uint8_t v = image.At(x, y);
      const unsigned five = v >> 3;
      // The top five bits of the gray go into all three fields and bit 15 stays clear. A gray of
      // 200 gives 25 in each field, so the pixel is 0x6739, stored low byte first as 0x39, 0x67.
      const unsigned pixel = five << 10 | five << 5 | five;
      if (bits == 16) row.insert(row.end(), {static_cast<std::uint8_t>(pixel), static_cast<std::uint8_t>(pixel >> 8)});
      else row.insert(row.end(), {v, v, v});
    }
    file.rows.push_back(row);
  }
  return imgtest::MakeBmp(file);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  // A width of 21 is no multiple of 8 or 4, so one-bit rows end inside a byte and 8-bit rows end
  // off a four-byte boundary.
  const Image small = imgtest::Pattern(21, 13);
  const Image wide = imgtest::Pattern(40, 9, 0, 2);

  const fs::path pnm = root / "pnm";
  imgtest::WriteSeed(pnm, "p4", Encode(small, IPIMG_FORMAT_PNM, IPIMG_COLOUR_BILEVEL));
  imgtest::WriteSeed(pnm, "p5", Encode(small, IPIMG_FORMAT_PNM, IPIMG_COLOUR_GRAY));
  imgtest::WriteSeed(pnm, "p6", Encode(wide, IPIMG_FORMAT_PNM, IPIMG_COLOUR_COLOUR));
  const char commented[] = "P5\n# scanned\n4 2 # size\n7\n\x01\x02\x03\x04\x05\x06\x07\x00";
  // The last sample is itself a zero byte, so the length comes from sizeof, not from a string
  // length. Subtracting one drops just the terminator of the literal and leaves the eight samples
  // of a 4 x 2 image.
  imgtest::WriteSeed(pnm, "p5-comments", Bytes(commented, commented + sizeof commented - 1));

  const fs::path bmp = root / "bmp";
  imgtest::WriteSeed(bmp, "gray8", Encode(small, IPIMG_FORMAT_BMP, IPIMG_COLOUR_GRAY));
  imgtest::WriteSeed(bmp, "colour32", Encode(small, IPIMG_FORMAT_BMP, IPIMG_COLOUR_COLOUR));
  imgtest::WriteSeed(bmp, "bilevel1", Encode(wide, IPIMG_FORMAT_BMP, IPIMG_COLOUR_BILEVEL));
  for (int bits : {1, 4, 8}) imgtest::WriteSeed(bmp, "hand" + std::to_string(bits), HandBmp(small, bits, false));
  for (int bits : {16, 24}) imgtest::WriteSeed(bmp, "hand" + std::to_string(bits), HandBmpDirect(small, bits));
  imgtest::WriteSeed(bmp, "hand4-topdown", HandBmp(wide, 4, true));
  // 108 is the size of the version 4 info header, so the palette starts 68 bytes later than with
  // the usual 40.
  imgtest::WriteSeed(bmp, "hand8-v4header", HandBmp(small, 8, false, 108));

  const fs::path jpeg = root / "jpeg";
  imgtest::WriteSeed(jpeg, "gray", Encode(wide, IPIMG_FORMAT_JPEG, IPIMG_COLOUR_GRAY, 25, "front"));
  imgtest::WriteSeed(jpeg, "colour", Encode(small, IPIMG_FORMAT_JPEG, IPIMG_COLOUR_COLOUR, 40));
  // Encode can vary just format, colour, quality and comment, so the progressive, arithmetic-coded
  // and restart-marker streams are built through BareJpeg.
  imgtest::WriteSeed(jpeg, "progressive", imgtest::BareJpeg(small, {3, 50, true, false, 0}));
  imgtest::WriteSeed(jpeg, "arithmetic", imgtest::BareJpeg(small, {1, 50, false, true, 0}));
  imgtest::WriteSeed(jpeg, "restarts", imgtest::BareJpeg(wide, {1, 50, false, false, 1}));

  const fs::path tiff = root / "tiff";
  // The quality has to be spelled out to reach the comment argument behind it; Group 4 is lossless
  // and has no use for one.
  imgtest::WriteSeed(tiff, "g4", Encode(wide, IPIMG_FORMAT_TIFF_G4, IPIMG_COLOUR_BILEVEL, 0, "back"));
  imgtest::WriteSeed(tiff, "none-bilevel", Encode(small, IPIMG_FORMAT_TIFF_NONE, IPIMG_COLOUR_BILEVEL));
  imgtest::WriteSeed(tiff, "none-gray", Encode(small, IPIMG_FORMAT_TIFF_NONE, IPIMG_COLOUR_GRAY));
  imgtest::WriteSeed(tiff, "none-rgb", Encode(small, IPIMG_FORMAT_TIFF_NONE, IPIMG_COLOUR_COLOUR));
  imgtest::WriteSeed(tiff, "jpeg-gray", Encode(small, IPIMG_FORMAT_TIFF_JPEG, IPIMG_COLOUR_GRAY, 30));
  imgtest::WriteSeed(tiff, "jpeg-ycbcr", Encode(small, IPIMG_FORMAT_TIFF_JPEG, IPIMG_COLOUR_COLOUR, 30));
  // Nine rows at four a strip make strips of 4, 4 and 1, so the last one is short. The next two
  // seeds also end in a short strip: 5, 5, 3 and 3, 3, 3, 3, 1.
  imgtest::WriteSeed(tiff, "g3-strips-lsb", LibtiffGray(wide, 1, COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, 4, FILLORDER_LSB2MSB));
  imgtest::WriteSeed(tiff, "gray4-white", LibtiffGray(small, 4, COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, 5, FILLORDER_MSB2LSB));
  imgtest::WriteSeed(tiff, "gray8-bigendian", LibtiffGray(small, 8, COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, 3, FILLORDER_MSB2LSB, true));
  // One tile of 1024 bytes holds the left 16 columns of the wide image. Its rows 9 to 63 stay zero
  // and lie below the image length of 9 given in the tags.
  Bytes tile(16 * 64, 0);
  for (int y = 0; y < wide.Height(); ++y) {
    for (int x = 0; x < 16; ++x) tile[y * 16 + x] = wide.At(x, y);
  }
  imgtest::WriteSeed(tiff, "gray8-tiled", imgtest::BareTiff({{TIFFTAG_IMAGEWIDTH, 16}, {TIFFTAG_IMAGELENGTH, 9}, {TIFFTAG_BITSPERSAMPLE, 8},
                                                {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK}, {TIFFTAG_TILEWIDTH, 16},
                                                {TIFFTAG_TILELENGTH, 64}},
                                               {tile}));

  // One file for each of the four container kinds, so this corpus starts with a valid example of
  // every signature the library writes.
  const fs::path format = root / "format";
  imgtest::WriteSeed(format, "pnm", Encode(small, IPIMG_FORMAT_PNM, IPIMG_COLOUR_GRAY));
  imgtest::WriteSeed(format, "bmp", Encode(small, IPIMG_FORMAT_BMP, IPIMG_COLOUR_BILEVEL));
  imgtest::WriteSeed(format, "jpeg", Encode(small, IPIMG_FORMAT_JPEG, IPIMG_COLOUR_GRAY, 30));
  imgtest::WriteSeed(format, "tiff", Encode(small, IPIMG_FORMAT_TIFF_G4, IPIMG_COLOUR_BILEVEL));
  return 0;
}
