// JPEG through libjpeg: what the writer puts in the file, output that does not fit, the
// reader on files made by libjpeg itself, and data it must refuse or survive.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "imaging/IpimgInternal.h"
#include "imaging_support.h"

namespace {

using imgtest::Bytes;
using imgtest::Image;
using imgtest::Param;

// Encodes gray images as JPEG through the library and examines the files with libjpeg itself:
// ReadHeader gives the header fields and comments, and BareJpegDecode the samples. In the other
// direction BareJpeg makes files of kinds the writer tests do not produce, such as progressive or
// CMYK, and the library's decode is compared with libjpeg's. EncodeJpeg also supplies the intact
// file that the damage test cuts short, while FindSof0 locates the frame header that the test of
// unsupported kinds patches.
Bytes EncodeJpeg(const Image& image, std::uint32_t colour, int quality, IPIMGBLOB* comment = nullptr) {
  IpimgResult r;
  const Bytes data = imgtest::Encode(image.desc, Param(IPIMG_FORMAT_JPEG, colour, quality, comment), &r);
  // Not an ASSERT, since those cannot be used in a function that returns a value. After a failure
  // the caller goes on with whatever data came back.
  EXPECT_EQ(r, IPIMG_OK);
  return data;
}

// The header of a JPEG as libjpeg reads it, with its comment markers.
struct JpegHeader {
  int components = 0;
  J_COLOR_SPACE colourSpace = JCS_UNKNOWN;
  bool jfif = false;
  // libjpeg keeps the unit in an unsigned byte, so -1 can never be mistaken for a value read from
  // a file.
  int densityUnit = -1;
  int xDensity = 0, yDensity = 0;
  bool progressive = false;
  std::vector<Bytes> comments;
};

// Uses libjpeg's standard error manager, which ends the process on a fatal error, so pass it
// intact files and not the damaged ones.
JpegHeader ReadHeader(const Bytes& jpeg) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  // The error manager must be in place before the decompressor is created, because creation
  // already reports its errors through it.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  // libjpeg drops comment markers unless told to keep them, so this has to come before the header
  // is read. The limit of 0xFFFF keeps even the longest comment whole.
  jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  JpegHeader h;
  h.components = cinfo.num_components;
  h.colourSpace = cinfo.jpeg_color_space;
  h.jfif = cinfo.saw_JFIF_marker;
  h.densityUnit = cinfo.density_unit;
  h.xDensity = cinfo.X_density;
  h.yDensity = cinfo.Y_density;
  h.progressive = cinfo.progressive_mode;
  // The marker list belongs to cinfo and goes away with it, so the bytes are copied out before the
  // destroy call.
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    h.comments.emplace_back(m->data, m->data + m->data_length);
  }
  jpeg_destroy_decompress(&cinfo);
  return h;
}

// The byte offset of the first SOF0 marker.
std::size_t FindSof0(const Bytes& jpeg) {
  // Starts after the two-byte start marker, so a real result is at least 2 and the 0 returned at
  // the end can stand for not found. Progressive files use another frame marker and give 0.
  for (std::size_t i = 2; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return i;
  }
  return 0;
}

TEST(IpimgJpeg, WrittenDensitiesAndComment) {
  const Image image = imgtest::Pattern(40, 24);
  Bytes text = {'c', 'h', 'k', '1'};
  IPIMGBLOB comment = imgtest::BlobOf(text);
  const JpegHeader h = ReadHeader(EncodeJpeg(image, IPIMG_COLOUR_GRAY, 25, &comment));
  EXPECT_EQ(h.components, 1);
  EXPECT_TRUE(h.jfif);
  // Unit 1 means dots per inch in JFIF, so the file states 200 dpi both ways.
  EXPECT_EQ(h.densityUnit, 1);
  EXPECT_EQ(h.xDensity, 200);
  EXPECT_EQ(h.yDensity, 200);
  EXPECT_FALSE(h.progressive);
  ASSERT_EQ(h.comments.size(), 1u);
  EXPECT_EQ(h.comments[0], text);
  EXPECT_TRUE(ReadHeader(EncodeJpeg(image, IPIMG_COLOUR_BILEVEL, 25)).comments.empty());
}

// The same picture is encoded each time, so quality is the one thing that can change the size. The
// steps are wide enough apart to expect strict growth.
TEST(IpimgJpeg, QualityIsApplied) {
  const Image image = imgtest::Pattern(64, 64);
  const std::size_t q15 = EncodeJpeg(image, IPIMG_COLOUR_GRAY, 15).size();
  const std::size_t q40 = EncodeJpeg(image, IPIMG_COLOUR_GRAY, 40).size();
  const std::size_t q75 = EncodeJpeg(image, IPIMG_COLOUR_GRAY, 75).size();
  const std::size_t q95 = EncodeJpeg(image, IPIMG_COLOUR_GRAY, 95).size();
  EXPECT_LT(q15, q40);
  EXPECT_LT(q40, q75);
  EXPECT_LT(q75, q95);
}

