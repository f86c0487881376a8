// TIFF through libtiff: the tags the writer sets (read back with the exact types libtiff
// hands out), the three compressions and colour kinds, output that does not fit, and the
// reader on files libtiff writes directly, including the kinds it must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

#include "imaging/IpimgTiff.h"
#include "imaging_support.h"

namespace {

using namespace std::string_literals;
using imgtest::Bytes;
using imgtest::Image;
using imgtest::Param;
using imgtest::TiffTag;

// A failed encode is recorded with format and colour but does not stop the caller: the bytes are
// returned either way, so the caller's next check, on opening or decoding them, has to cope with
// an empty or partial block.
Bytes EncodeTiff(const Image& image, std::uint32_t format, std::uint32_t colour, int quality = 75,
                 IPIMGBLOB* comment = nullptr) {
  IpimgResult r;
  const Bytes data = imgtest::Encode(image.desc, Param(format, colour, quality, comment), &r);
  EXPECT_EQ(r, IPIMG_OK) << format << "/" << colour;
  return data;
}

// A TIFF opened for reading its tags in a test; closed when the object goes.
class OpenTiff {
public:
  // Works on its own copy of the bytes, because the open handle is given pointers to data_ and
  // client_ and both must last as long as it does. A failed open leaves get() null, so a test
  // checks that before it asks for tags.
  explicit OpenTiff(const Bytes& data) : data_(data) {
    tif_ = IpimgTiffOpenMemoryRead(&client_, data_.data(), static_cast<std::uint32_t>(data_.size()));
  }
  // The body runs before the members are destroyed, so TIFFClose still finds client_ and data_
  // alive.
  ~OpenTiff() {
    if (tif_ != nullptr) TIFFClose(tif_);
  }
  // A copy would hold the same handle and close it a second time, and that handle would still
  // point at the client_ and data_ of the first object.
  OpenTiff(const OpenTiff&) = delete;
  OpenTiff& operator=(const OpenTiff&) = delete;
  TIFF* get() const { return tif_; }
  // TIFFGetField is variadic and stores through the pointer in the tag's own type, with no check
  // by the compiler. The getter must match the tag: a 32-bit tag such as the image width read here
  // would write four bytes into two. An unset tag fails the expectation and returns 0xBEEF.
  std::uint16_t U16(std::uint32_t tag) const {
    std::uint16_t v = 0xBEEF;
    EXPECT_EQ(TIFFGetField(tif_, tag, &v), 1) << tag;
    return v;
  }
  std::uint32_t U32(std::uint32_t tag) const {
    std::uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(TIFFGetField(tif_, tag, &v), 1) << tag;
    return v;
  }
  // For rational tags such as the resolutions, libtiff hands out a float, not a double, so the
  // variable must be exactly that type.
  float Float(std::uint32_t tag) const {
    float v = -1;
    EXPECT_EQ(TIFFGetField(tif_, tag, &v), 1) << tag;
    return v;
  }

private:
  Bytes data_;
  IpimgTiffClient client_{};
  TIFF* tif_ = nullptr;
};

// Gives the pixels a bilevel round trip must return: 127 becomes 0 and 128 becomes 255. Bilevel
// tests compare with this, exactly, instead of with the source image.
Bytes Thresholded(const Image& image) {
  Bytes expected = image.Packed();
  for (std::uint8_t& v : expected) v = v >= 128 ? 255 : 0;
  return expected;
}

// Under min-is-white a 1 bit means black, so the encoder has to set bits for dark pixels. The
// final comparison would come back inverted if the photometric tag and the bits disagreed.
TEST(IpimgTiff, Group4IsOneStripOfDarkBits) {
  const Image image = imgtest::Pattern(50, 20);
  // Five characters with no terminating zero. The description is read back below as a C string, so
  // the zero has to be added on the way into the file.
  Bytes text = {'f', 'r', 'o', 'n', 't'};
  IPIMGBLOB comment = imgtest::BlobOf(text);
  const Bytes data = EncodeTiff(image, IPIMG_FORMAT_TIFF_G4, IPIMG_COLOUR_BILEVEL, 0, &comment);
  {
    OpenTiff t(data);
    ASSERT_NE(t.get(), nullptr);
    EXPECT_EQ(t.U32(TIFFTAG_IMAGEWIDTH), 50u);
    EXPECT_EQ(t.U32(TIFFTAG_IMAGELENGTH), 20u);
    EXPECT_EQ(t.U16(TIFFTAG_COMPRESSION), COMPRESSION_CCITTFAX4);
    EXPECT_EQ(t.U16(TIFFTAG_BITSPERSAMPLE), 1);
    EXPECT_EQ(t.U16(TIFFTAG_SAMPLESPERPIXEL), 1);
    EXPECT_EQ(t.U16(TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(t.U32(TIFFTAG_ROWSPERSTRIP), 20u);
    EXPECT_EQ(TIFFNumberOfStrips(t.get()), 1u);
    EXPECT_EQ(t.U16(TIFFTAG_FILLORDER), FILLORDER_MSB2LSB);
    EXPECT_EQ(t.U16(TIFFTAG_PLANARCONFIG), PLANARCONFIG_CONTIG);
    EXPECT_EQ(t.U16(TIFFTAG_RESOLUTIONUNIT), RESUNIT_INCH);
    EXPECT_FLOAT_EQ(t.Float(TIFFTAG_XRESOLUTION), 200.0f);
    EXPECT_FLOAT_EQ(t.Float(TIFFTAG_YRESOLUTION), 200.0f);
    // libtiff returns a pointer to a string it owns, valid only while the file is open, so the
    // comparison stays inside this block.
    const char* description = nullptr;
    ASSERT_EQ(TIFFGetField(t.get(), TIFFTAG_IMAGEDESCRIPTION, &description), 1);
    EXPECT_STREQ(description, "front");
  }
  const imgtest::Decoded d = imgtest::Decode(data);
  ASSERT_EQ(d.result, IPIMG_OK);
  EXPECT_EQ(d.colour, IPIMG_COLOUR_BILEVEL);
  EXPECT_EQ(d.image.Packed(), Thresholded(image)); // dark pixels come back black
}

// A width of 33 is no multiple of eight: a bilevel row takes 5 bytes and its last byte holds a
// single pixel, so mistakes in row rounding show up here.
TEST(IpimgTiff, UncompressedEveryColour) {
  const Image image = imgtest::Pattern(33, 7, 40);
  const struct {
    std::uint32_t colour;
    std::uint16_t bits, samples, photometric;
  } cases[] = {{IPIMG_COLOUR_BILEVEL, 1, 1, PHOTOMETRIC_MINISBLACK},
               {IPIMG_COLOUR_GRAY, 8, 1, PHOTOMETRIC_MINISBLACK},
               {IPIMG_COLOUR_COLOUR, 8, 3, PHOTOMETRIC_RGB}};
  for (const auto& c : cases) {
    const Bytes data = EncodeTiff(image, IPIMG_FORMAT_TIFF_NONE, c.colour);
    {
      OpenTiff t(data);
      ASSERT_NE(t.get(), nullptr);
      EXPECT_EQ(t.U16(TIFFTAG_COMPRESSION), COMPRESSION_NONE);
      EXPECT_EQ(t.U16(TIFFTAG_BITSPERSAMPLE), c.bits);
      EXPECT_EQ(t.U16(TIFFTAG_SAMPLESPERPIXEL), c.samples);
      EXPECT_EQ(t.U16(TIFFTAG_PHOTOMETRIC), c.photometric);
      EXPECT_EQ(t.U32(TIFFTAG_ROWSPERSTRIP), 7u);
    }
    const imgtest::Decoded d = imgtest::Decode(data);
    ASSERT_EQ(d.result, IPIMG_OK) << c.colour;
    EXPECT_EQ(d.colour, c.colour);
    // Nothing is lost without compression, so gray and colour must return the exact source pixels;
    // only bilevel is reduced to two levels.
    EXPECT_EQ(d.image.Packed(), c.colour == IPIMG_COLOUR_BILEVEL ? Thresholded(image) : image.Packed());
  }
}

// TIFF tile sides are multiples of 16, so a 20 x 10 image is rounded up to one tile of 32 x 16 and
// the rest of the tile is filler. The test checks the tags, then the stored samples with their
// filler, then what the decoder returns.
TEST(IpimgTiff, JpegInOneTile) {
  const Image image = imgtest::Pattern(20, 10);
  const Bytes colour = EncodeTiff(image, IPIMG_FORMAT_TIFF_JPEG, IPIMG_COLOUR_COLOUR, 90);
  {
    OpenTiff t(colour);
    ASSERT_NE(t.get(), nullptr);
    ASSERT_TRUE(TIFFIsTiled(t.get()));
    EXPECT_EQ(t.U32(TIFFTAG_TILEWIDTH), 32u);
    EXPECT_EQ(t.U32(TIFFTAG_TILELENGTH), 16u);
    EXPECT_EQ(TIFFNumberOfTiles(t.get()), 1u);
    EXPECT_EQ(t.U32(TIFFTAG_SUBFILETYPE), static_cast<std::uint32_t>(FILETYPE_PAGE));
    EXPECT_EQ(t.U16(TIFFTAG_COMPRESSION), COMPRESSION_JPEG);
    EXPECT_EQ(t.U16(TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_YCBCR);
    EXPECT_EQ(t.U16(TIFFTAG_SAMPLESPERPIXEL), 3);
    EXPECT_EQ(t.U16(TIFFTAG_YCBCRPOSITIONING), YCBCRPOSITION_COSITED);
    EXPECT_EQ(t.U16(TIFFTAG_ORIENTATION), ORIENTATION_TOPLEFT);
    // The page pair starts at 9, 9, so that a 0 read for the page number is known to have been
    // written by the call. Both of these tags return two values and need two pointers.
    std::uint16_t sub[2] = {0, 0}, page[2] = {9, 9};
    ASSERT_EQ(TIFFGetField(t.get(), TIFFTAG_YCBCRSUBSAMPLING, &sub[0], &sub[1]), 1);
    // Factors of 1 and 1 keep chroma at full resolution. The tile read below counts on it: each
    // pixel has three samples, giving 32 * 16 * 3 = 1536 bytes.
    EXPECT_EQ(sub[0], 1);
    EXPECT_EQ(sub[1], 1);
    ASSERT_EQ(TIFFGetField(t.get(), TIFFTAG_PAGENUMBER, &page[0], &page[1]), 1);
    EXPECT_EQ(page[0], 0);
    EXPECT_EQ(page[1], 1);
    float* reference = nullptr;
    ASSERT_EQ(TIFFGetField(t.get(), TIFFTAG_REFERENCEBLACKWHITE, &reference), 1);
    // Black and white reference pairs for Y, Cb and Cr in turn; the chroma pairs start at 128,
    // their neutral value. The array read through the pointer belongs to libtiff.
    const float expected[6] = {0, 255, 128, 255, 128, 255};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(reference[i], expected[i]);
    // The tile as stored, before any colour conversion: the area outside the image is 0x7F
    // (exactly so in the 8 x 8 blocks that hold none of the image).
    ASSERT_EQ(TIFFSetField(t.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RAW), 1);
    // The size is asked for after the colour mode is set, since the mode can change how many bytes
    // a decoded tile takes.
    Bytes tile(static_cast<std::size_t>(TIFFTileSize(t.get())));
    ASSERT_EQ(TIFFReadEncodedTile(t.get(), 0, tile.data(), static_cast<tmsize_t>(tile.size())),
              static_cast<tmsize_t>(32 * 16 * 3));
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 32; ++x) {
        // Samples are interleaved as Y, Cb, Cr. Pixel (24, 1) is at (1 * 32 + 24) * 3 = 168.
        const std::uint8_t* sample = &tile[(y * 32 + x) * 3];
        // The image ends at column 19, inside the block covering columns 16 to 23, so column 24 is
        // the first that no image pixel influences. Luma in columns 20 to 23, and below row 9 left
        // of them, shares blocks with the image; compression blurs it, so it goes unchecked.
        if (x >= 24) {
          EXPECT_NEAR(sample[0], 0x7F, 1) << x << "," << y; // blocks wholly outside the image
        } else if (x < 20 && y < 10) {
          EXPECT_NEAR(sample[0], image.At(x, y), 24) << x << "," << y;
        }
        // Chroma is checked over the whole tile: gray pixels have neutral chroma of 128 and the
        // filler is 127, so one tolerance covers both.
        EXPECT_NEAR(sample[1], 0x7F, 3);
        EXPECT_NEAR(sample[2], 0x7F, 3);
      }
    }
  }
  const Bytes gray = EncodeTiff(image, IPIMG_FORMAT_TIFF_JPEG, IPIMG_COLOUR_GRAY, 90);
  {
    OpenTiff t(gray);
    ASSERT_NE(t.get(), nullptr);
    EXPECT_EQ(t.U16(TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(t.U16(TIFFTAG_SAMPLESPERPIXEL), 1);
  }
  for (const Bytes* data : {&colour, &gray}) {
    const imgtest::Decoded d = imgtest::Decode(*data);
    ASSERT_EQ(d.result, IPIMG_OK);
    EXPECT_EQ(d.image.Width(), 20);
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 20; ++x) ASSERT_NEAR(d.image.At(x, y), image.At(x, y), 40) << x << "," << y;
    }
  }
  // The buffer is ample for a 20 x 10 image, so the refusal below comes from asking for bilevel
  // with JPEG and not from lack of room.
  Bytes buffer(8192);
  IPIMGBLOB out = imgtest::BlobOf(buffer);
  const IPIMGPARAM bilevel = Param(IPIMG_FORMAT_TIFF_JPEG, IPIMG_COLOUR_BILEVEL, 50);
  EXPECT_EQ(IpimgEncode(&image.desc, nullptr, &out, &bilevel), IPIMG_ERR_DATA);
}

TEST(IpimgTiff, TagKindsLibtiffTakes) {
  // The writer also sets the old-style JPEG process tag with JPEG compression; libtiff 4.5
  // refuses it, and nothing depends on it. The quality pseudo-tag is taken.
  Bytes buffer(4096);
  IpimgTiffClient client;
  TIFF* tif = IpimgTiffOpenMemory(&client, buffer.data(), static_cast<std::uint32_t>(buffer.size()), "w");
  ASSERT_NE(tif, nullptr);
  // Compression has to be set first: the quality pseudo-tag belongs to the JPEG codec and is
  // unknown to libtiff until that codec is chosen.
  EXPECT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG), 1);
  EXPECT_EQ(TIFFSetField(tif, TIFFTAG_JPEGPROC, JPEGPROC_BASELINE), 0);
  EXPECT_EQ(TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 40), 1);
  // This pseudo-tag is passed as an int, unlike the 16-bit tags, so the variable must be an int.
  int quality = 0;
  EXPECT_EQ(TIFFGetField(tif, TIFFTAG_JPEGQUALITY, &quality), 1);
  EXPECT_EQ(quality, 40);
  TIFFClose(tif);

  // The reader's tag record: every 16-bit field read into its own width.
  const Bytes data = imgtest::BareTiff({{TIFFTAG_IMAGEWIDTH, 9}, {TIFFTAG_IMAGELENGTH, 3}, {TIFFTAG_BITSPERSAMPLE, 1},
                                        {TIFFTAG_SAMPLESPERPIXEL, 1}, {TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3},
                                        {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK}, {TIFFTAG_FILLORDER, FILLORDER_LSB2MSB},
                                        {TIFFTAG_ROWSPERSTRIP, 2}},
                                       {{0xF0, 0x80}, {0x0F, 0x00}, {0xAA, 0x80}});
  OpenTiff t(data);
  ASSERT_NE(t.get(), nullptr);
  IpimgTiffTags tags;
  // Filled with a pattern so that a member the call leaves wholly or partly unwritten cannot look
  // right by chance. On a little-endian machine, a 16-bit 3 stored in a 32-bit member would read
  // 0xCCCC0003.
  std::memset(&tags, 0xCC, sizeof tags);
  IpimgTiffGetTags(t.get(), &tags);
  EXPECT_EQ(tags.width, 9u);
  EXPECT_EQ(tags.length, 3u);
  EXPECT_EQ(tags.rowsPerStrip, 2u);
  EXPECT_EQ(tags.compression, COMPRESSION_CCITTFAX3);
  EXPECT_EQ(tags.photometric, PHOTOMETRIC_MINISBLACK);
  EXPECT_EQ(tags.samplesPerPixel, 1);
  EXPECT_EQ(tags.bitsPerSample, 1);
  EXPECT_EQ(tags.fillOrder, FILLORDER_LSB2MSB);
  const imgtest::Decoded d = imgtest::Decode(data);
  ASSERT_EQ(d.result, IPIMG_OK);
  // The ninth pixel is the top bit of the second byte: 0xF0, 0x80 gives four white, four black,
  // one white. Three rows at two per strip also cross a strip boundary. The s suffix is needed
  // because the strings contain zero bytes, at which a plain literal would end.
  EXPECT_EQ(imgtest::ToRows(d.image), (std::vector<std::string>{"\xFF\xFF\xFF\xFF\0\0\0\0\xFF"s,
                                                                "\0\0\0\0\xFF\xFF\xFF\xFF\0"s,
                                                                "\xFF\0\xFF\0\xFF\0\xFF\0\xFF"s}));
}

