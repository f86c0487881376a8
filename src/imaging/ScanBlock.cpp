// The scanner data block's header, read within the block.
#include "imaging/ScanBlock.h"

#include <cstring>

namespace krv {

std::uint8_t ScanValueByte(std::int32_t v) {
  // 128 gives 16 + 128 = 144; from 1016 on the cap holds the result at 255.
  if (v > 127) return static_cast<std::uint8_t>((v / 8 < 127 ? v / 8 : 127) + 128);
  return static_cast<std::uint8_t>(v & 0xFF);
}

bool ParseScanBlock(const std::uint8_t* block, std::uint64_t size, ScanBlock& out) {
  out = ScanBlock{};
  if (block == nullptr || size < kScanHeaderSize) return false;
  std::int32_t valueSource = 0;
  std::memcpy(&out.format, block + kScanHeaderFormat, 4);
  std::memcpy(&valueSource, block + kScanHeaderValue, 4);
  std::memcpy(&out.declaredLength, block + kScanHeaderLength, 4);
  out.status = block[kScanHeaderStatus];
  out.detail = block[kScanHeaderDetail];
  out.value = ScanValueByte(valueSource);
  // Cannot wrap, since shorter blocks have already returned. A 100-byte block declaring 80 holds
  // 54, so imageLength becomes 54.
  const std::uint64_t held = size - kScanHeaderSize;
  out.imageLength = held < out.declaredLength ? static_cast<std::uint32_t>(held) : out.declaredLength;
  // Points into the caller's block, which must outlive `out`; with imageLength 0 it must not be
  // read.
  out.image = block + kScanHeaderSize;
  out.whole = true;
  return true;
}

} // namespace krv
