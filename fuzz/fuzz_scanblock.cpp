// libFuzzer target over the scanner data block, header and image data together, through the
// image intake of a printer's scan-data state, then a crop of the image stored and read back
// (memory storage). The input is one block as the printer delivers it; the header's first
// byte, which the library does not read, chooses the intake's settings: bit 0 auto size, bit 1
// rotate, bit 2 scan unit '1', bits 3 to 7 the cut size in tenths of 10.
#include "KrvStmApi.h"
#include "imaging/CExScanData.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so that a read past the block is caught.
  const std::vector<std::uint8_t> block(data, data + size);
  krv::CExScanData scan;
  Require(scan.Initialize() == 0);
  const std::uint8_t settings = size > 0 ? block[0] : 0;
  scan.SetAutoSize((settings & 1) != 0);
  scan.SetRotate((settings & 2) != 0);
  scan.SetScanUnit((settings & 4) != 0 ? '1' : '0');
  scan.SetCutSize(static_cast<std::uint32_t>(settings >> 3) * 10);

  const std::int32_t result = scan.SetScanImage(block.data(), block.size());
  Require(result == 0 || result == KRV_ERR_NO_DATA || result == KRV_ERR_IMAGE_TYPE || result == KRV_ERR_IMAGE_FAILED ||
          result == KRV_ERR_NO_MEMORY);
  Require(scan.LastIntakeStatus() == result);
  const bool held = scan.ReadCurrentImage([](const IPIMG& image) {
    Require(image.width >= 1 && image.height >= 1 && image.stride >= image.width);
    Require(static_cast<std::uint64_t>(image.stride) * static_cast<std::uint64_t>(image.height) <= image.dataSize);
  });
  Require(held == (result == 0));

  // A crop of the whole document and one reaching past it, stored and copied back.
  Require(scan.DefineCropArea(1, 0, 0, 0, 0) == 0);
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  scan.DocumentSize(&width, &height);
  Require(scan.DefineCropArea(2, static_cast<std::uint16_t>(width / 2), static_cast<std::uint16_t>(height / 2), 0xFFFF, 0xFFFF) == 0);
  for (const std::uint8_t area : {1, 2}) {
    const std::int32_t stored = scan.StoreImage(krv::CExScanData::Storage::Memory, 1, area, nullptr, nullptr, area);
    if (stored != 0) continue;
    Require(held);
    std::uint32_t needed = 0;
    std::uint8_t probe = 0;
    Require(scan.RetrieveImage(1, area, nullptr, nullptr, &needed, &probe) == KRV_ERR_BUFFER_OVERFLOW);
    std::vector<std::uint8_t> out(needed);
    std::uint32_t got = needed;
    Require(scan.RetrieveImage(1, area, nullptr, nullptr, &got, out.data()) == 0 && got == needed);
  }
  return 0;
}
