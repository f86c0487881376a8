// The library's own formats: PNM, BMP and raw rows, written, read back and read from files
// made by hand, with the damaged and hostile headers a reader must refuse.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/IpimgInternal.h"
#include "imaging_support.h"

namespace {

using imgtest::BmpFile;
using imgtest::Bytes;
using imgtest::GrayPalette;
using imgtest::MakeBmp;
using imgtest::Image;
using imgtest::Param;

// Compares PNM, BMP and raw output byte for byte, and feeds the readers files put together from a
// text header and raster bytes (Text, Cat, Cut) or from a BmpFile through MakeBmp. Read decodes
// into a target the test has already sized, while Info asks for the header alone, so the same bad
// file can be seen to give a different code from each. The round trips at the end encode, decode
// and compare with Kept, which states what a colour kind preserves.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Drops the last n bytes of its own copy. n must not exceed the size, as the unsigned subtraction
// would wrap to a huge length.
Bytes Cut(Bytes a, std::size_t n) {
  a.resize(a.size() - n);
  return a;
}
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The target's descriptor goes in as it is, so its size, stride and data size are part of what is
// tested. The data is copied because BlobOf takes a vector it could change.
IpimgResult Read(const Bytes& data, Image* target) {
  Bytes copy = data;
  const IPIMGBLOB in = imgtest::BlobOf(copy);
  return IpimgDecode(&in, &target->desc);
}

// Clears *img first, as IpimgGetInfo refuses a descriptor that has pixels. The same img can
// therefore serve several calls in a row.
IpimgResult Info(const Bytes& data, IPIMG* img, std::uint32_t* colour) {
  Bytes copy = data;
  const IPIMGBLOB in = imgtest::BlobOf(copy);
  *img = IPIMG{kIpimgSize, nullptr, 0, 0, 0, 0};
  // Used to receive the colour kind, not to ask for one; a colour of 0 would be refused by the
  // encoder.
  IPIMGPARAM param = Param(0, 0);
  const IpimgResult r = IpimgGetInfo(&in, img, &param);
  *colour = param.colour;
  return r;
}

// Round trips: what each writer's colour kind keeps of the image.
Bytes Kept(const Image& image, std::uint32_t colour) {
  Bytes expected = image.Packed();
  if (colour == IPIMG_COLOUR_BILEVEL) {
    // The split is between 127, which turns black, and 128, which turns white. Gray and colour
    // output keep the values exactly.
    for (std::uint8_t& v : expected) v = v >= 128 ? 255 : 0;
  }
  return expected;
}

TEST(IpimgPnm, WrittenForm) {
  const Image image = imgtest::FromRows({"\x01\x02\x03", "\x04\x05\x06"});
  IpimgResult r;
  const Bytes p5 = imgtest::Encode(image.desc, Param(IPIMG_FORMAT_PNM, IPIMG_COLOUR_GRAY), &r);
  ASSERT_EQ(r, IPIMG_OK);
  EXPECT_EQ(p5, Cat(Text("P5\n3 2\n255\n"), {1, 2, 3, 4, 5, 6}));
  const Bytes p4 = imgtest::Encode(image.desc, Param(IPIMG_FORMAT_PNM, IPIMG_COLOUR_BILEVEL), &r);
  // All six pixels are below 128, so every bit is set. The header has a line with the maximum
  // value 1, which the library's own reader requires as well.
  EXPECT_EQ(p4, Cat(Text("P4\n3 2\n1\n"), {0xFF, 0xFF})); // dark pixels and the padding are 1, one byte a row
  // Each gray value is written three times, as red, green and blue.
  const Bytes p6 = imgtest::Encode(image.desc, Param(IPIMG_FORMAT_PNM, IPIMG_COLOUR_COLOUR), &r);
  EXPECT_EQ(p6, Cat(Text("P6\n3 2\n255\n"), {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6}));
}

TEST(IpimgPnm, HeadersReadAndRefused) {
  const Bytes six = {1, 2, 3, 4, 5, 6};
  Image target(3, 2, 0, 0);
  ASSERT_EQ(Read(Cat(Text("P5\n# made by hand\n3 2\n255\n"), six), &target), IPIMG_OK);
  EXPECT_EQ(target.Packed(), six);
  // Sample values are not scaled by the maximum value.
  ASSERT_EQ(Read(Cat(Text("P5 3\t2 # a comment\n 7\n"), six), &target), IPIMG_OK);
  EXPECT_EQ(target.Packed(), six);

  // raster is the number of bytes put after the header, each 0x41. Apart from the row marked as
  // five raster bytes, counts are chosen so that the header is what decides.
  const struct {
    std::string header;
    std::size_t raster;
    IpimgResult expected;
  } cases[] = {
      {"P5\n3 2\n0\n", 6, IPIMG_ERR_DATA},     {"P5\n3 2\n300\n", 6, IPIMG_ERR_DATA},
      {"P5\n3 2\n256\n", 6, IPIMG_ERR_DATA},   {"P2\n3 2\n255\n", 6, IPIMG_ERR_DATA},
      {"P7\n3 2\n255\n", 6, IPIMG_ERR_DATA},   {"P5\n3 2\n255\n", 5, IPIMG_ERR_DATA}, // five raster bytes
      {"P5\n3 2\n255", 0, IPIMG_ERR_DATA},     // the header ends at the end of the data
      {"P5\n3 2\n", 0, IPIMG_ERR_DATA},        // no maximum value
      {"P4\n3 2\n", 2, IPIMG_ERR_DATA},        // P4 wants a maximum value too
      {"P5\n4 2\n255\n", 8, IPIMG_ERR_PARAM},  // not the target's size
      {"P5\n99999999999999999999 2\n255\n", 6, IPIMG_ERR_PARAM},
  };
  for (const auto& c : cases) {
    // A new 3 x 2 target for each case, because a decode may write to the descriptor it is given.
    Image t(3, 2, 0, 0);
    EXPECT_EQ(Read(Cat(Text(c.header), Bytes(c.raster, 0x41)), &t), c.expected) << c.header;
  }
  IPIMG img;
  std::uint32_t colour;
  // The number has 20 digits and does not fit even in 64 bits, so the parser must not let it wrap
  // to a small width. Asked for information the library calls it too large; when decoding, in the
  // table above, it merely differs from the target's 3 and gives IPIMG_ERR_PARAM.
  EXPECT_EQ(Info(Text("P5\n99999999999999999999 2\n255\n"), &img, &colour), IPIMG_ERR_TOO_LARGE);
  EXPECT_EQ(Info(Text("P5\n4097 2\n255\n"), &img, &colour), IPIMG_ERR_TOO_LARGE);
  EXPECT_EQ(Info(Text("P5 99999999999999999999 99999999999999999999 255 "), &img, &colour), IPIMG_ERR_TOO_LARGE);
  EXPECT_EQ(Info(Text("P5\n0 2\n255\n"), &img, &colour), IPIMG_ERR_TOO_SMALL);
  // No raster follows, yet the call succeeds: the information comes from the header alone.
  // dataSize is for the decoded 8-bit image, 12 * 34 = 408, not for the three bytes a pixel in the
  // file.
  EXPECT_EQ(Info(Text("P6 12 34 255 "), &img, &colour), IPIMG_OK);
  EXPECT_EQ(img.width, 12);
  EXPECT_EQ(img.dataSize, 12u * 34u);
  EXPECT_EQ(colour, IPIMG_COLOUR_COLOUR);
}

TEST(IpimgBmp, WrittenForm) {
  const Image gray = imgtest::FromRows({"\x01\x02\x03", "\x04\x05\x06"});
  IpimgResult r;
  const Bytes g = imgtest::Encode(gray.desc, Param(IPIMG_FORMAT_BMP, IPIMG_COLOUR_GRAY), &r);
  ASSERT_EQ(r, IPIMG_OK);
  // 14 + 40 bytes of headers, 256 * 4 of palette and two rows padded from 3 to 4 bytes: 54 + 1024
  // + 8 = 1086.
  ASSERT_EQ(g.size(), 1086u);
  // Bytes 10 and 11 are the low half of the pixel data's offset, 54 + 1024 = 1078.
  EXPECT_EQ(g[10] | g[11] << 8, 1078);
  EXPECT_EQ(g[38] | g[39] << 8, 7874); // 200 dpi in pixels per metre
  EXPECT_EQ(g[46] | g[47] << 8, 256);
  // Palette entry 200 starts at 54 + 800 and must be gray 200 with a zero fourth byte, so that a
  // pixel's index is also its brightness.
  EXPECT_EQ(Bytes(g.begin() + 54 + 4 * 200, g.begin() + 54 + 4 * 201), (Bytes{200, 200, 200, 0}));
  EXPECT_EQ(Bytes(g.begin() + 1078, g.end()), (Bytes{4, 5, 6, 0, 1, 2, 3, 0})); // bottom row first

  const Image two = imgtest::FromRows({"\x10\x20", "\x30\x40"});
  const Bytes c = imgtest::Encode(two.desc, Param(IPIMG_FORMAT_BMP, IPIMG_COLOUR_COLOUR), &r);
  // Colour is stored with 32 bits a pixel and no palette: 54 + 4 pixels * 4 bytes = 70.
  ASSERT_EQ(c.size(), 70u);
  EXPECT_EQ(c[28], 32);
  EXPECT_EQ(Bytes(c.begin() + 54, c.end()), (Bytes{0x30, 0x30, 0x30, 0, 0x40, 0x40, 0x40, 0, 0x10, 0x10, 0x10, 0, 0x20, 0x20, 0x20, 0}));

  // The two dark pixels sit at opposite ends of the 10-pixel rows. The black one clears the first
  // bit of the top row, giving 7F C0; the 127, just below the threshold, clears the tenth bit of
  // the bottom row, giving FF 80.
  Image ten(10, 2, 0, 255);
  ten.At(0, 0) = 0;
  ten.At(9, 1) = 127;
  const Bytes bw = imgtest::Encode(ten.desc, Param(IPIMG_FORMAT_BMP, IPIMG_COLOUR_BILEVEL), &r);
  ASSERT_EQ(bw.size(), 70u);
  // The two palette entries are black and then white, so a set bit means a bright pixel, the
  // reverse of P4.
  EXPECT_EQ(Bytes(bw.begin() + 54, bw.begin() + 62), (Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  // Rows of four bytes, bright pixels 1, the padding zero; the bottom row first.
  EXPECT_EQ(Bytes(bw.begin() + 62, bw.end()), (Bytes{0xFF, 0x80, 0, 0, 0x7F, 0xC0, 0, 0}));
}

TEST(IpimgBmp, EveryDepth) {
  BmpFile s;
  s.width = 5;
  s.height = 2;
  // The gray value is the green part. In 1-bit data A8 is 10101, which picks greens 230, 20, 230,
  // 20, 230. In 16-bit data 0x03E0 has all five green bits set and gives 31 * 8 = 248, 0x0020
  // gives 8, and the pure blue 0x001F and pure red 0x7C00 give 0. In 24 and 32 bits it is the
  // second byte of each pixel. Rows are listed in file order, so the first one is the bottom of
  // the picture.
  const struct {
    std::uint16_t bits;
    Bytes palette;
    std::vector<Bytes> rows;
    Bytes expected; // the image, top row first
  } cases[] = {
      {1, {9, 20, 9, 0, 9, 230, 9, 0}, {{0xA8}, {0x50}}, {20, 230, 20, 230, 20, 230, 20, 230, 20, 230}},
      {4, GrayPalette(16), {{0x01, 0x23, 0x40}, {0xFE, 0xDC, 0xB0}}, {15, 14, 13, 12, 11, 0, 1, 2, 3, 4}},
      {8, GrayPalette(256), {{1, 2, 3, 4, 5}, {250, 251, 252, 253, 254}}, {250, 251, 252, 253, 254, 1, 2, 3, 4, 5}},
      {16, {}, {{0xE0, 0x03, 0, 0, 0x1F, 0, 0, 0x7C, 0x20, 0}, {0xFF, 0x7F, 0x40, 0, 0, 0, 0, 0, 0, 0}}, {248, 16, 0, 0, 0, 248, 0, 0, 0, 8}},
      {24, {}, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30}},
       {17, 20, 23, 26, 29, 2, 5, 8, 11, 14}},
      {32, {}, {Bytes(20, 7), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}}, {1, 5, 9, 13, 17, 7, 7, 7, 7, 7}},
  };
  for (const auto& c : cases) {
    s.bits = c.bits;
    s.palette = c.palette;
    s.rows = c.rows;
    // Filled with 0xEE, a value in none of the expected images, so a pixel the reader skipped
    // would show.
    Image target(5, 2, 0, 0xEE);
    ASSERT_EQ(Read(MakeBmp(s), &target), IPIMG_OK) << c.bits;
    EXPECT_EQ(target.Packed(), c.expected) << c.bits << " bits";
  }
}

