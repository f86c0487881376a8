// The image library's public functions: descriptor layout and checks in their order, the
// encoded-size bound, sub-images, rotation, rectangle copy and paste.
#include <gtest/gtest.h>

#include <cstddef>

#include "imaging/IpimgInternal.h"
#include "imaging_support.h"

namespace {

using imgtest::Bytes;
using imgtest::Image;
using imgtest::Param;

// The 8-byte pointers start at offset 4 in IPIMG and are followed directly by the next field at
// 12, so the structures are packed to four bytes. Under natural 64-bit alignment pixels would move
// to offset 8 and shift the fields after it.
TEST(IpimgLayout, FieldsSitOnFourByteBoundaries) {
  EXPECT_EQ(offsetof(IPIMG, pixels), 4u);
  EXPECT_EQ(offsetof(IPIMG, dataSize), 12u);
  EXPECT_EQ(offsetof(IPIMG, stride), 24u);
  EXPECT_EQ(offsetof(IPIMGPARAM, comment), 24u);
  EXPECT_EQ(offsetof(IPIMGBLOB, size), 8u);
}

// Null pixels are reported first, then sides or strides that are too small, then sides above 4096,
// and the data size last. The size must cover stride x height, the last row's padding included: 4
// x 4 with stride 6 needs 24 bytes, so 23 fails although the last pixel ends at byte 22.
TEST(IpimgValidate, RulesInTheirOrder) {
  std::uint8_t pixels[64];
  struct Case {
    std::uint8_t* pixels;
    std::int32_t width, height, stride;
    std::uint32_t dataSize;
    IpimgResult expected;
  } cases[] = {
      {nullptr, 4, 4, 4, 16, IPIMG_ERR_NULL},   {pixels, 0, 4, 4, 16, IPIMG_ERR_TOO_SMALL},
      {pixels, 4, 0, 4, 16, IPIMG_ERR_TOO_SMALL}, {pixels, 4, 4, 3, 16, IPIMG_ERR_TOO_SMALL},
      {pixels, 4, 4, 0, 16, IPIMG_ERR_TOO_SMALL}, {pixels, 4097, 1, 4097, 5000, IPIMG_ERR_TOO_LARGE},
      {pixels, 1, 4097, 1, 5000, IPIMG_ERR_TOO_LARGE}, {pixels, 4, 4, 4, 15, IPIMG_ERR_PARAM},
      {pixels, 4, 4, 4, 16, IPIMG_OK},          {pixels, 4, 4, 6, 23, IPIMG_ERR_PARAM},
      // A stride far beyond the data cannot wrap past the size check.
      {pixels, 4, 4, 0x40000000, 64, IPIMG_ERR_PARAM},
  };
  // The stride 0x40000000 times 4 rows is 2^32, which would be 0 in 32-bit arithmetic and pass
  // against 64 bytes; the product has to be formed in a wider type or checked by division.
  for (const Case& c : cases) {
    const IPIMG img{kIpimgSize, c.pixels, c.dataSize, c.width, c.height, c.stride};
    EXPECT_EQ(IpimgValidate(&img), c.expected) << c.width << "x" << c.height << " stride " << c.stride;
  }
  EXPECT_EQ(IpimgValidate(nullptr), IPIMG_ERR_NULL);
  // The limit is inclusive: 4096 is accepted on both sides, 4097 on either is not.
  Image largest(4096, 4096);
  EXPECT_EQ(IpimgValidate(&largest.desc), IPIMG_OK);
}

// The blob is checked before the descriptor, and the descriptor before the data is looked at.
// Pixels must be null here because the call reports a size for the caller to allocate; IpimgDecode
// asks for the opposite.
TEST(IpimgGetInfo, ArgumentChecksInTheirOrder) {
  Bytes data = {'G', 'I', 'F', '8', '9', 'a'};
  IPIMGBLOB in = imgtest::BlobOf(data);
  std::uint8_t pixel = 0;
  IPIMG empty{kIpimgSize, nullptr, 0, 0, 0, 0};
  EXPECT_EQ(IpimgGetInfo(nullptr, &empty, nullptr), IPIMG_ERR_NULL);
  EXPECT_EQ(IpimgGetInfo(&in, nullptr, nullptr), IPIMG_ERR_NULL);
  // A length of zero is a parameter error even with a valid pointer, while a null pointer with a
  // length counts as a null argument.
  IPIMGBLOB zero{data.data(), 0};
  EXPECT_EQ(IpimgGetInfo(&zero, &empty, nullptr), IPIMG_ERR_PARAM);
  IPIMGBLOB noData{nullptr, 6};
  EXPECT_EQ(IpimgGetInfo(&noData, &empty, nullptr), IPIMG_ERR_NULL);
  IPIMG size27{27, nullptr, 0, 0, 0, 0};
  EXPECT_EQ(IpimgGetInfo(&in, &size27, nullptr), IPIMG_ERR_PARAM);
  IPIMG withPixels{kIpimgSize, &pixel, 1, 1, 1, 1};
  EXPECT_EQ(IpimgGetInfo(&in, &withPixels, nullptr), IPIMG_ERR_NULL);
  EXPECT_EQ(IpimgGetInfo(&in, &empty, nullptr), IPIMG_ERR_DATA); // "GIF8" is no format of ours
  // The format is told from two bytes, so a single byte ends as bad data.
  IPIMGBLOB oneByte{data.data(), 1};
  EXPECT_EQ(IpimgGetInfo(&oneByte, &empty, nullptr), IPIMG_ERR_DATA);

  EXPECT_EQ(IpimgDecode(&in, &empty), IPIMG_ERR_NULL); // decoding needs pixels
  // The one-pixel target passes the descriptor checks, so the result now comes from the unknown
  // data. With the size field changed to 29 the same call stops earlier, with a parameter error.
  EXPECT_EQ(IpimgDecode(&in, &withPixels), IPIMG_ERR_DATA);
  withPixels.size = 29;
  EXPECT_EQ(IpimgDecode(&in, &withPixels), IPIMG_ERR_PARAM);
}

TEST(IpimgDecode, DataSizeOfAPackedTargetByFormat) {
  // The BMP and TIFF readers set a packed target's data size to width x height; the PNM and
  // JPEG readers leave it as the caller gave it.
  const Image image = imgtest::Pattern(13, 6);
  const struct {
    std::uint32_t format;
    bool setsSize;
  } cases[] = {{IPIMG_FORMAT_BMP, true}, {IPIMG_FORMAT_TIFF_NONE, true}, {IPIMG_FORMAT_TIFF_G4, true},
               {IPIMG_FORMAT_PNM, false}, {IPIMG_FORMAT_JPEG, false}};
  for (const auto& c : cases) {
    IpimgResult r;
    Bytes data = imgtest::Encode(image.desc, Param(c.format, IPIMG_COLOUR_GRAY), &r);
    ASSERT_EQ(r, IPIMG_OK) << c.format;
    // The target is allocated as 13 x 7, which makes its data size 91, and then declared 6 rows
    // high. A reader that sets the size leaves 78, one that does not leaves 91, so the two
    // behaviours can be told apart.
    Image target(13, 7);
    target.desc.height = 6; // a row more than the image needs
    const IPIMGBLOB in = imgtest::BlobOf(data);
    ASSERT_EQ(IpimgDecode(&in, &target.desc), IPIMG_OK) << c.format;
    EXPECT_EQ(target.desc.dataSize, c.setsSize ? 13u * 6u : 13u * 7u) << c.format;
  }
}

// Sniffing takes any of the digits tried after 'P' as PNM, "P0" and "P9" included, so a PNM kind
// does not yet mean that the reader supports the variant.
TEST(IpimgSniffFormat, FirstTwoBytes) {
  const struct {
    const char* bytes;
    IpimgKind kind;
  } cases[] = {{"BM", IpimgKind::Bmp},  {"II", IpimgKind::Tiff}, {"MM", IpimgKind::Tiff}, {"\xFF\xD8", IpimgKind::Jpeg},
               {"P0", IpimgKind::Pnm},  {"P9", IpimgKind::Pnm},  {"PA", IpimgKind::Unknown}, {"IM", IpimgKind::Unknown},
               {"\xFF\xD9", IpimgKind::Unknown}};
  for (const auto& c : cases) {
    // Exactly two bytes are copied, without the string's terminator, so the sniffer has to manage
    // with a blob of that length.
    Bytes data(c.bytes, c.bytes + 2);
    const IPIMGBLOB in = imgtest::BlobOf(data);
    EXPECT_EQ(IpimgSniffFormat(&in), c.kind) << c.bytes;
  }
}

TEST(IpimgEncode, ArgumentChecksInTheirOrder) {
  Image image(10, 4);
  Bytes buffer(4096);
  IPIMGBLOB out = imgtest::BlobOf(buffer);
  const IPIMGPARAM raw = Param(IPIMG_FORMAT_RAW, IPIMG_COLOUR_GRAY);
  EXPECT_EQ(IpimgEncode(nullptr, nullptr, &out, &raw), IPIMG_ERR_NULL);
  EXPECT_EQ(IpimgEncode(&image.desc, nullptr, nullptr, &raw), IPIMG_ERR_NULL);
  EXPECT_EQ(IpimgEncode(&image.desc, nullptr, &out, nullptr), IPIMG_ERR_NULL);

  // Applies one change to a fresh copy of the valid descriptor, so that a changed field cannot
  // carry over into the next check.
  const auto withDesc = [&](auto change) {
    IPIMG d = image.desc;
    change(d);
    IPIMGBLOB o = imgtest::BlobOf(buffer);
    return IpimgEncode(&d, nullptr, &o, &raw);
  };
  EXPECT_EQ(withDesc([](IPIMG& d) { d.pixels = nullptr; }), IPIMG_ERR_NULL);
  EXPECT_EQ(withDesc([](IPIMG& d) { d.width = 0; }), IPIMG_ERR_TOO_SMALL);
  EXPECT_EQ(withDesc([](IPIMG& d) { d.stride = 9; }), IPIMG_ERR_TOO_SMALL);
  // 4097 x 4 pixels also exceed the 40 bytes of data, so this result shows that the side limit is
  // tested before the data size.
  EXPECT_EQ(withDesc([](IPIMG& d) { d.width = d.stride = 4097; }), IPIMG_ERR_TOO_LARGE);
  EXPECT_EQ(withDesc([](IPIMG& d) { d.dataSize = 39; }), IPIMG_ERR_PARAM);
  // A stride of 0 reads as the width here, though a descriptor with it is not valid.
  EXPECT_EQ(withDesc([](IPIMG& d) { d.stride = 0; }), IPIMG_OK);
  IPIMG strideZero = image.desc;
  strideZero.stride = 0;
  EXPECT_EQ(IpimgValidate(&strideZero), IPIMG_ERR_TOO_SMALL);

  // Starts from a valid JPEG parameter set, since quality is examined for the JPEG formats: 101 is
  // refused for JPEG and TIFF_JPEG but accepted for TIFF_G4, which has no use for it.
  const auto withParam = [&](auto change) {
    IPIMGPARAM p = Param(IPIMG_FORMAT_JPEG, IPIMG_COLOUR_GRAY);
    change(p);
    IPIMGBLOB o = imgtest::BlobOf(buffer);
    return IpimgEncode(&image.desc, nullptr, &o, &p);
  };
  EXPECT_EQ(withParam([](IPIMGPARAM& p) { p.size = 31; }), IPIMG_ERR_PARAM);
  EXPECT_EQ(withParam([](IPIMGPARAM& p) { p.format = 2; }), IPIMG_ERR_PARAM);
  EXPECT_EQ(withParam([](IPIMGPARAM& p) { p.quality = 101; }), IPIMG_ERR_PARAM);
  EXPECT_EQ(withParam([](IPIMGPARAM& p) { p.quality = -1; }), IPIMG_ERR_PARAM);
  EXPECT_EQ(withParam([](IPIMGPARAM& p) { p.format = IPIMG_FORMAT_TIFF_JPEG, p.quality = 101; }), IPIMG_ERR_PARAM);
  EXPECT_EQ(withParam([](IPIMGPARAM& p) { p.format = IPIMG_FORMAT_TIFF_G4, p.quality = 101; }), IPIMG_OK);
  EXPECT_EQ(withParam([](IPIMGPARAM& p) { p.colour = 0; }), IPIMG_ERR_PARAM);
  EXPECT_EQ(withParam([](IPIMGPARAM& p) { p.colour = 4; }), IPIMG_ERR_PARAM);

  IPIMGBLOB noData{nullptr, 4096};
  EXPECT_EQ(IpimgEncode(&image.desc, nullptr, &noData, &raw), IPIMG_ERR_NULL);
  // The right and bottom edges of a rectangle are exclusive and columns count from 0, so x1 = 10
  // lies just past a 10-pixel-wide image.
  const IPIMGRECT outside{10, 0, 20, 4};
  EXPECT_EQ(IpimgEncode(&image.desc, &outside, &out, &raw), IPIMG_ERR_NO_OVERLAP);
  // The size query wants no output buffer.
  EXPECT_EQ(IpimgGetEncodedSize(&image.desc, nullptr, &out, &raw), IPIMG_ERR_NULL);
}

TEST(IpimgEncode, RectangleIsClippedToTheImage) {
  Image image = imgtest::Pattern(100, 100);
  const IPIMGPARAM raw = Param(IPIMG_FORMAT_RAW, IPIMG_COLOUR_GRAY);
  // Clipping moves the corner to 0,0 and leaves 20 x 20 pixels. As 20 is a multiple of four, the
  // raw rows carry no padding and 400 bytes are expected.
  const IPIMGRECT corner{-10, -10, 20, 20};
  IpimgResult r;
  const Bytes rows = imgtest::Encode(image.desc, raw, &r, &corner);
  ASSERT_EQ(r, IPIMG_OK);
  ASSERT_EQ(rows.size(), 20u * 20u);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) ASSERT_EQ(rows[y * 20 + x], image.At(x, y));
  }
  // No overlap: past the right edge, or ending at the first column or row.
  for (const IPIMGRECT rect : {IPIMGRECT{100, 0, 120, 10}, IPIMGRECT{0, 100, 10, 101}, IPIMGRECT{-5, 0, 0, 10},
                               IPIMGRECT{0, -5, 10, 0}, IPIMGRECT{5, 5, 5, 9}, IPIMGRECT{5, 9, 9, 5}}) {
    // Rectangles of zero width (5 to 5) or with reversed edges (9 to 5) give the same code as
    // those outside the image, so a caller cannot tell the cases apart by it.
    IPIMGBLOB size{nullptr, 0};
    EXPECT_EQ(IpimgGetEncodedSize(&image.desc, &rect, &size, &raw), IPIMG_ERR_NO_OVERLAP)
        << rect.x1 << "," << rect.y1 << "," << rect.x2 << "," << rect.y2;
  }
}