// Repeats each gray value bytesPerPixel times. With 3 that makes RGB with equal components; with 2
// it serves as one 16-bit sample or as two 8-bit ones, depending on the tags given with it.
std::vector<Bytes> Rows(const Image& image, std::size_t bytesPerPixel = 1) {
  std::vector<Bytes> rows;
  for (int y = 0; y < image.Height(); ++y) {
    Bytes row;
    for (int x = 0; x < image.Width(); ++x) row.insert(row.end(), bytesPerPixel, image.At(x, y));
    rows.push_back(row);
  }
  return rows;
}

TEST(IpimgTiff, ReadsWhatLibtiffWrites) {
  const Image image = imgtest::Pattern(23, 19);
  // 19 rows at 4 per strip make five strips, the last holding only 3 rows, so the reader must
  // handle a short final strip.
  const std::vector<TiffTag> gray8 = {{TIFFTAG_IMAGEWIDTH, 23}, {TIFFTAG_IMAGELENGTH, 19}, {TIFFTAG_BITSPERSAMPLE, 8},
                                      {TIFFTAG_SAMPLESPERPIXEL, 1}, {TIFFTAG_ROWSPERSTRIP, 4}};
  // Takes the list by value, so gray8 stays unchanged and can be extended afresh for each file.
  auto with = [&](std::vector<TiffTag> tags, TiffTag more) {
    tags.push_back(more);
    return tags;
  };
  // The min-is-white file stores the same bytes as the others, so a stored 10 must be read as 245.
  Bytes inverted = image.Packed();
  for (std::uint8_t& v : inverted) v = static_cast<std::uint8_t>(255 - v);

  // Several strips, either byte order, min-is-white, RGB.
  const Bytes strips = imgtest::BareTiff(with(gray8, {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK}), Rows(image));
  const Bytes bigEndian = imgtest::BareTiff(with(gray8, {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK}), Rows(image), true);
  const Bytes minIsWhite = imgtest::BareTiff(with(gray8, {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE}), Rows(image));
  const Bytes rgb = imgtest::BareTiff({{TIFFTAG_IMAGEWIDTH, 23}, {TIFFTAG_IMAGELENGTH, 19}, {TIFFTAG_BITSPERSAMPLE, 8},
                                       {TIFFTAG_SAMPLESPERPIXEL, 3}, {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB}},
                                      Rows(image, 3));
  // Big-endian files begin with "MM"; this makes sure the byte order really differs before the
  // decode result is taken as proof.
  ASSERT_EQ(bigEndian[0], 'M');
  for (const auto& [data, expected, colour] : {std::tuple{&strips, image.Packed(), IPIMG_COLOUR_GRAY},
                                               std::tuple{&bigEndian, image.Packed(), IPIMG_COLOUR_GRAY},
                                               std::tuple{&minIsWhite, inverted, IPIMG_COLOUR_GRAY},
                                               std::tuple{&rgb, image.Packed(), IPIMG_COLOUR_COLOUR}}) {
    const imgtest::Decoded d = imgtest::Decode(*data);
    ASSERT_EQ(d.result, IPIMG_OK);
    EXPECT_EQ(d.colour, colour);
    EXPECT_EQ(d.image.Packed(), expected);
  }

}