TEST(IpimgBmp, NegativeHeightIsTopDown) {
  BmpFile s;
  s.height = -2;
  s.palette = GrayPalette(256);
  // With a positive height the same rows would come out as 4, 5, 6 and then 1, 2, 3.
  s.rows = {{1, 2, 3}, {4, 5, 6}};
  Image target(3, 2, 0, 0);
  ASSERT_EQ(Read(MakeBmp(s), &target), IPIMG_OK);
  EXPECT_EQ(target.Packed(), (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(IpimgBmp, PaletteFollowsALargerInfoHeader) {
  BmpFile s;
  // The palette now starts at 14 + 108 = 122 and the pixels at 138. A reader that assumed a
  // palette at 54 would take header bytes for colours.
  s.infoSize = 108;
  s.bits = 8;
  // Only four entries are stored instead of the 256 that 8 bits allow, and the rows use no index
  // above 3.
  s.coloursUsed = 4;
  s.palette = GrayPalette(4);
  s.rows = {{0, 1, 2}, {3, 3, 0}};
  Image target(3, 2, 0, 0xEE);
  ASSERT_EQ(Read(MakeBmp(s), &target), IPIMG_OK);
  EXPECT_EQ(target.Packed(), (Bytes{3, 3, 0, 0, 1, 2}));
}

TEST(IpimgBmp, DamagedAndHostileHeaders) {
  // A valid 3 x 2 file with a full palette: 1086 bytes, with the pixels at 1078. Each case starts
  // from a new one and changes it through the lambda.
  const auto base = [] {
    BmpFile s;
    s.palette = GrayPalette(256);
    s.rows = {{1, 2, 3}, {4, 5, 6}};
    return s;
  };
  const auto changed = [&](auto change) {
    BmpFile s = base();
    change(s);
    return MakeBmp(s);
  };
  // Fields that contradict the format give IPIMG_ERR_DATA, and data that ends too early gives
  // IPIMG_ERR_BUFFER. The offset cases count from 1078: minus 1025 gives 53, one byte inside the
  // headers, and minus 4 gives 1074, inside the palette. "palette cut" puts the pixel offset back
  // to 54 and removes 8 bytes, so the palette itself is incomplete. INT32_MIN has no positive
  // counterpart in 32 bits, so it cannot simply be negated.
  const struct {
    const char* what;
    Bytes data;
    IpimgResult expected;
  } cases[] = {
      {"RLE8", changed([](BmpFile& s) { s.compression = 1; }), IPIMG_ERR_UNSUPPORTED},
      {"RLE4", changed([](BmpFile& s) { s.compression = 2; }), IPIMG_ERR_UNSUPPORTED},
      {"bit fields", changed([](BmpFile& s) { s.compression = 3; }), IPIMG_ERR_UNSUPPORTED},
      {"compression 4", changed([](BmpFile& s) { s.compression = 4; }), IPIMG_ERR_DATA},
      {"2 bits", changed([](BmpFile& s) { s.bits = 2; }), IPIMG_ERR_DATA},
      {"info size 12", changed([](BmpFile& s) { s.infoSize = 12, s.palette.clear(); }), IPIMG_ERR_DATA},
      {"300 colours", changed([](BmpFile& s) { s.coloursUsed = 300; }), IPIMG_ERR_DATA},
      {"offset 53", changed([](BmpFile& s) { s.offsetDelta = -(1024 + 1); }), IPIMG_ERR_DATA},
      {"offset inside the palette", changed([](BmpFile& s) { s.offsetDelta = -4; }), IPIMG_ERR_DATA},
      {"palette cut", Cut(changed([](BmpFile& s) { s.rows.clear(), s.offsetDelta = -1024; }), 8), IPIMG_ERR_BUFFER},
      {"raster cut", changed([](BmpFile& s) { s.rows.pop_back(); }), IPIMG_ERR_BUFFER},
      {"offset past the end", changed([](BmpFile& s) { s.offsetDelta = 100; }), IPIMG_ERR_BUFFER},
      {"height INT_MIN", changed([](BmpFile& s) { s.height = INT32_MIN; }), IPIMG_ERR_PARAM},
      {"13 bytes", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0}, IPIMG_ERR_BUFFER},
      {"53 bytes", Cat(Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0}, Bytes(39, 0)), IPIMG_ERR_BUFFER},
  };
  for (const auto& c : cases) {
    Image target(3, 2, 0, 0);
    EXPECT_EQ(Read(c.data, &target), c.expected) << c.what;
  }
  // The header reader checks the file size, and reports sizes without the sign.
  IPIMG img;
  std::uint32_t colour;
  Bytes longer = changed([](BmpFile&) {});
  // Raises the low byte of the size stored in the header, from 1086 to 1087 with no carry, so the
  // header claims one byte more than there is.
  longer[2] = static_cast<std::uint8_t>(longer[2] + 1);
  EXPECT_EQ(Info(longer, &img, &colour), IPIMG_ERR_BUFFER);
  EXPECT_EQ(Info(changed([](BmpFile& s) { s.height = -2; }), &img, &colour), IPIMG_OK);
  EXPECT_EQ(img.height, 2);
  // The magnitude, 2147483648, is over the 4096 limit, so the header reader says too large where
  // decoding reported IPIMG_ERR_PARAM.
  EXPECT_EQ(Info(changed([](BmpFile& s) { s.height = INT32_MIN; }), &img, &colour), IPIMG_ERR_TOO_LARGE);
  EXPECT_EQ(Info(changed([](BmpFile& s) { s.width = 0; }), &img, &colour), IPIMG_ERR_TOO_SMALL);
}

TEST(IpimgRaw, RowsPaddedToFourBytes) {
  Image image = imgtest::FromRows({"\x01\x02\x03\x04\x05", "\x06\x07\x08\x09\x0A"});
  IpimgResult r;
  const Bytes gray = imgtest::Encode(image.desc, Param(IPIMG_FORMAT_RAW, IPIMG_COLOUR_GRAY), &r);
  ASSERT_EQ(r, IPIMG_OK);
  // Five bytes are padded with zeros to eight. Unlike BMP, the top row comes first.
  EXPECT_EQ(gray, (Bytes{1, 2, 3, 4, 5, 0, 0, 0, 6, 7, 8, 9, 10, 0, 0, 0}));
  // Makes the second pixel the only bright one, so its bit alone is set: 0100 0000 is 0x40.
  image.At(1, 0) = 200;
  const Bytes bits = imgtest::Encode(image.desc, Param(IPIMG_FORMAT_RAW, IPIMG_COLOUR_BILEVEL), &r);
  EXPECT_EQ(bits, (Bytes{0x40, 0, 0, 0, 0, 0, 0, 0}));
  Bytes buffer(64);
  IPIMGBLOB out = imgtest::BlobOf(buffer);
  const IPIMGPARAM colour = Param(IPIMG_FORMAT_RAW, IPIMG_COLOUR_COLOUR);
  // Raw rows have no colour form. The colour kind itself is valid, so the refusal is
  // IPIMG_ERR_DATA and not a parameter error.
  EXPECT_EQ(IpimgEncode(&image.desc, nullptr, &out, &colour), IPIMG_ERR_DATA);
}

TEST(IpimgOwnFormats, RoundTripsAndColourKinds) {
  // The stride of 40 leaves 3 bytes of padding after the 37 pixels, which must not get into the
  // files.
  const Image image = imgtest::Pattern(37, 11, 40);
  // The colour kind each header reader reports: PNM tells the three apart; BMP tells bilevel
  // files from all others, which it calls colour.
  const struct {
    std::uint32_t format, colour, reported;
  } cases[] = {{IPIMG_FORMAT_PNM, IPIMG_COLOUR_BILEVEL, IPIMG_COLOUR_BILEVEL},
               {IPIMG_FORMAT_PNM, IPIMG_COLOUR_GRAY, IPIMG_COLOUR_GRAY},
               {IPIMG_FORMAT_PNM, IPIMG_COLOUR_COLOUR, IPIMG_COLOUR_COLOUR},
               {IPIMG_FORMAT_BMP, IPIMG_COLOUR_BILEVEL, IPIMG_COLOUR_BILEVEL},
               {IPIMG_FORMAT_BMP, IPIMG_COLOUR_GRAY, IPIMG_COLOUR_COLOUR},
               {IPIMG_FORMAT_BMP, IPIMG_COLOUR_COLOUR, IPIMG_COLOUR_COLOUR}};
  for (const auto& c : cases) {
    IpimgResult r;
    const Bytes data = imgtest::Encode(image.desc, Param(c.format, c.colour), &r);
    ASSERT_EQ(r, IPIMG_OK);
    const imgtest::Decoded d = imgtest::Decode(data);
    ASSERT_EQ(d.result, IPIMG_OK) << c.format << "/" << c.colour;
    EXPECT_EQ(d.colour, c.reported) << c.format << "/" << c.colour;
    EXPECT_EQ(d.image.Packed(), Kept(image, c.colour)) << c.format << "/" << c.colour;
  }
}

TEST(IpimgOwnFormats, OutputThatDoesNotFitWritesNothing) {
  const Image image = imgtest::Pattern(20, 10);
  for (std::uint32_t format : {IPIMG_FORMAT_PNM, IPIMG_FORMAT_BMP, IPIMG_FORMAT_RAW}) {
    for (std::uint32_t colour : {IPIMG_COLOUR_BILEVEL, IPIMG_COLOUR_GRAY}) {
      IpimgResult r;
      const IPIMGPARAM param = Param(format, colour);
      const std::size_t exact = imgtest::Encode(image.desc, param, &r).size();
      ASSERT_EQ(r, IPIMG_OK);
      Bytes buffer(exact, 0xEE);
      // The buffer really has room for everything and only the stated size is one short, so a
      // stray write would land in memory the test can inspect.
      IPIMGBLOB out{buffer.data(), static_cast<std::uint32_t>(exact - 1)};
      EXPECT_EQ(IpimgEncode(&image.desc, nullptr, &out, &param), IPIMG_ERR_BUFFER) << format;
      EXPECT_EQ(out.size, exact - 1);
      // Not even a header may be written, so the writer has to know the full length before it
      // stores its first byte.
      EXPECT_EQ(buffer, Bytes(exact, 0xEE));
      // Sets the size afresh before the second try, which shows that the exact length is enough.
      out.size = static_cast<std::uint32_t>(exact);
      EXPECT_EQ(IpimgEncode(&image.desc, nullptr, &out, &param), IPIMG_OK);
      EXPECT_EQ(out.size, exact);
    }
  }
}

TEST(IpimgOwnFormats, DecodingHonoursALargerTargetStride) {
  const Image image = imgtest::Pattern(13, 6);
  for (std::uint32_t format : {IPIMG_FORMAT_PNM, IPIMG_FORMAT_BMP}) {
    IpimgResult r;
    Bytes data = imgtest::Encode(image.desc, Param(format, IPIMG_COLOUR_GRAY), &r);
    Image target(13, 6, 16, 0x5A);
    const IPIMGBLOB in = imgtest::BlobOf(data);
    ASSERT_EQ(IpimgDecode(&in, &target.desc), IPIMG_OK);
    EXPECT_EQ(target.Packed(), image.Packed());
    // Column 13 is the first padding byte after the 13 pixels, where a row written one byte too
    // long would show.
    EXPECT_EQ(target.At(13, 2), 0x5A);
    // dataSize still describes the padded buffer of 96 bytes and is not cut down to 13 * 6 = 78.
    EXPECT_EQ(target.desc.dataSize, 16u * 6u);
  }
}

TEST(IpimgOwnFormats, TargetChecks) {
  const Image image = imgtest::Pattern(8, 4);
  IpimgResult r;
  Bytes data = imgtest::Encode(image.desc, Param(IPIMG_FORMAT_PNM, IPIMG_COLOUR_GRAY), &r);
  const IPIMGBLOB in = imgtest::BlobOf(data);
  Bytes pixels(64, 0);
  // A width, height and stride of 0 are filled in from the file, and a stride of 0 counts as the
  // width, so 8 x 4 needs 32 bytes and 31 fail. With a stride of 16 the need is 64, and 63 fail. A
  // size that is given must match the file exactly, whether the target is larger or smaller.
  const struct {
    std::int32_t width, height, stride;
    std::uint32_t dataSize;
    IpimgResult expected;
  } cases[] = {
      {0, 0, 0, 32, IPIMG_OK},          {8, 4, 8, 32, IPIMG_OK},         {9, 4, 0, 64, IPIMG_ERR_PARAM},
      {8, 3, 0, 64, IPIMG_ERR_PARAM},   {8, 4, 7, 64, IPIMG_ERR_PARAM},  {8, 4, 0, 31, IPIMG_ERR_PARAM},
      {8, 4, 16, 63, IPIMG_ERR_PARAM},  {-8, 4, 0, 64, IPIMG_ERR_PARAM},
  };
  for (const auto& c : cases) {
    IPIMG target{kIpimgSize, pixels.data(), c.dataSize, c.width, c.height, c.stride};
    EXPECT_EQ(IpimgDecode(&in, &target), c.expected) << c.width << "x" << c.height << " stride " << c.stride;
    if (c.expected == IPIMG_OK) {
      // Matters for the row of zeros, where the decoder has to write the file's width back into
      // the descriptor.
      EXPECT_EQ(target.width, 8);
    }
  }
}

} // namespace
