// The row converters: the examples they are defined by, and the packers and expanders on
// every row width up to two bytes against a bit-by-bit reference.
#include <gtest/gtest.h>

#include "imaging/IpimgRows.h"
#include "imaging_support.h"

namespace {

using imgtest::Bytes;

// Both packers split at 128. The first eight pixels give bright bits 01010000, 0x50, and the last
// two give 10 followed by six zero padding bits, 0x80. The dark packer yields the complement of
// whole bytes, padding included, hence 0xAF and 0x7F.
TEST(IpimgRows, Examples) {
  const Bytes pixels = {0, 128, 127, 255, 0, 0, 0, 0, 200, 100};
  Bytes packed(2, 0xEE);
  IpimgPackBitsBright(packed.data(), pixels.data(), pixels.size());
  EXPECT_EQ(packed, (Bytes{0x50, 0x80}));
  IpimgPackBitsDark(packed.data(), pixels.data(), pixels.size());
  EXPECT_EQ(packed, (Bytes{0xAF, 0x7F}));

  const Bytes bits = {0xA0};
  Bytes gray(4, 0xEE);
  // A set PNM bit means black, so 0xA0, bits 101, becomes 0, 255, 0. The fourth byte lies past the
  // width and has to keep its 0xEE.
  IpimgExpandPnmBits(gray.data(), bits.data(), 3, 1, 3);
  EXPECT_EQ(gray, (Bytes{0, 255, 0, 0xEE}));

  const Bytes quad = {10, 20, 30, 40, 50, 60, 70, 80};
  Bytes green(2);
  // Gray is the second byte of each group: offsets 1 and 5 for four-byte pixels, offsets 1 and 4
  // for three-byte ones. The other channels have no part in it.
  IpimgQuadToGray(green.data(), quad.data(), 2);
  EXPECT_EQ(green, (Bytes{20, 60}));
  IpimgRgbToGray(green.data(), quad.data(), 2);
  EXPECT_EQ(green, (Bytes{20, 50}));
}

TEST(IpimgRows, GrayToColourLayouts) {
  const Bytes gray = {0, 7, 255};
  Bytes out(12, 0xEE);
  IpimgGrayToRgb(out.data(), gray.data(), 3);
  EXPECT_EQ(out, (Bytes{0, 0, 0, 7, 7, 7, 255, 255, 255, 0xEE, 0xEE, 0xEE}));
  IpimgGrayToYCbCr(out.data(), gray.data(), 3);
  EXPECT_EQ(out, (Bytes{0, 128, 128, 7, 128, 128, 255, 128, 128, 0xEE, 0xEE, 0xEE}));
  IpimgGrayToBgrx(out.data(), gray.data(), 3);
  EXPECT_EQ(out, (Bytes{0, 0, 0, 0, 7, 7, 7, 0, 255, 255, 255, 0}));
}

TEST(IpimgRows, PackersAndExpandersOnEveryWidth) {
  const Bytes row = imgtest::Pattern(40, 1).Packed();
  // The source starts at row + w, so its alignment changes along with the width. The furthest read
  // is index 33 of 40.
  for (std::size_t w = 1; w <= 17; ++w) {
    const std::size_t bytes = (w + 7) / 8;
    Bytes bright(bytes + 1, 0xEE), dark(bytes + 1, 0xEE);
    IpimgPackBitsBright(bright.data(), row.data() + w, w);
    IpimgPackBitsDark(dark.data(), row.data() + w, w);
    for (std::size_t i = 0; i < bytes * 8; ++i) {
      const unsigned b = (bright[i / 8] >> (7 - i % 8)) & 1;
      const unsigned d = (dark[i / 8] >> (7 - i % 8)) & 1;
      if (i < w) {
        EXPECT_EQ(b, row[w + i] >= 128 ? 1u : 0u) << w << " pixel " << i;
      } else {
        EXPECT_EQ(b, 0u) << "padding of width " << w;
      }
      // This runs for padding bits too: they are 0 in the bright row and therefore 1 in the dark
      // one.
      EXPECT_EQ(d, 1u - b);
    }
    EXPECT_EQ(bright[bytes], 0xEE) << "written past the row, width " << w;
    EXPECT_EQ(dark[bytes], 0xEE);

    Bytes expanded(w + 1, 0xEE);
    IpimgExpandBits(expanded.data(), bright.data(), w, 3, 250);
    for (std::size_t i = 0; i < w; ++i) EXPECT_EQ(expanded[i], row[w + i] >= 128 ? 250 : 3) << w << " pixel " << i;
    EXPECT_EQ(expanded[w], 0xEE);
  }
}

TEST(IpimgRows, ExpandPnmBitsHonoursTheTargetStride) {
  const Bytes raster = {0x80, 0x80, 0x01, 0xFF}; // two rows of width 9, two bytes each
  Bytes gray(2 * 12, 0xEE);
  IpimgExpandPnmBits(gray.data(), raster.data(), 9, 2, 12);
  // Each raster row starts on a fresh byte. Row one is 1, seven zeros, 1; row two is seven zeros,
  // then 1 and 1, and the low seven bits of 0xFF are ignored padding.
  EXPECT_EQ(Bytes(gray.begin(), gray.begin() + 12), (Bytes{0, 255, 255, 255, 255, 255, 255, 255, 0, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(Bytes(gray.begin() + 12, gray.begin() + 21), (Bytes{255, 255, 255, 255, 255, 255, 255, 0, 0}));
}

} // namespace