// The image cut into uncompressed tiles of tileWidth x tileLength pixels, row of tiles after
// row of tiles, with the area outside the image 0.
std::vector<Bytes> Tiles(const Image& image, int tileWidth, int tileLength, int samples) {
  std::vector<Bytes> tiles;
  // Walks the tile grid in the order TIFF numbers tiles: left to right, then down. An image of 53
  // x 37 in 16 x 16 tiles gives 4 across and 3 down, 12 in all.
  for (int top = 0; top < image.Height(); top += tileLength) {
    for (int left = 0; left < image.Width(); left += tileWidth) {
      // Tiles at the right and bottom edges keep their full size, since TIFF does not store
      // shortened ones; the loops below stop at the image's edge and leave the zeros.
      Bytes tile(static_cast<std::size_t>(tileWidth * tileLength * samples), 0);
      for (int y = top; y < std::min(top + tileLength, image.Height()); ++y) {
        for (int x = left; x < std::min(left + tileWidth, image.Width()); ++x) {
          // Offset within this tile, not the image. With 48 x 16 tiles of three samples, pixel
          // (50, 17) is in the tile at (48, 16), so it goes to (1 * 48 + 2) * 3 = 150.
          const auto at = static_cast<std::size_t>(((y - top) * tileWidth + x - left) * samples);
          std::fill_n(tile.begin() + static_cast<std::ptrdiff_t>(at), samples, image.At(x, y));
        }
      }
      tiles.push_back(tile);
    }
  }
  return tiles;
}

