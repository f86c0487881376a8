// Unaligned loads of the 16- and 32-bit little-endian words in device-event data and command
// replies, read where they stand in the byte stream.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace krv {

static_assert(std::endian::native == std::endian::little, "device data is read as little-endian words");

inline std::uint16_t LoadU16(const void* p) {
  std::uint16_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline std::uint32_t LoadU32(const void* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

} // namespace krv
