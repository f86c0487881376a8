// Numbers in the two resource documents: read like the C library's strtol with base 0 (leading
// white space, an optional sign, "0x"/"0X" hexadecimal, a leading 0 octal, otherwise decimal;
// reading stops at the first character that does not fit; no digits give 0), as a signed
// 32-bit number that saturates at both ends, and stored as u32 in two's complement. The same
// on every target, whatever the width of the platform's long.
#pragma once

#include <cstdint>
#include <string_view>

namespace krv {

std::uint32_t ReadDocumentNumber(std::string_view text);
inline std::uint32_t ReadDocumentNumber(const char* text) {
  return text == nullptr ? 0 : ReadDocumentNumber(std::string_view(text));
}

} // namespace krv
