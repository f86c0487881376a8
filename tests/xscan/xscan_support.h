// What the extended-scanner tests share: scanner data blocks made from images the test draws
// and encodes with the image library, a printer's scan-data state set up for the intake, and
// a stored-image folder of the test's own.
#pragma once

#include "imaging/CExScanData.h"
#include "imaging_support.h"
#include "support/TestSystem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace krv::test {

using imgtest::Bytes;
using imgtest::Image;

// Image-format values of the scanner header, by the digit characters of the format.
inline constexpr std::uint32_t kFormatG4 = 4948;      // type 1
inline constexpr std::uint32_t kFormatNone = 4848;    // type 2, not taken in
inline constexpr std::uint32_t kFormatBmp = 4849;     // type 3
inline constexpr std::uint32_t kFormatTiff = 4850;    // type 4
inline constexpr std::uint32_t kFormatJpeg25 = 5049;  // type 6

// A scanner block: the 46-byte header with the format value and the image length (the image's
// own length unless `declared` is given), then the image bytes.
Bytes ScanBlock(std::uint32_t format, const Bytes& image, std::int64_t declared = -1);
// The image encoded as a gray BMP or a gray JPEG by the image library.
Bytes Bmp(const Image& image);
Bytes Jpeg(const Image& image, int quality = 75);

// A white document inside a black border `border` pixels wide.
Image Bordered(int width, int height, int border);
// A dark scan with a white document from column `left` to the right edge, rows 0 to
// `bottom` - 1, with some printing on it.
Image Check(int width, int height, int left, int bottom);

// Scan data of an opened printer, with the intake's settings chosen.
struct Intake {
  std::unique_ptr<CExScanData> scan = std::make_unique<CExScanData>();
  explicit Intake(bool autoSize = false, bool rotate = false, std::uint32_t unit = '0') {
    EXPECT_EQ(scan->Initialize(), 0);
    scan->SetAutoSize(autoSize);
    scan->SetRotate(rotate);
    scan->SetScanUnit(unit);
  }
  std::int32_t TakeIn(const Bytes& block) { return scan->SetScanImage(block.data(), block.size()); }
  // The current image as a packed image of its own (empty when there is none).
  Image Current() const;
  int CurrentStride() const;
};

// Points the stored-image folder below a scratch folder of the test's own for its life.
class StoredFolder {
public:
  StoredFolder();
  // The folder the library stores in (its path with the separator), made on first use.
  std::string Folder() const;
  const ScratchFolder& Scratch() const { return scratch_; }

private:
  ScratchFolder scratch_;
  ScopedEnv tmpdir_;
  ScopedEnv tmp_;
  ScopedEnv temp_;
};

// UTF-16 text of a test name.
WString Wide(const std::string& text);

} // namespace krv::test
