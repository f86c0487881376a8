// libFuzzer target over the PNM header reader and reader.
#include "imaging_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ipimgfuzz::ReadBothWays(data, size, IpimgPnmInfo, IpimgReadPnm);
  return 0;
}
