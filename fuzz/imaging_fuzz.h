// What the image-library fuzz targets share: a header reader and a reader run on the input
// the way the library runs them, into targets of exactly the size they are given, so that a
// write past a target or a read past the input is caught by the sanitizers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/IpimgInternal.h"

namespace ipimgfuzz {

// Ends the run as a crash when a reader breaks a promise of its interface.
inline void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// The header reader, then the reader into a target of the size it reported; then the reader
// again into a small target whose size fields are left for the reader to fill, which it must
// refuse when the image does not fit.
inline void ReadBothWays(const std::uint8_t* data, std::size_t size, IpimgInfoProc info, IpimgReadProc read) {
  std::vector<std::uint8_t> input(data, data + size); // exactly the input's bytes
  const IPIMGBLOB in{input.data(), static_cast<std::uint32_t>(input.size())};

  IPIMG header{kIpimgSize, nullptr, 0, 0, 0, 0};
  int components = 0;
  int colourClass = -1;
  if (info(&in, &header, &components, &colourClass) == IPIMG_OK) {
    Require(header.width >= 1 && header.width <= kIpimgMaxDimension);
    Require(header.height >= 1 && header.height <= kIpimgMaxDimension);
    Require(header.stride == header.width);
    Require(header.dataSize == static_cast<std::uint32_t>(header.width) * static_cast<std::uint32_t>(header.height));
    Require(colourClass >= IPIMG_CLASS_BILEVEL && colourClass <= IPIMG_CLASS_COLOUR);
    std::vector<std::uint8_t> pixels(header.dataSize);
    IPIMG target{kIpimgSize, pixels.data(), header.dataSize, header.width, header.height, header.stride};
    if (read(&in, &target, &components, IPIMG_REQUEST_GRAY8) == IPIMG_OK) {
      Require(target.width == header.width && target.height == header.height);
      Require(target.dataSize == header.dataSize);
    }
  }

  std::vector<std::uint8_t> small(64);
  IPIMG unsized{kIpimgSize, small.data(), static_cast<std::uint32_t>(small.size()), 0, 0, 0};
  if (read(&in, &unsized, &components, IPIMG_REQUEST_GRAY8) == IPIMG_OK) {
    Require(static_cast<std::int64_t>(unsized.width) * unsized.height <= 64);
  }
}

} // namespace ipimgfuzz
