// A scanner data block as the printer delivers it: the 46-byte header, then the encoded image.
// The header is read here, once, within the block's size.
#pragma once

#include <cstdint>

namespace krv {

// The header's fields the library reads (little-endian, unaligned).
inline constexpr std::uint32_t kScanHeaderSize = 46;
inline constexpr std::uint32_t kScanHeaderStatus = 4;
inline constexpr std::uint32_t kScanHeaderDetail = 5;
inline constexpr std::uint32_t kScanHeaderFormat = 6;
inline constexpr std::uint32_t kScanHeaderValue = 34;
inline constexpr std::uint32_t kScanHeaderLength = 42;

// Status bits of a delivered image: the data did not fit the caller's buffer (set by the
// library); and the two bits with which the printer reports that the scan failed.
inline constexpr std::uint8_t kScanStatusCut = 0x40;
inline constexpr std::uint8_t kScanStatusErrors = 0x20 | 0x80;

struct ScanBlock {
  bool whole = false;               // the block holds at least its header
  std::uint8_t status = 0;          // as the printer sent it
  std::uint8_t detail = 0;
  std::uint32_t format = 0;         // the image-format value: 100 x the first digit's code + the second's
  std::uint8_t value = 0;           // the value byte derived from the header's value source
  std::uint32_t declaredLength = 0; // the image length the header gives
  const std::uint8_t* image = nullptr;
  std::uint32_t imageLength = 0;    // the image bytes the block really holds: never past its end

  // The block holds fewer image bytes than its header gives: the image is cut, never complete.
  bool Short() const { return imageLength < declaredLength; }
};

// Reads the header of `block` (`size` bytes). False, with `out` empty, when the block is shorter
// than its header; otherwise the image is the header's length of bytes after the header, cut to
// what the block holds.
bool ParseScanBlock(const std::uint8_t* block, std::uint64_t size, ScanBlock& out);

// The value byte of a header's value source v: min(v / 8, 127) + 128 above 127, else its low byte.
std::uint8_t ScanValueByte(std::int32_t v);

} // namespace krv
