// The image library's geometry away from the easy case: parts of an image whose rows are padded,
// cut away from its corner and compared pixel by pixel, and rotations refused when only one of
// the target's two sides is wrong, without a byte of the target written.
#include "imaging_support.h"

#include "imaging/IpimgInternal.h"

#include <gtest/gtest.h>

namespace {

using imgtest::Bytes;
using imgtest::Image;

// A 40 x 30 image whose rows are 48 bytes apart, the padding a value no pixel has.
Image Padded() {
  Image image = imgtest::Pattern(40, 30, 48, 7);
  for (int y = 0; y < 30; ++y) {
    for (int x = 40; x < 48; ++x) image.pixels[static_cast<std::size_t>(y) * 48 + x] = 0xA5;
  }
  return image;
}

struct Part {
  IPIMGRECT rect;
  int left, top, width, height; // the part the rectangle gives
};

const Part kParts[] = {
    {{7, 5, 23, 19}, 7, 5, 16, 14},  // inside, away from every edge
    {{31, 22, 60, 50}, 31, 22, 9, 8}, // over the right and bottom edges
    {{-4, 3, 5, 4}, 0, 3, 5, 1},      // over the left edge, one row
    {{39, 29, 40, 30}, 39, 29, 1, 1}, // the last pixel
};

TEST(IpimgParts, ASubImageViewsItsRectangleOfAPaddedImage) {
  const Image src = Padded();
  for (const Part& p : kParts) {
    SCOPED_TRACE(testing::Message() << p.rect.x1 << "," << p.rect.y1 << "," << p.rect.x2 << "," << p.rect.y2);
    IPIMG view{};
    ASSERT_EQ(IpimgSubImage(&src.desc, &view, &p.rect), IPIMG_OK);
    EXPECT_EQ(view.width, p.width);
    EXPECT_EQ(view.height, p.height);
    EXPECT_EQ(view.stride, 48);
    // The descriptor's fields are packed: read by value, never bound to a reference.
    const std::uint8_t* const pixels = view.pixels;
    const std::uint8_t* const first = src.desc.pixels;
    const std::uint32_t dataSize = view.dataSize;
    EXPECT_EQ(pixels, first + p.top * 48 + p.left);
    EXPECT_GE(dataSize, static_cast<std::uint32_t>((p.height - 1) * 48 + p.width)) << "every pixel of the view";
    EXPECT_LE(pixels + dataSize, first + src.desc.dataSize) << "nothing past the image";
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) ASSERT_EQ(pixels[y * 48 + x], src.At(p.left + x, p.top + y)) << x << "," << y;
    }
  }
}

TEST(IpimgParts, EncodedAndCopiedPartsHoldTheirPixels) {
  const Image src = Padded();
  const IPIMGPARAM raw = imgtest::Param(IPIMG_FORMAT_RAW, IPIMG_COLOUR_GRAY);
  for (const Part& p : kParts) {
    SCOPED_TRACE(testing::Message() << p.rect.x1 << "," << p.rect.y1 << "," << p.rect.x2 << "," << p.rect.y2);
    IpimgResult r = IPIMG_ERR_DATA;
    const Bytes rows = imgtest::Encode(src.desc, raw, &r, &p.rect);
    ASSERT_EQ(r, IPIMG_OK);
    const int rowBytes = (p.width + 3) / 4 * 4; // raw rows are padded to four bytes
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(rowBytes * p.height));
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) ASSERT_EQ(rows[y * rowBytes + x], src.At(p.left + x, p.top + y)) << x << "," << y;
    }
    // Copied into the corner of a target with padded rows of its own; the rest stays as it was.
    Image dst(20, 16, 26, 0x3C);
    ASSERT_EQ(IpimgCopyRect(&src.desc, &p.rect, &dst.desc), IPIMG_OK);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 26; ++x) {
        const bool inside = x < p.width && y < p.height;
        ASSERT_EQ(dst.pixels[y * 26 + x], inside ? src.At(p.left + x, p.top + y) : 0x3C) << x << "," << y;
      }
    }
  }
}

TEST(IpimgRotate, ATargetWithOnlyOneSideWrongIsRefusedAndLeftAlone) {
  const Image src = imgtest::Pattern(12, 7);
  struct Case {
    int angle, width, height;
  } const cases[] = {
      {90, 7, 11},  {90, 7, 13},  {90, 6, 12},  {90, 8, 12},  // one side of the turned 7 x 12 wrong
      {270, 7, 11}, {270, 7, 13}, {270, 6, 12}, {270, 8, 12},
      {180, 12, 6}, {180, 12, 8}, {180, 11, 7}, {180, 13, 7}, // one side of the 12 x 7 wrong
      {90, 12, 7},  {270, 12, 7}, {180, 7, 12},               // the other angle's size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.angle << " into " << c.width << " x " << c.height);
    Image dst(c.width, c.height, 0, 0x5A);
    const Bytes before = dst.pixels;
    EXPECT_EQ(IpimgRotate(&src.desc, &dst.desc, c.angle), IPIMG_ERR_TOO_SMALL);
    EXPECT_EQ(dst.pixels, before);
  }
}

} // namespace
