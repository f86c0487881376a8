// Writes the seed corpus of the scanner-block fuzz target: scanner blocks of small scans in
// each image type the printer sends, with the intake's settings in the header's first byte,
// and blocks damaged the ways a transfer damages them.
//
//   krv_gen_scanblock_seeds <folder>      (writes <folder>/scanblock/...)
//
// The seeds under fuzz/corpus/scanblock/ were made with it.
#include "xscan_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using krv::test::Bytes;
using krv::test::Image;
namespace fs = std::filesystem;

Bytes Encoded(const Image& image, std::uint32_t format, std::uint32_t colour, int quality = 25) {
  IpimgResult result = IPIMG_ERR_DATA;
  Bytes data = imgtest::Encode(image.desc, imgtest::Param(format, colour, quality), &result);
  if (result != IPIMG_OK) {
    std::fprintf(stderr, "encoding %u failed: %d\n", format, result);
    std::exit(1);
  }
  return data;
}

Bytes WithSettings(Bytes block, std::uint8_t settings) {
  block[0] = settings;
  return block;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const fs::path folder = fs::path(argv[1]) / "scanblock";
  using namespace krv::test;
  const Image check = Check(340, 160, 60, 140);
  const Image bordered = Bordered(120, 80, 6);
  constexpr std::uint8_t kAutoRotate = 3;
  constexpr std::uint8_t kUnit1 = 4;
  imgtest::WriteSeed(folder, "jpeg-check", WithSettings(ScanBlock(kFormatJpeg25, Encoded(check, IPIMG_FORMAT_JPEG, IPIMG_COLOUR_GRAY)), kAutoRotate));
  imgtest::WriteSeed(folder, "bmp-bordered-unit1",
        WithSettings(ScanBlock(kFormatBmp, Encoded(bordered, IPIMG_FORMAT_BMP, IPIMG_COLOUR_GRAY)), kAutoRotate | kUnit1));
  imgtest::WriteSeed(folder, "tiff-g4", WithSettings(ScanBlock(kFormatG4, Encoded(check, IPIMG_FORMAT_TIFF_G4, IPIMG_COLOUR_BILEVEL)), kAutoRotate));
  imgtest::WriteSeed(folder, "tiff-none-cut",
        WithSettings(ScanBlock(kFormatTiff, Encoded(bordered, IPIMG_FORMAT_TIFF_NONE, IPIMG_COLOUR_GRAY)), 2 | (3 << 3)));
  imgtest::WriteSeed(folder, "bmp-plain", ScanBlock(kFormatBmp, Encoded(imgtest::Pattern(30, 20), IPIMG_FORMAT_BMP, IPIMG_COLOUR_GRAY)));
  imgtest::WriteSeed(folder, "type-2", ScanBlock(kFormatNone, Encoded(bordered, IPIMG_FORMAT_BMP, IPIMG_COLOUR_GRAY)));
  Bytes cut = ScanBlock(kFormatJpeg25, Encoded(check, IPIMG_FORMAT_JPEG, IPIMG_COLOUR_GRAY));
  cut.resize(cut.size() / 2);
  imgtest::WriteSeed(folder, "jpeg-cut-short", WithSettings(cut, kAutoRotate));
  imgtest::WriteSeed(folder, "no-image", ScanBlock(kFormatJpeg25, {}));
  return 0;
}
