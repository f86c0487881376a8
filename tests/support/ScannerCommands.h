// The bytes of the scanner's two command families, as the command-definition document builds
// them: "GS ( G" (scanning) and "FS ( g" (settings), each a length and then the function with
// its parameters.
#pragma once

#include <cstdint>
#include <vector>

namespace krv::test {

inline std::vector<std::uint8_t> ScannerFamily(std::uint8_t first, std::uint8_t third, std::vector<std::uint8_t> parameters) {
  // Byte by byte into room made first: GCC 12 at -O3 misreads an insert after a short list.
  std::vector<std::uint8_t> c;
  c.reserve(5 + parameters.size());
  for (const std::uint8_t b : {first, std::uint8_t{0x28}, third, static_cast<std::uint8_t>(parameters.size() & 0xFF),
                               static_cast<std::uint8_t>(parameters.size() >> 8)}) {
    c.push_back(b);
  }
  for (const std::uint8_t b : parameters) c.push_back(b);
  return c;
}
// "GS ( G" fn ...
inline std::vector<std::uint8_t> Scanning(std::vector<std::uint8_t> parameters) {
  return ScannerFamily(0x1D, 0x47, std::move(parameters));
}
// "FS ( g" fn ...
inline std::vector<std::uint8_t> Setting(std::vector<std::uint8_t> parameters) {
  return ScannerFamily(0x1C, 0x67, std::move(parameters));
}

} // namespace krv::test