TEST(IpimgTiff, ReadsUncompressedTilesOfAnySize) {
  // Tiles as a copy with 16 x 16 or 48 x 16 tiles makes them: their byte counts are no
  // multiple of 1024, which libtiff reads only from a file it maps.
  const Image image = imgtest::Pattern(53, 37);
  // The first four cases hold 256, 768, 768 and 2304 bytes a tile. The last is exactly 1024 and
  // covers the other side; its tiles are also taller than the whole image.
  const struct {
    std::uint32_t tileWidth, tileLength, samples;
  } cases[] = {{16, 16, 1}, {16, 16, 3}, {48, 16, 1}, {48, 16, 3}, {16, 64, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tileWidth) + "x" + std::to_string(c.tileLength) + ", samples " + std::to_string(c.samples));
    const Bytes tiled = imgtest::BareTiff(
        {{TIFFTAG_IMAGEWIDTH, 53}, {TIFFTAG_IMAGELENGTH, 37}, {TIFFTAG_BITSPERSAMPLE, 8},
         {TIFFTAG_SAMPLESPERPIXEL, c.samples},
         {TIFFTAG_PHOTOMETRIC, c.samples == 3 ? std::uint32_t{PHOTOMETRIC_RGB} : std::uint32_t{PHOTOMETRIC_MINISBLACK}},
         {TIFFTAG_TILEWIDTH, c.tileWidth}, {TIFFTAG_TILELENGTH, c.tileLength}},
        Tiles(image, static_cast<int>(c.tileWidth), static_cast<int>(c.tileLength), static_cast<int>(c.samples)));
    const Bytes untouched = tiled;
    const imgtest::Decoded d = imgtest::Decode(tiled);
    EXPECT_EQ(d.info, IPIMG_OK);
    ASSERT_EQ(d.result, IPIMG_OK);
    EXPECT_EQ(d.colour, c.samples == 3 ? IPIMG_COLOUR_COLOUR : IPIMG_COLOUR_GRAY);
    EXPECT_EQ(d.image.Packed(), image.Packed());
    EXPECT_EQ(tiled, untouched) << "the caller's block is only read";
  }
}