// The bound is a fixed sum, not a trial encoding. The width is rounded up to a multiple of 16 (100
// to 112, 17 to 32) and multiplied by the height, then by 4 for the colour cases. Added to that
// are 1124 bytes for BMP and raw or 10240 for the other formats here, plus the comment's size
// where the format stores one.
TEST(IpimgGetEncodedSize, Bound) {
  Image image(100, 50);
  const struct {
    std::uint32_t format, colour, commentSize, expected;
  } cases[] = {
      {IPIMG_FORMAT_BMP, IPIMG_COLOUR_GRAY, 0, 112 * 50 + 1124},       // 6724
      {IPIMG_FORMAT_JPEG, IPIMG_COLOUR_COLOUR, 10, 4 * 5600 + 10 + 10240}, // 32650
      {IPIMG_FORMAT_RAW, IPIMG_COLOUR_BILEVEL, 10, 5600 + 1124},        // no comment in raw rows
      {IPIMG_FORMAT_TIFF_G4, IPIMG_COLOUR_BILEVEL, 0, 5600 + 10240},
      {IPIMG_FORMAT_PNM, IPIMG_COLOUR_COLOUR, 3, 4 * 5600 + 3 + 10240},
  };
  for (const auto& c : cases) {
    Bytes text(c.commentSize, 'x');
    IPIMGBLOB comment = imgtest::BlobOf(text);
    const IPIMGPARAM param = Param(c.format, c.colour, 75, &comment);
    IPIMGBLOB out{nullptr, 0};
    ASSERT_EQ(IpimgGetEncodedSize(&image.desc, nullptr, &out, &param), IPIMG_OK);
    EXPECT_EQ(out.size, c.expected) << c.format;
  }
  // The bound of a part is the part's.
  const IPIMGRECT part{0, 0, 17, 3};
  const IPIMGPARAM bmp = Param(IPIMG_FORMAT_BMP, IPIMG_COLOUR_GRAY);
  IPIMGBLOB out{nullptr, 0};
  ASSERT_EQ(IpimgGetEncodedSize(&image.desc, &part, &out, &bmp), IPIMG_OK);
  // 17 columns round up to 32, so three rows take 96 bytes and the bound is 1220.
  EXPECT_EQ(out.size, 32u * 3u + 1124u);
  // A comment that takes the bound past 32 bits is refused, not wrapped.
  IPIMGBLOB huge{nullptr, 0xFFFFFF00u};
  // 5600 + 10240 + 0xFFFFFF00 would wrap to 15584, a plausible size that a caller would allocate
  // and that would be far too small for the comment.
  const IPIMGPARAM jpeg = Param(IPIMG_FORMAT_JPEG, IPIMG_COLOUR_GRAY, 75, &huge);
  EXPECT_EQ(IpimgGetEncodedSize(&image.desc, nullptr, &out, &jpeg), IPIMG_ERR_PARAM);
}

