// libFuzzer target over the JPEG header reader and reader, libjpeg's failures included.
#include "imaging_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ipimgfuzz::ReadBothWays(data, size, IpimgJpegInfoGuarded, IpimgReadJpegGuarded);
  return 0;
}