// Reads an open TIFF both ways into a target of its size.
struct BothWays {
  // Both results start as failures, so a file that cannot be opened counts as failing both ways.
  IpimgResult strips = IPIMG_ERR_DATA, rgba = IPIMG_ERR_DATA;
  Bytes stripPixels, rgbaPixels;
  bool applies = false;
};

// Both readers use the same handle, strips first, so the raster read also has to work after strips
// have been read. The strip reader is called even when applies is false; the checks that expect
// false look at nothing else.
BothWays ReadBothWays(const Bytes& data) {
  BothWays both;
  OpenTiff t(data);
  if (t.get() == nullptr) return both;
  IpimgTiffTags tags;
  IpimgTiffGetTags(t.get(), &tags);
  both.applies = IpimgTiffGrayStripsApply(t.get(), tags);
  // Both targets start with the same fill, so a pixel that only one reader writes shows up as a
  // difference, unless its value happens to be the fill.
  Image a(static_cast<int>(tags.width), static_cast<int>(tags.length), 0, 0x11);
  Image b = a;
  both.strips = IpimgTiffReadGrayStrips(t.get(), tags, &a.desc);
  both.rgba = IpimgTiffReadRgba(t.get(), tags, &b.desc);
  both.stripPixels = a.Packed();
  both.rgbaPixels = b.Packed();
  return both;
}

