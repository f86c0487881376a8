// libFuzzer target over format recognition and the public decoding functions: IpimgGetInfo,
// then IpimgDecode into a target of the size it reported, whatever the first bytes say.
#include "imaging_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> input(data, data + size);
  const IPIMGBLOB in{input.data(), static_cast<std::uint32_t>(input.size())};
  IPIMG header{kIpimgSize, nullptr, 0, 0, 0, 0};
  IPIMGPARAM param{kIpimgParamSize, 0, 0, 0, 0, 0, nullptr};
  const IpimgResult info = IpimgGetInfo(&in, &header, &param);
  if (IpimgSniffFormat(&in) == IpimgKind::Unknown) ipimgfuzz::Require(size == 0 ? info == IPIMG_ERR_PARAM : info == IPIMG_ERR_DATA);
  if (info != IPIMG_OK) return 0;
  ipimgfuzz::Require(param.colour >= IPIMG_COLOUR_BILEVEL && param.colour <= IPIMG_COLOUR_COLOUR);
  std::vector<std::uint8_t> pixels(header.dataSize);
  IPIMG target{kIpimgSize, pixels.data(), header.dataSize, header.width, header.height, header.stride};
  IpimgDecode(&in, &target);
  return 0;
}