TEST(IpimgJpeg, ColourFromGrayHasNeutralChroma) {
  const Image image = imgtest::Pattern(48, 32);
  const Bytes jpeg = EncodeJpeg(image, IPIMG_COLOUR_COLOUR, 90);
  const JpegHeader h = ReadHeader(jpeg);
  EXPECT_EQ(h.components, 3);
  EXPECT_EQ(h.colourSpace, JCS_YCbCr);

  const Bytes ycbcr = imgtest::BareJpegDecode(jpeg, JCS_YCbCr);
  ASSERT_EQ(ycbcr.size(), 48u * 32u * 3u);
  // Samples come as Y, Cb, Cr triples. Equal red, green and blue give a chroma of 128, and the
  // margin of 1 allows for rounding.
  for (std::size_t i = 0; i < ycbcr.size(); i += 3) {
    EXPECT_NEAR(ycbcr[i + 1], 128, 1);
    EXPECT_NEAR(ycbcr[i + 2], 128, 1);
  }

  const imgtest::Decoded d = imgtest::Decode(jpeg);
  ASSERT_EQ(d.result, IPIMG_OK);
  EXPECT_EQ(d.colour, IPIMG_COLOUR_COLOUR);
  for (int y = 0; y < 32; ++y) {
    // The margin is wide because the pattern has hard dark strokes, which JPEG blurs even at
    // quality 90; the check is against gross errors such as shifted rows.
    for (int x = 0; x < 48; ++x) ASSERT_NEAR(d.image.At(x, y), image.At(x, y), 40) << x << "," << y;
  }
}

TEST(IpimgJpeg, OutputThatDoesNotFit) {
  const Image image = imgtest::Pattern(64, 48);
  const Bytes whole = EncodeJpeg(image, IPIMG_COLOUR_GRAY, 40);
  const IPIMGPARAM param = Param(IPIMG_FORMAT_JPEG, IPIMG_COLOUR_GRAY, 40);
  for (std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{100}, whole.size() - 1}) {
    // One byte more than the stated capacity, so that data() is not null when the capacity is 0
    // and the call fails for lack of room, not for a null pointer.
    Bytes buffer(capacity + 1);
    IPIMGBLOB out{buffer.data(), static_cast<std::uint32_t>(capacity)};
    EXPECT_EQ(IpimgEncode(&image.desc, nullptr, &out, &param), IPIMG_ERR_BUFFER) << capacity;
    // A failed encode leaves the size as the caller set it and does not report how much was
    // needed.
    EXPECT_EQ(out.size, capacity);
  }
  Bytes exact(whole.size());
  IPIMGBLOB out = imgtest::BlobOf(exact);
  ASSERT_EQ(IpimgEncode(&image.desc, nullptr, &out, &param), IPIMG_OK);
  EXPECT_EQ(exact, whole);
}

TEST(IpimgJpeg, ReadsWhatLibjpegWrites) {
  const Image image = imgtest::Pattern(53, 37);
  // The options are given in the order components, quality, progressive, arithmetic, restart rows.
  // The arithmetic case needs a libjpeg built with arithmetic coding.
  const struct {
    const char* what;
    imgtest::BareJpegOptions options;
    std::uint32_t colour;
  } cases[] = {
      {"gray", {1, 75, false, false, 0}, IPIMG_COLOUR_GRAY},
      {"colour", {3, 75, false, false, 0}, IPIMG_COLOUR_COLOUR},
      {"progressive", {1, 60, true, false, 0}, IPIMG_COLOUR_GRAY},
      {"progressive colour", {3, 60, true, false, 0}, IPIMG_COLOUR_COLOUR},
      {"arithmetic", {1, 75, false, true, 0}, IPIMG_COLOUR_GRAY},
      {"restarts", {3, 75, false, false, 1}, IPIMG_COLOUR_COLOUR},
  };
  for (const auto& c : cases) {
    const Bytes jpeg = imgtest::BareJpeg(image, c.options);
    const imgtest::Decoded d = imgtest::Decode(jpeg);
    ASSERT_EQ(d.result, IPIMG_OK) << c.what;
    EXPECT_EQ(d.colour, c.colour) << c.what;
    // Compared exactly, without a margin: both sides decode the same bytes to gray with libjpeg,
    // so any difference comes from the reader's handling of rows or settings.
    EXPECT_EQ(d.image.Packed(), imgtest::BareJpegDecodeGray(jpeg).Packed()) << c.what;
  }
}