// The two readers are compared with each other and not with the source, because packing to 1 or 4
// bits and JPEG both lose detail. A width of 29 leaves unused bits at the end of each 1-bit and
// 4-bit row.
TEST(IpimgTiff, GrayStripsReadAsTheRgbaRasterDoes) {
  const Image image = imgtest::Pattern(29, 13);
  struct Layout {
    std::uint32_t bits, compression, rowsPerStrip, fillOrder;
  };
  // Most strip heights leave a short last strip: 13 rows at 4 per strip end with one row. JPEG
  // strips must be a multiple of 8 rows unless one strip holds the whole image, hence 8 and 13.
  const Layout layouts[] = {{1, COMPRESSION_NONE, 13, 1}, {1, COMPRESSION_CCITTFAX4, 13, 1}, {1, COMPRESSION_CCITTFAX3, 4, 2},
                            {1, COMPRESSION_CCITTFAX4, 1, 2}, {4, COMPRESSION_NONE, 5, 1},      {8, COMPRESSION_NONE, 3, 1},
                            {8, COMPRESSION_JPEG, 8, 1},     {8, COMPRESSION_JPEG, 13, 1}};
  for (const Layout& l : layouts) {
    for (std::uint32_t photometric : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK}) {
      const std::vector<Bytes> rows = imgtest::PackedRows(image, static_cast<int>(l.bits));
      const Bytes data = imgtest::BareTiff({{TIFFTAG_IMAGEWIDTH, 29}, {TIFFTAG_IMAGELENGTH, 13},
                                            {TIFFTAG_BITSPERSAMPLE, l.bits}, {TIFFTAG_SAMPLESPERPIXEL, 1},
                                            {TIFFTAG_COMPRESSION, l.compression}, {TIFFTAG_PHOTOMETRIC, photometric},
                                            {TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip}, {TIFFTAG_FILLORDER, l.fillOrder}},
                                           rows);
      const auto what = [&] {
        return std::to_string(l.bits) + " bits, compression " + std::to_string(l.compression) + ", photometric " +
               std::to_string(photometric) + ", " + std::to_string(l.rowsPerStrip) + " rows a strip";
      };
      const BothWays both = ReadBothWays(data);
      EXPECT_TRUE(both.applies) << what();
      ASSERT_EQ(both.strips, IPIMG_OK) << what();
      ASSERT_EQ(both.rgba, IPIMG_OK) << what();
      EXPECT_EQ(both.stripPixels, both.rgbaPixels) << what();
      // Damaged: the same data cut short fails, or succeeds with the same pixels, both ways.
      for (std::size_t cut : {data.size() / 2, data.size() * 3 / 4}) {
        const BothWays damaged = ReadBothWays(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut)));
        // Only success or failure has to agree; the error codes may differ between the two
        // readers.
        EXPECT_EQ(damaged.strips == IPIMG_OK, damaged.rgba == IPIMG_OK) << what() << " cut at " << cut;
        if (damaged.strips == IPIMG_OK && damaged.rgba == IPIMG_OK) {
          EXPECT_EQ(damaged.stripPixels, damaged.rgbaPixels) << what() << " cut at " << cut;
        }
      }
    }
  }
  // Without a photometric tag libtiff's raster takes one sample as min-is-white under a fax
  // compression and as min-is-black otherwise; so do the strips.
  const Bytes untagged = imgtest::BareTiff({{TIFFTAG_IMAGEWIDTH, 29}, {TIFFTAG_IMAGELENGTH, 13}, {TIFFTAG_BITSPERSAMPLE, 8}},
                                           Rows(image));
  const BothWays plain = ReadBothWays(untagged);
  EXPECT_TRUE(plain.applies);
  ASSERT_EQ(plain.strips, IPIMG_OK);
  EXPECT_EQ(plain.stripPixels, plain.rgbaPixels);
  EXPECT_EQ(plain.stripPixels, image.Packed());
  // Bits and samples per pixel are left out as well, so TIFF's defaults of 1 and 1 apply and each
  // row is two bytes of 8 pixels.
  const Bytes untaggedFax = imgtest::BareTiff(
      {{TIFFTAG_IMAGEWIDTH, 16}, {TIFFTAG_IMAGELENGTH, 2}, {TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4}}, {{0xF0, 0x0F}, {0, 0}});
  const BothWays fax = ReadBothWays(untaggedFax);
  ASSERT_EQ(fax.strips, IPIMG_OK);
  EXPECT_EQ(fax.stripPixels, fax.rgbaPixels);
  EXPECT_EQ(fax.stripPixels[0], 0); // a 1 bit is black

  // Tiled, colour and bottom-up images take the raster.
  EXPECT_FALSE(ReadBothWays(EncodeTiff(image, IPIMG_FORMAT_TIFF_JPEG, IPIMG_COLOUR_GRAY)).applies);
  EXPECT_FALSE(ReadBothWays(EncodeTiff(image, IPIMG_FORMAT_TIFF_NONE, IPIMG_COLOUR_COLOUR)).applies);
  const Bytes bottomUp = imgtest::BareTiff({{TIFFTAG_IMAGEWIDTH, 29}, {TIFFTAG_IMAGELENGTH, 13}, {TIFFTAG_BITSPERSAMPLE, 8},
                                            {TIFFTAG_PHOTOMETRIC, 1}, {TIFFTAG_ORIENTATION, ORIENTATION_BOTLEFT}},
                                           Rows(image));
  EXPECT_FALSE(ReadBothWays(bottomUp).applies);
  const imgtest::Decoded d = imgtest::Decode(bottomUp);
  ASSERT_EQ(d.result, IPIMG_OK);
  // With a bottom-left origin the first stored row is the bottom one, so the decoded top row is
  // the last stored row, 13 - 1 = 12.
  EXPECT_EQ(d.image.At(0, 0), image.At(0, 12));
}

