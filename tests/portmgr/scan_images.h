// Decodes the images the simulated scanner sends (JPEG, TIFF of any compression, BMP) with the
// codecs themselves, into 8-bit gray, so a test can look at what was drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace krv::test {

struct DecodedImage {
  std::string kind;       // "jpeg", "tiff" or "bmp"
  int width = 0;
  int height = 0;
  int bitsPerSample = 0;  // as the file says
  std::uint32_t compression = 0; // TIFF only
  std::vector<std::uint8_t> gray; // rows top down, 0 black
  std::uint8_t At(int x, int y) const { return gray[static_cast<std::size_t>(y) * width + x]; }
};

// False when the bytes are not a whole image of one of the three kinds.
bool DecodeScanImage(const std::uint8_t* data, std::size_t size, DecodedImage& out);

} // namespace krv::test
