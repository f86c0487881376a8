// Row converters between 8-bit pixels and 1-bit, three- and four-byte layouts. The packers
// turn eight pixels into one byte per step and the expanders one byte into eight pixels; only
// the tail of a row goes bit by bit.
#include "imaging/IpimgRows.h"

#include <array>
#include <cstring>

#include "imaging/IpimgWords.h"

namespace {

constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;

// For each byte value, eight bytes of 0xFF or 0x00: byte k is 0xFF when bit 7 - k is set, so
// the leftmost pixel lands at the lowest address.
constexpr std::array<std::uint64_t, 256> MakeBitMasks() {
  std::array<std::uint64_t, 256> masks{};
  for (unsigned value = 0; value < 256; ++value) {
    std::uint64_t mask = 0;
    for (unsigned k = 0; k < 8; ++k) {
      if (value & (0x80u >> k)) mask |= std::uint64_t{0xFF} << (8 * k);
    }
    masks[value] = mask;
  }
  return masks;
}
constexpr std::array<std::uint64_t, 256> kBitMasks = MakeBitMasks();

// The most significant bits of eight pixels as one byte, the first pixel in bit 7. The
// multiplier moves the bit of pixel i (at 8i after the shift) to 63 - i; no two partial
// products meet, so nothing carries.
std::uint8_t BrightByte(std::uint64_t pixels) {
  const std::uint64_t msb = (pixels & 0x8080808080808080ull) >> 7;
  return static_cast<std::uint8_t>((msb * 0x8040201008040201ull) >> 56);
}

std::uint8_t BrightTail(const std::uint8_t* src, std::size_t count) {
  std::uint8_t bits = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (src[i] & 0x80) bits = static_cast<std::uint8_t>(bits | (0x80u >> i));
  }
  return bits;
}

} // namespace

void IpimgExpandBits(std::uint8_t* dst, const std::uint8_t* src, std::size_t w, std::uint8_t zeroValue,
                     std::uint8_t oneValue) {
  const std::uint64_t zeros = kEveryByte * zeroValue;
  const std::uint64_t ones = kEveryByte * oneValue;
  const std::size_t whole = w / 8;
  for (std::size_t i = 0; i < whole; ++i) {
    const std::uint64_t mask = kBitMasks[src[i]];
    IpimgStore64(dst + 8 * i, (ones & mask) | (zeros & ~mask));
  }
  const std::size_t rest = w % 8;
  for (std::size_t i = 0; i < rest; ++i) {
    dst[8 * whole + i] = (src[whole] & (0x80u >> i)) ? oneValue : zeroValue;
  }
}

void IpimgPackBitsBright(std::uint8_t* dst, const std::uint8_t* src, std::size_t w) {
  const std::size_t whole = w / 8;
  for (std::size_t i = 0; i < whole; ++i) dst[i] = BrightByte(IpimgLoad64(src + 8 * i));
  if (w % 8) dst[whole] = BrightTail(src + 8 * whole, w % 8);
}

void IpimgPackBitsDark(std::uint8_t* dst, const std::uint8_t* src, std::size_t w) {
  const std::size_t whole = w / 8;
  for (std::size_t i = 0; i < whole; ++i) dst[i] = static_cast<std::uint8_t>(~BrightByte(IpimgLoad64(src + 8 * i)));
  if (w % 8) dst[whole] = static_cast<std::uint8_t>(~BrightTail(src + 8 * whole, w % 8));
}

void IpimgGrayToRgb(std::uint8_t* dst, const std::uint8_t* src, std::size_t w) {
  for (std::size_t i = 0; i < w; ++i) {
    dst[3 * i] = src[i];
    dst[3 * i + 1] = src[i];
    dst[3 * i + 2] = src[i];
  }
}

void IpimgGrayToYCbCr(std::uint8_t* dst, const std::uint8_t* src, std::size_t w) {
  for (std::size_t i = 0; i < w; ++i) {
    dst[3 * i] = src[i];
    dst[3 * i + 1] = 128;
    dst[3 * i + 2] = 128;
  }
}

void IpimgGrayToBgrx(std::uint8_t* dst, const std::uint8_t* src, std::size_t w) {
  for (std::size_t i = 0; i < w; ++i) {
    const std::uint32_t quad = src[i] * 0x010101u;
    std::memcpy(dst + 4 * i, &quad, sizeof quad);
  }
}

void IpimgRgbToGray(std::uint8_t* dst, const std::uint8_t* src, std::size_t w) {
  for (std::size_t i = 0; i < w; ++i) dst[i] = src[3 * i + 1];
}

void IpimgQuadToGray(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = src[4 * i + 1];
}

void IpimgMapNibbles(std::uint8_t* dst, const std::uint8_t* src, std::size_t w, const std::uint8_t table[16]) {
  for (std::size_t i = 0; i < w; ++i) dst[i] = table[(i % 2 == 0) ? src[i / 2] >> 4 : src[i / 2] & 0x0F];
}

void IpimgMapBytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t w, const std::uint8_t table[256]) {
  for (std::size_t i = 0; i < w; ++i) dst[i] = table[src[i]];
}

void IpimgExpandPnmBits(std::uint8_t* dst, const std::uint8_t* src, std::size_t w, std::size_t h,
                        std::size_t dstStride) {
  const std::size_t srcStride = (w + 7) / 8;
  for (std::size_t row = 0; row < h; ++row) IpimgExpandBits(dst + row * dstStride, src + row * srcStride, w, 255, 0);
}
