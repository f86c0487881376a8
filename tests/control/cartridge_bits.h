// The ink cartridge's bit stream as the printer sends it, built field by field for the tests:
// stream bit p is bit (p mod 8) of byte (p div 8), written as 64 hexadecimal characters.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace krv::test {

class CartridgeBits {
public:
  CartridgeBits& Set(unsigned first, unsigned width, std::uint32_t value) {
    for (unsigned j = 0; j < width; ++j) {
      if ((value >> j) & 1u) bytes_[(first + j) / 8] |= static_cast<std::uint8_t>(1u << ((first + j) % 8));
    }
    return *this;
  }
  // Lower-case digits, or upper-case ones.
  std::string Hex(bool upper = false) const {
    std::string hex;
    char pair[3];
    for (std::uint8_t b : bytes_) {
      std::snprintf(pair, sizeof pair, upper ? "%02X" : "%02x", b);
      hex += pair;
    }
    return hex;
  }

private:
  std::uint8_t bytes_[32] = {};
};

} // namespace krv::test