// The rotation written out pixel by pixel, as the reference for the blocked one.
Image RotateReference(const Image& src, int angle) {
  // i is the target row and j the target column. A quarter turn swaps the sides, so the target is
  // h wide and w high.
  const int w = src.Width(), h = src.Height();
  Image dst = angle == 180 ? Image(w, h) : Image(h, w);
  for (int i = 0; i < dst.Height(); ++i) {
    for (int j = 0; j < dst.Width(); ++j) {
      // 90 degrees is clockwise: the target's top row is the source's first column read from the
      // bottom up. For "abc", "def" that gives 'd' from (0, 1) and then 'a' from (0, 0).
      if (angle == 90) dst.At(j, i) = src.At(i, h - 1 - j);
      else if (angle == 270) dst.At(j, i) = src.At(w - 1 - i, j);
      else dst.At(j, i) = src.At(w - 1 - j, h - 1 - i);
    }
  }
  return dst;
}

TEST(IpimgRotate, SmallImageEveryAngle) {
  const Image src = imgtest::FromRows({"abc", "def"});
  const struct {
    int angle;
    std::vector<std::string> rows;
  } cases[] = {{90, {"da", "eb", "fc"}}, {270, {"cf", "be", "ad"}}, {180, {"fed", "cba"}}};
  for (const auto& c : cases) {
    Image dst = c.angle == 180 ? Image(3, 2) : Image(2, 3);
    ASSERT_EQ(IpimgRotate(&src.desc, &dst.desc, c.angle), IPIMG_OK);
    EXPECT_EQ(imgtest::ToRows(dst), c.rows) << c.angle;
  }
  Image wrong(3, 2);
  // Turning 3 x 2 by 90 degrees needs a 2 x 3 target; a target with the sides unswapped is refused
  // rather than filled in part.
  EXPECT_EQ(IpimgRotate(&src.desc, &wrong.desc, 90), IPIMG_ERR_TOO_SMALL);
  Image square(2, 3);
  EXPECT_EQ(IpimgRotate(&src.desc, &square.desc, 180), IPIMG_ERR_TOO_SMALL);
  // Angles are not normalised: 0 and 360 are no request for a copy, and -90 is not taken as 270.
  for (int angle : {0, 45, 360, -90}) EXPECT_EQ(IpimgRotate(&src.desc, &square.desc, angle), IPIMG_ERR_PARAM);
  // Source and target may not be the same image, not even for 180 degrees where the sizes agree,
  // and the refusal uses the null-argument code.
  EXPECT_EQ(IpimgRotate(&src.desc, const_cast<IPIMG*>(&src.desc), 180), IPIMG_ERR_NULL);
  EXPECT_EQ(IpimgRotate(nullptr, &square.desc, 90), IPIMG_ERR_NULL);
  IPIMG bad = square.desc;
  // A packed 2 x 3 target needs 6 bytes, so the target's descriptor is validated too, not just its
  // sides.
  bad.dataSize = 5;
  EXPECT_EQ(IpimgRotate(&src.desc, &bad, 90), IPIMG_ERR_PARAM);
}

