// libFuzzer target over the TIFF header reader and reader, libtiff's failures included. Where
// the reader takes gray strips directly, the same data is read through libtiff's RGBA raster
// too, and when both succeed they must give the same pixels. (On damaged files they may
// differ in whether they succeed: the RGBA reading reads an uncompressed strip after the first
// without looking at its byte count, the strips never do.)
#include "imaging/IpimgTiff.h"
#include "imaging_fuzz.h"

namespace {

void CompareGrayStrips(const std::uint8_t* data, std::size_t size) {
  IpimgTiffClient client;
  TIFF* tif = IpimgTiffOpenMemoryRead(&client, data, static_cast<std::uint32_t>(size));
  if (tif == nullptr) return;
  IpimgTiffTags tags;
  IpimgTiffGetTags(tif, &tags);
  const bool readable = IpimgTiffCompressionSupported(tags.compression) &&
                        IpimgTiffLayoutSupported(tags.bitsPerSample, tags.samplesPerPixel) && tags.width >= 1 &&
                        tags.length >= 1 && tags.width <= 1024 && tags.length <= 1024;
  if (readable && IpimgTiffGrayStripsApply(tif, tags)) {
    const std::uint32_t bytes = tags.width * tags.length;
    std::vector<std::uint8_t> strips(bytes), rgba(bytes);
    IPIMG a{kIpimgSize, strips.data(), bytes, static_cast<std::int32_t>(tags.width), static_cast<std::int32_t>(tags.length),
            static_cast<std::int32_t>(tags.width)};
    IPIMG b = a;
    b.pixels = rgba.data();
    const IpimgResult fromStrips = IpimgTiffReadGrayStrips(tif, tags, &a);
    const IpimgResult fromRgba = IpimgTiffReadRgba(tif, tags, &b);
    if (fromStrips == IPIMG_OK && fromRgba == IPIMG_OK) ipimgfuzz::Require(strips == rgba);
  }
  TIFFClose(tif);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ipimgfuzz::ReadBothWays(data, size, IpimgTiffInfo, IpimgReadTiff);
  std::vector<std::uint8_t> input(data, data + size);
  CompareGrayStrips(input.data(), input.size());
  return 0;
}