// Each file is well formed, so the answer must be "unsupported" and not "bad data". Both the
// information query and a direct decode must say so, for callers that skip the query.
TEST(IpimgTiff, KindsNotReadAreUnsupported) {
  const Image image = imgtest::Pattern(8, 4);
  const std::vector<TiffTag> base = {{TIFFTAG_IMAGEWIDTH, 8}, {TIFFTAG_IMAGELENGTH, 4}, {TIFFTAG_PHOTOMETRIC, 1}};
  auto with = [&](std::vector<TiffTag> more) {
    std::vector<TiffTag> tags = base;
    tags.insert(tags.end(), more.begin(), more.end());
    return tags;
  };
  const Bytes sixteen = imgtest::BareTiff(with({{TIFFTAG_BITSPERSAMPLE, 16}, {TIFFTAG_SAMPLESPERPIXEL, 1}}), Rows(image, 2));
  const Bytes lzw = imgtest::BareTiff(with({{TIFFTAG_BITSPERSAMPLE, 8}, {TIFFTAG_COMPRESSION, COMPRESSION_LZW}}), Rows(image));
  const Bytes twoSamples = imgtest::BareTiff(
      with({{TIFFTAG_BITSPERSAMPLE, 8}, {TIFFTAG_SAMPLESPERPIXEL, 2}}), Rows(image, 2));
  for (const Bytes* data : {&sixteen, &lzw, &twoSamples}) {
    EXPECT_EQ(imgtest::Decode(*data).info, IPIMG_ERR_UNSUPPORTED);
    Bytes copy = *data;
    const IPIMGBLOB in = imgtest::BlobOf(copy);
    // The target has the right size, which rules out a parameter error as the reason for the
    // refusal.
    Image target(8, 4);
    EXPECT_EQ(IpimgDecode(&in, &target.desc), IPIMG_ERR_UNSUPPORTED);
  }
}

