// Eight pixels at a time: unaligned little-endian loads and stores of 64-bit words, for the
// row converters and the rotation.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "the 8-pixel steps read pixels as little-endian words");

inline std::uint64_t IpimgLoad64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void IpimgStore64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, sizeof v); }

// The eight pixels of a word in the opposite order.
inline std::uint64_t IpimgReverse8(std::uint64_t v) { return __builtin_bswap64(v); }