TEST(IpimgRotate, BlockedRotationMatchesThePlainOne) {
  // Sizes around the 8- and 16-pixel blocks and the 64-pixel tiles, with and without row
  // padding: the 8-pixel blocks along the edges of the 16-pixel ones in either direction or both.
  const int sizes[][3] = {{1, 1, 0},     {7, 9, 0},     {8, 8, 0},   {9, 17, 12},  {16, 3, 0},   {24, 40, 0},
                          {31, 23, 40},  {63, 65, 64},  {64, 64, 0}, {100, 90, 104}, {130, 67, 136}, {200, 129, 0}};
  for (const auto& s : sizes) {
    // The seed depends on the size, so the sizes do not share one picture, and a failure can be
    // repeated because the pattern is deterministic.
    const Image src = imgtest::Pattern(s[0], s[1], s[2], static_cast<unsigned>(s[0] * 31 + s[1]));
    for (int angle : {90, 180, 270}) {
      const Image expected = RotateReference(src, angle);
      // A destination with padded rows: the padding keeps its bytes.
      const int dw = expected.Width(), dh = expected.Height();
      Image dst(dw, dh, dw + 5, 0x5A);
      ASSERT_EQ(IpimgRotate(&src.desc, &dst.desc, angle), IPIMG_OK);
      // Packed drops the padding, which makes images of different strides comparable; the padding
      // of the target is checked separately below.
      EXPECT_EQ(dst.Packed(), expected.Packed()) << s[0] << "x" << s[1] << " by " << angle;
      for (int y = 0; y < dh; ++y) {
        // At counts from the row's start by the stride, so x from dw to dw + 4 reaches the five
        // padding bytes.
        for (int x = dw; x < dw + 5; ++x) ASSERT_EQ(dst.At(x, y), 0x5A);
      }
    }
  }
}