TEST(IpimgTiff, OutputThatDoesNotFit) {
  const Image image = imgtest::Pattern(64, 32);
  for (std::uint32_t format : {IPIMG_FORMAT_TIFF_NONE, IPIMG_FORMAT_TIFF_G4, IPIMG_FORMAT_TIFF_JPEG}) {
    // Group 4 codes only 1-bit pixels and the JPEG kind refuses bilevel, so no single colour kind
    // would do for all three formats.
    const std::uint32_t colour = format == IPIMG_FORMAT_TIFF_G4 ? IPIMG_COLOUR_BILEVEL : IPIMG_COLOUR_GRAY;
    const Bytes whole = EncodeTiff(image, format, colour);
    // Quality is left to Param's default here while EncodeTiff passes 75. The JPEG output is
    // compared byte for byte below, so both must mean the same setting.
    const IPIMGPARAM param = Param(format, colour);
    // Covers no room at all, room for just the 8-byte TIFF header, half the file, and one byte too
    // few.
    for (std::size_t capacity : {std::size_t{0}, std::size_t{8}, whole.size() / 2, whole.size() - 1}) {
      // The extra byte keeps data() from being null when capacity is 0; the blob still states only
      // capacity, so the encoder is told nothing of it.
      Bytes buffer(capacity + 1);
      IPIMGBLOB out{buffer.data(), static_cast<std::uint32_t>(capacity)};
      EXPECT_EQ(IpimgEncode(&image.desc, nullptr, &out, &param), IPIMG_ERR_BUFFER) << format << " into " << capacity;
      // A failed encode must leave the caller's size as it was, not report a partial length.
      EXPECT_EQ(out.size, capacity);
    }
    Bytes exact(whole.size());
    IPIMGBLOB out = imgtest::BlobOf(exact);
    ASSERT_EQ(IpimgEncode(&image.desc, nullptr, &out, &param), IPIMG_OK) << format;
    EXPECT_EQ(exact, whole);
  }
}

TEST(IpimgTiff, TargetChecksAndDamagedData) {
  const Image image = imgtest::Pattern(30, 12);
  Bytes data = EncodeTiff(image, IPIMG_FORMAT_TIFF_NONE, IPIMG_COLOUR_GRAY);
  const IPIMGBLOB in = imgtest::BlobOf(data);
  // One row too many: the target must match the image exactly, and a larger one is refused too.
  Image wrong(30, 13);
  EXPECT_EQ(IpimgDecode(&in, &wrong.desc), IPIMG_ERR_PARAM);
  Image padded(30, 12, 32, 0x5A);
  ASSERT_EQ(IpimgDecode(&in, &padded.desc), IPIMG_OK);
  EXPECT_EQ(padded.Packed(), image.Packed());
  // Rows are 32 bytes apart but hold 30 pixels, so column 31 is padding. It must keep its fill,
  // which shows that the decoder did not write past the width.
  EXPECT_EQ(padded.At(31, 11), 0x5A);

  // Every cut of the file fails cleanly or decodes.
  for (std::size_t cut = 2; cut < data.size(); cut += 13) {
    Bytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut));
    const imgtest::Decoded d = imgtest::Decode(part);
    if (d.info == IPIMG_OK) {
      EXPECT_TRUE(d.result == IPIMG_OK || d.result == IPIMG_ERR_DATA) << cut;
    } else {
      EXPECT_TRUE(d.info == IPIMG_ERR_DATA || d.info == IPIMG_ERR_UNSUPPORTED) << cut;
    }
  }
  // A complete little-endian header whose first directory is said to be at offset 8, exactly where
  // the data ends.
  EXPECT_EQ(imgtest::Decode(Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}).info, IPIMG_ERR_DATA);
}

} // namespace
