// libFuzzer target over the TIFF header reader and reader, libtiff's failures included. Where
// the reader takes gray strips directly, the same data is read through libtiff's RGBA raster
// too, and when both succeed they must give the same pixels. (On damaged files they may
// differ in whether they succeed: the RGBA reading reads an uncompressed strip after the first
// without looking at its byte count, the strips never do.)
#include "imaging/IpimgTiff.h"
#include "imaging_fuzz.h"

namespace {

// Reads the file through one path on a TIFF handle of its own: libtiff's fax decoder can carry
// state from one decoding of a damaged strip into the next on the same handle.
template <typename Read>
IpimgResult ReadOnce(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& pixels, Read read) {
  IpimgTiffClient client;
  TIFF* tif = IpimgTiffOpenMemoryRead(&client, data, static_cast<std::uint32_t>(size));
  if (tif == nullptr) return IPIMG_ERR_DATA;
  IpimgTiffTags tags;
  IpimgTiffGetTags(tif, &tags);
  IPIMG img{kIpimgSize, pixels.data(), static_cast<std::uint32_t>(pixels.size()), static_cast<std::int32_t>(tags.width),
            static_cast<std::int32_t>(tags.length), static_cast<std::int32_t>(tags.width)};
  const IpimgResult result = read(tif, tags, &img);
  TIFFClose(tif);
  return result;
}

void CompareGrayStrips(const std::uint8_t* data, std::size_t size) {
  IpimgTiffClient client;
  TIFF* tif = IpimgTiffOpenMemoryRead(&client, data, static_cast<std::uint32_t>(size));
  if (tif == nullptr) return;
  IpimgTiffTags tags;
  IpimgTiffGetTags(tif, &tags);
  const bool readable = IpimgTiffCompressionSupported(tags.compression) &&
                        IpimgTiffLayoutSupported(tags.bitsPerSample, tags.samplesPerPixel) && tags.width >= 1 &&
                        tags.length >= 1 && tags.width <= 1024 && tags.length <= 1024;
  const bool strips = readable && IpimgTiffGrayStripsApply(tif, tags);
  TIFFClose(tif);
  if (!strips) return;
  const std::uint32_t bytes = tags.width * tags.length;
  std::vector<std::uint8_t> fromStrips(bytes), fromRgba(bytes);
  const IpimgResult a = ReadOnce(data, size, fromStrips, IpimgTiffReadGrayStrips);
  const IpimgResult b = ReadOnce(data, size, fromRgba, IpimgTiffReadRgba);
  if (a == IPIMG_OK && b == IPIMG_OK) ipimgfuzz::Require(fromStrips == fromRgba);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ipimgfuzz::ReadBothWays(data, size, IpimgTiffInfo, IpimgReadTiff);
  std::vector<std::uint8_t> input(data, data + size);
  CompareGrayStrips(input.data(), input.size());
  return 0;
}