// The clipped part lands at 0,0 of the target, not at its place in the source, and the top rows
// lost to clipping leave no gap: source pixel (25, 0) goes to (0, 0).
TEST(IpimgCopyRect, ClipsAndCopiesIntoTheCorner) {
  const Image src = imgtest::Pattern(30, 20);
  Image dst(12, 12, 16, 0x11);
  const IPIMGRECT rect{25, -3, 40, 8}; // clipped to columns 25..29, rows 0..7
  ASSERT_EQ(IpimgCopyRect(&src.desc, &rect, &dst.desc), IPIMG_OK);
  for (int y = 0; y < 12; ++y) {
    // Runs over the stride of 16 instead of the width of 12, so the padding has to keep 0x11 as
    // well.
    for (int x = 0; x < 16; ++x) {
      const std::uint8_t expected = (x < 5 && y < 8) ? src.At(25 + x, y) : 0x11;
      ASSERT_EQ(dst.pixels[y * 16 + x], expected) << x << "," << y;
    }
  }
  // The clipped part is 5 x 8. One target lacks a column and the other a row, so both sides are
  // compared with the part after clipping, not with the 15 x 11 of the given rectangle.
  Image small(4, 8);
  EXPECT_EQ(IpimgCopyRect(&src.desc, &rect, &small.desc), IPIMG_ERR_TOO_SMALL);
  Image low(5, 7);
  EXPECT_EQ(IpimgCopyRect(&src.desc, &rect, &low.desc), IPIMG_ERR_TOO_SMALL);
  for (const IPIMGRECT empty : {IPIMGRECT{30, 0, 35, 5}, IPIMGRECT{0, 20, 5, 25}, IPIMGRECT{-5, 0, 0, 5},
                                IPIMGRECT{0, 0, 5, -1}, IPIMGRECT{3, 3, 3, 5}}) {
    EXPECT_EQ(IpimgCopyRect(&src.desc, &empty, &dst.desc), IPIMG_ERR_NO_OVERLAP);
  }
  // The source's own descriptor as target is refused, unlike in IpimgPasteAnd, which can work in
  // place.
  EXPECT_EQ(IpimgCopyRect(&src.desc, &rect, const_cast<IPIMG*>(&src.desc)), IPIMG_ERR_NULL);
  EXPECT_EQ(IpimgCopyRect(&src.desc, nullptr, &dst.desc), IPIMG_ERR_NULL);
  IPIMG noPixels = dst.desc;
  noPixels.pixels = nullptr;
  EXPECT_EQ(IpimgCopyRect(&src.desc, &rect, &noPixels), IPIMG_ERR_NULL);
}