TEST(IpimgJpeg, TargetChecksAndStride) {
  const Image image = imgtest::Pattern(21, 9);
  Bytes jpeg = EncodeJpeg(image, IPIMG_COLOUR_GRAY, 80);
  const IPIMGBLOB in = imgtest::BlobOf(jpeg);
  Image wrong(20, 9);
  EXPECT_EQ(IpimgDecode(&in, &wrong.desc), IPIMG_ERR_PARAM);
  Image tooShort(21, 9);
  // 21 x 9 needs 189 bytes and the descriptor now claims 188.
  tooShort.desc.dataSize -= 1;
  EXPECT_EQ(IpimgDecode(&in, &tooShort.desc), IPIMG_ERR_PARAM);
  Image padded(21, 9, 24, 0x5A);
  ASSERT_EQ(IpimgDecode(&in, &padded.desc), IPIMG_OK);
  EXPECT_EQ(padded.Packed(), imgtest::BareJpegDecodeGray(jpeg).Packed());
  // The stride of 24 leaves columns 21 to 23 as padding; column 22 must keep its fill.
  EXPECT_EQ(padded.At(22, 4), 0x5A);
}

TEST(IpimgJpeg, KindsNotReadAreUnsupported) {
  const Image image = imgtest::Pattern(16, 16);
  Bytes twelveBit = imgtest::BareJpeg(image);
  const std::size_t sof = FindSof0(twelveBit);
  ASSERT_GT(sof, 0u);
  // After the marker come two bytes of marker code and two of segment length, so the precision is
  // at offset 4. In lossless below the marker code itself is changed to C3, the lossless frame
  // type.
  twelveBit[sof + 4] = 12; // data precision
  Bytes lossless = imgtest::BareJpeg(image);
  lossless[FindSof0(lossless) + 1] = 0xC3;
  imgtest::BareJpegOptions cmyk;
  cmyk.components = 4;
  for (const Bytes& data : {twelveBit, lossless, imgtest::BareJpeg(image, cmyk)}) {
    const imgtest::Decoded d = imgtest::Decode(data);
    EXPECT_EQ(d.info, IPIMG_ERR_UNSUPPORTED);
    Bytes copy = data;
    const IPIMGBLOB in = imgtest::BlobOf(copy);
    // The target has the file's own size, so the refusal cannot be a size mismatch.
    Image target(16, 16);
    EXPECT_EQ(IpimgDecode(&in, &target.desc), IPIMG_ERR_UNSUPPORTED);
  }
}

TEST(IpimgJpeg, TruncatedAndCorruptData) {
  const Image image = imgtest::Pattern(64, 64);
  const Bytes jpeg = EncodeJpeg(image, IPIMG_COLOUR_GRAY, 75);
  const Image full = imgtest::Decode(jpeg).image;
  // Cut in the middle of the pixel data: the rows before the cut decode as they are, the
  // rest is what libjpeg makes of an early end, the same every time.
  Bytes half(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
  const imgtest::Decoded first = imgtest::Decode(half);
  ASSERT_EQ(first.result, IPIMG_OK);
  EXPECT_EQ(imgtest::Decode(half).image.Packed(), first.image.Packed());
  // The first row lies well before a cut at half the file, so it must equal the decode of the
  // whole file.
  for (int x = 0; x < 64; ++x) EXPECT_EQ(first.image.At(x, 0), full.At(x, 0));
  // Every cut either decodes or fails cleanly.
  for (std::size_t cut = 2; cut < jpeg.size(); cut += 7) {
    Bytes part(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(cut));
    const imgtest::Decoded d = imgtest::Decode(part);
    if (d.info == IPIMG_OK) {
      EXPECT_TRUE(d.result == IPIMG_OK || d.result == IPIMG_ERR_DATA) << cut;
    } else {
      EXPECT_EQ(d.info, IPIMG_ERR_DATA) << cut;
    }
  }
  // The frame header's length of 2 covers just the length field itself, leaving no room for the
  // precision and size a frame must state.
  Bytes garbage = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02, 0x12, 0x34};
  EXPECT_EQ(imgtest::Decode(garbage).info, IPIMG_ERR_DATA);
  // The readers themselves, given no data at all.
  const IPIMGBLOB nothing{nullptr, 0};
  IPIMG img{kIpimgSize, nullptr, 0, 0, 0, 0};
  int components = 0, colourClass = 0;
  // Called directly because the public functions turn away empty input with an argument error
  // first. The readers still have to answer a null pointer and size 0 with a code of their own.
  EXPECT_EQ(IpimgJpegInfoGuarded(&nothing, &img, &components, &colourClass), IPIMG_ERR_DATA);
  EXPECT_EQ(IpimgReadJpegGuarded(&nothing, &img, &components, IPIMG_REQUEST_GRAY8), IPIMG_ERR_DATA);
}

// Both sides are at the limit of 4096 and colour has three samples a pixel, 50,331,648 in total,
// so this is the largest input the encoder can be given.
TEST(IpimgJpeg, LargestColourImageWithinTheMemoryLimit) {
  const Image image(4096, 4096, 0, 0x80);
  IpimgResult r;
  const Bytes jpeg = imgtest::Encode(image.desc, Param(IPIMG_FORMAT_JPEG, IPIMG_COLOUR_COLOUR, 40), &r);
  EXPECT_EQ(r, IPIMG_OK);
  EXPECT_EQ(ReadHeader(jpeg).components, 3);
}

} // namespace
