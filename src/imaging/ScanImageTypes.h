// The image types of scanned images and the one mapping of image-library results to the
// library's result codes.
#pragma once

#include <cstdint>

namespace krv {

// The image type of a scan, from the image-format value of its header (100 x the code of the
// format's first digit character + the code of the second): 1 to 7, the format numbers of
// BiSCNSetImageFormat, or 0 for a value that names none of them.
enum ScanImageType : std::uint32_t {
  kScanTypeUnknown = 0,
  kScanTypeTiffG4 = 1,    // '1' '0'
  kScanTypeNotTakenIn = 2, // '0' '0'
  kScanTypeBmp = 3,       // '0' '1'
  kScanTypeTiff = 4,      // '0' '2'
  kScanTypeJpeg15 = 5,    // '2' '0'
  kScanTypeJpeg25 = 6,    // '2' '1'
  kScanTypeJpeg40 = 7,    // '2' '2'
};
std::uint32_t MapScanImageType(std::uint32_t imageFormat);

// An image-library result as a result code: 0 to 3 -> 0, -6 -> -240, -5 -> -50, any other
// -> -250.
std::int32_t MapImageResult(std::int32_t result);

} // namespace krv
