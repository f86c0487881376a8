// libFuzzer target over what the library reads from the scanner: a data block's header with the
// image behind it, and the number lists of the image-list and cropping-area replies. Nothing
// read may lie outside the input.
#include "device/ScannerReplies.h"
#include "imaging/ScanBlock.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so that a read past its end is caught.
  const std::vector<std::uint8_t> copy(data, data + size);
  krv::ScanBlock block;
  if (krv::ParseScanBlock(copy.data(), copy.size(), block)) {
    const std::uint8_t* end = copy.data() + copy.size();
    if (block.image < copy.data() || block.image + block.imageLength > end) std::abort();
    volatile std::uint8_t sink = 0;
    for (std::uint32_t i = 0; i < block.imageLength; ++i) sink = static_cast<std::uint8_t>(sink ^ block.image[i]);
  }
  std::vector<std::int32_t> ids;
  (void)krv::ParseSeparatedInts(reinterpret_cast<const char*>(copy.data()), static_cast<std::uint32_t>(copy.size()), 0x1F, &ids);
  if (ids.size() > copy.size()) std::abort();
  return 0;
}
