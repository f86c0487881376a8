// Scanner blocks, drawn documents and the stored-image folder of the extended-scanner tests.
#include "xscan_support.h"

#include "support/TraceCapture.h"

#include <cstring>

namespace krv::test {

// A negative `declared` selects the image's own length, so 0 can still be declared. The block's
// size follows the real image in every case: 80 bytes declared as 200 give a header that says 200
// with only 80 bytes behind it.
Bytes ScanBlock(std::uint32_t format, const Bytes& image, std::int64_t declared) {
  Bytes block(kScanHeaderSize + image.size(), 0);
  const std::uint32_t length = declared < 0 ? static_cast<std::uint32_t>(image.size()) : static_cast<std::uint32_t>(declared);
  std::memcpy(block.data() + kScanHeaderFormat, &format, 4);
  std::memcpy(block.data() + kScanHeaderLength, &length, 4);
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!image.empty()) std::memcpy(block.data() + kScanHeaderSize, image.data(), image.size());
  return block;
}

Bytes Bmp(const Image& image) {
  // Starts as an error, so the check below passes only if the encoder reports success.
  IpimgResult result = IPIMG_ERR_DATA;
  Bytes data = imgtest::Encode(image.desc, imgtest::Param(IPIMG_FORMAT_BMP, IPIMG_COLOUR_GRAY), &result);
  EXPECT_EQ(result, IPIMG_OK);
  return data;
}

Bytes Jpeg(const Image& image, int quality) {
  IpimgResult result = IPIMG_ERR_DATA;
  Bytes data = imgtest::Encode(image.desc, imgtest::Param(IPIMG_FORMAT_JPEG, IPIMG_COLOUR_GRAY, quality), &result);
  EXPECT_EQ(result, IPIMG_OK);
  return data;
}

Image Bordered(int width, int height, int border) {
  Image image(width, height, 0, 0);
  // For 120 by 90 with border 5, columns 5 to 114 and rows 5 to 84 turn white.
  for (int y = border; y < height - border; ++y) {
    for (int x = border; x < width - border; ++x) image.At(x, y) = 255;
  }
  return image;
}

// Neither `left` nor `bottom` is clamped: keep `left` at 0 or more and `bottom` within `height`.
Image Check(int width, int height, int left, int bottom) {
  Image image(width, height, 0, 0);
  for (int y = 0; y < bottom; ++y) {
    for (int x = left; x < width; ++x) image.At(x, y) = 255;
  }
  // Printed lines and a magnetic-ink band, dark on the paper.
  for (int y = 60; y < bottom - 40; y += 90) {
    for (int x = left + 80; x < width - 120; ++x) image.At(x, y) = 40;
  }
  // With `bottom` 400 the band covers rows 330 to 349; at 70 or less, `y > 0` leaves it out.
  for (int y = bottom - 70; y > 0 && y < bottom - 50; ++y) {
    for (int x = left + 100; x < left + 700 && x < width; x += 3) image.At(x, y) = 20;
  }
  return image;
}

Image Intake::Current() const {
  Image out;
  scan->ReadCurrentImage([&](const IPIMG& image) {
    out = Image(image.width, image.height);
    for (int y = 0; y < image.height; ++y) {
      // Copying row by row drops any padding where the stride exceeds the width.
      std::memcpy(&out.At(0, y), image.pixels + static_cast<std::size_t>(y) * image.stride, static_cast<std::size_t>(image.width));
    }
  });
  return out;
}

int Intake::CurrentStride() const {
  // Stays -1 if the callback is not run.
  int stride = -1;
  scan->ReadCurrentImage([&](const IPIMG& image) { stride = image.stride; });
  return stride;
}

// `scratch_` is declared before the three variables, so its path exists when they are set and it
// outlives them.
StoredFolder::StoredFolder()
    : tmpdir_("TMPDIR", scratch_.Path()), tmp_("TMP", scratch_.Path()), temp_("TEMP", scratch_.Path()) {}

std::string StoredFolder::Folder() const {
  const std::unique_ptr<platform::StoredImageFolder> folder = platform::StoredImageFolder::Open();
  EXPECT_NE(folder, nullptr);
  std::string utf8;
  if (folder) platform::Utf16ToUtf8(folder->Path(), utf8);
  return utf8;
}

WString Wide(const std::string& text) { return W(text); }

} // namespace krv::test
