// The pixels the intake keeps and stores for the simulated scanner's check, the one the demo
// scans, held against digests taken once: any change to the finders, the trim or the turn that
// moves a single stored pixel shows here.
#include "xscan_support.h"

#include "portmgr/sim_scanner.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

namespace krv::test {
namespace {

using Storage = CExScanData::Storage;

constexpr std::uint32_t kFormatJpeg40 = 5050; // '2', '2': the scanner's default, type 7
constexpr std::uint16_t kToEdge = 0xFFFF;

// FNV-1a over the bytes, after the width and height when they are given.
std::uint64_t Digest(const std::uint8_t* data, std::size_t size, std::uint64_t h = 14695981039346656037ull) {
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}
std::uint64_t Digest(const Image& image) {
  const std::int32_t size[2] = {image.Width(), image.Height()};
  const Bytes packed = image.Packed();
  return Digest(packed.data(), packed.size(), Digest(reinterpret_cast<const std::uint8_t*>(size), sizeof size));
}
std::string Hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016" PRIx64, v);
  return text;
}

// The block the simulated scanner sends for check 1042 from its feeder (unit '0') or its fixed
// unit ('1'), in the format given.
Bytes SimulatorBlock(bool fixedUnit, std::uint32_t format) {
  const pmsim::GrayImage drawn = pmsim::DrawCheck("1042", fixedUnit);
  const pmsim::Encoding encoding = format == kFormatBmp ? pmsim::Encoding::Bmp : pmsim::Encoding::Jpeg;
  Bytes encoded;
  EXPECT_TRUE(pmsim::EncodeImage(drawn, encoding, 75, false, encoded));
  return ScanBlock(format, encoded);
}

TEST(DemoCheck, TheKeptAndStoredPixelsStayAsTheyWere) {
  struct Case {
    const char* what;
    bool fixedUnit;
    std::uint32_t format;
    bool autoSize;
    bool rotate;
    std::uint32_t cut;
    std::uint16_t band[4]; // crop area 2, tenths of a millimetre
    int width, height;     // of the kept image
    std::uint64_t kept, whole, part; // digests of the kept image and of the stored areas 1 and 2
  } cases[] = {
      {"the demo: the fixed unit, cut to the check, upright", true, kFormatJpeg40, true, false, 0,
       {100, 520, 1400, 650}, 1196, 535, 0xaf64351cf0ac503b, 0x26811d4424da37d7, 0x081ad19dc21ba5cd},
      {"the fixed unit, turned and trimmed by 3 mm", true, kFormatJpeg40, true, true, 30,
       {20, 100, 600, 1400}, 535, 1150, 0x8e351ec6a32b7d15, 0xbceeff9ba77f2b8e, 0xd56ce633033368d6},
      {"the feeder as a printer opens: cut to the check and turned", false, kFormatJpeg40, true, true, 0,
       {20, 100, 600, 1400}, 760, 1197, 0x74a8359e8e024014, 0x035e0e51c2888450, 0xf218b4f017d0a06c},
      {"the feeder as BMP, cut to the check and turned", false, kFormatBmp, true, true, 0,
       {20, 100, 600, 1400}, 760, 1197, 0x6b847180be0ce742, 0x8ee1a3c6725c9609, 0xddc93d2f9239d3db},
      {"the feeder, upright and trimmed by 3 mm", false, kFormatJpeg40, true, false, 30,
       {100, 520, 1400, kToEdge}, 1151, 760, 0x33f10f2846a643c2, 0xaa0e67c40e57ae09, 0x7d05e57e8d17252c},
      {"the feeder's whole scan turned", false, kFormatJpeg40, false, true, 0,
       {100, 100, 600, 600}, 800, 1700, 0xfa70608fa352f540, 0x019e5493fd350a3c, 0xf58060b35673b939},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Intake intake(c.autoSize, c.rotate, c.fixedUnit ? '1' : '0');
    intake.scan->SetCutSize(c.cut);
    ASSERT_EQ(intake.TakeIn(SimulatorBlock(c.fixedUnit, c.format)), 0);
    const Image kept = intake.Current();
    EXPECT_EQ(kept.Width(), c.width);
    EXPECT_EQ(kept.Height(), c.height);
    EXPECT_EQ(Hex(Digest(kept)), Hex(c.kept));

    ASSERT_EQ(intake.scan->DefineCropArea(1, 0, 0, 0, 0), 0);
    ASSERT_EQ(intake.scan->DefineCropArea(2, c.band[0], c.band[1], c.band[2], c.band[3]), 0);
    const std::uint64_t expected[] = {c.whole, c.part};
    for (std::uint8_t area : {1, 2}) {
      ASSERT_EQ(intake.scan->StoreImage(Storage::Memory, 1, area, nullptr, nullptr, area), 0) << int(area);
      Bytes stored(1 << 22);
      auto size = static_cast<std::uint32_t>(stored.size());
      ASSERT_EQ(intake.scan->RetrieveImage(1, area, nullptr, nullptr, &size, stored.data()), 0) << int(area);
      EXPECT_EQ(Hex(Digest(stored.data(), size)), Hex(expected[area - 1])) << "stored area " << int(area);
    }
  }
}

} // namespace
} // namespace krv::test