TEST(IpimgPasteAnd, CombinesIntoACopyOfTheCanvas) {
  // White (255) has all bits set, so ANDing with it keeps the image's value; the one dark pixel
  // shows that the canvas contributes its bits too.
  Image canvas(10, 6, 0, 255);
  canvas.At(4, 3) = 0x0F;
  Image image = imgtest::FromRows({"\xF0\x80\xFF", "\x01\x02\x03"});
  const IPIMGPOINT at{3, 3};
  // The target starts at 0, a value no pixel outside the pasted area is expected to have, so an
  // area not copied from the canvas would show.
  Image out(10, 6, 12, 0);
  ASSERT_EQ(IpimgPasteAnd(&canvas.desc, &image.desc, &at, &out.desc), IPIMG_OK);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 10; ++x) {
      std::uint8_t expected = canvas.At(x, y);
      if (x >= 3 && x < 6 && y >= 3 && y < 5) expected = static_cast<std::uint8_t>(expected & image.At(x - 3, y - 3));
      ASSERT_EQ(out.At(x, y), expected) << x << "," << y;
    }
  }
  EXPECT_EQ(out.At(4, 3), 0x00); // 0x80 AND 0x0F

  // In place, on the canvas itself, and clipped at its edges.
  const IPIMGPOINT edge{9, 5};
  ASSERT_EQ(IpimgPasteAnd(&canvas.desc, &image.desc, &edge, &canvas.desc), IPIMG_OK);
  // The point is the canvas's last column and last row, so of the 3 x 2 image just its first
  // pixel, 0xF0, falls inside. The neighbour at (8, 5) stays white.
  EXPECT_EQ(canvas.At(9, 5), 0xF0);
  EXPECT_EQ(canvas.At(8, 5), 255);
}

TEST(IpimgPasteAnd, PointsAndSizes) {
  Image canvas(10, 6);
  Image image(4, 4, 0, 0);
  // An out smaller than the canvas, with the point past its edge: nothing of the image lands,
  // and nothing is written outside out.
  Bytes guarded(4 * 3 + 16, 0x33);
  // The descriptor covers 12 of the 28 bytes. The rest act as a guard, and since the pasted image
  // is all 0, a pixel of it landing in the target would show against the white canvas.
  IPIMG out{kIpimgSize, guarded.data(), 12, 4, 3, 4};
  const IPIMGPOINT beyond{8, 5};
  ASSERT_EQ(IpimgPasteAnd(&canvas.desc, &image.desc, &beyond, &out), IPIMG_OK);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(guarded[i], 255);
  for (std::size_t i = 12; i < guarded.size(); ++i) EXPECT_EQ(guarded[i], 0x33);

  Image same(10, 6);
  const IPIMGPOINT corner{10, 6}; // on the far edge: allowed, nothing overlaps
  EXPECT_EQ(IpimgPasteAnd(&canvas.desc, &image.desc, &corner, &same.desc), IPIMG_OK);
  // The point may range from 0 up to and including the canvas's width and height. One step
  // further, or a negative coordinate, is a parameter error and is not clipped.
  for (const IPIMGPOINT p : {IPIMGPOINT{11, 0}, IPIMGPOINT{0, 7}, IPIMGPOINT{-1, 0}, IPIMGPOINT{0, -1}}) {
    EXPECT_EQ(IpimgPasteAnd(&canvas.desc, &image.desc, &p, &same.desc), IPIMG_ERR_PARAM);
  }
  // The target may be smaller than the canvas, as above, but not larger: the canvas has no pixels
  // for an eleventh column.
  Image wide(11, 6);
  EXPECT_EQ(IpimgPasteAnd(&canvas.desc, &image.desc, &corner, &wide.desc), IPIMG_ERR_TOO_SMALL);
  EXPECT_EQ(IpimgPasteAnd(&canvas.desc, &image.desc, nullptr, &same.desc), IPIMG_ERR_NULL);
  IPIMG bad = image.desc;
  // The pasted image is validated like the others: a height of 0 is refused even though nothing of
  // it would land at this corner.
  bad.height = 0;
  EXPECT_EQ(IpimgPasteAnd(&canvas.desc, &bad, &corner, &same.desc), IPIMG_ERR_TOO_SMALL);
}

} // namespace
