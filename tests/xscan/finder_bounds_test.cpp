// The document finders and the crop areas at their bounds: a contrast one step either side of
// the finders' threshold, a contrast that builds up over rows, marks that lie only inside one of
// the bands the banded finder skips, and each crop-area check alone.
#include "xscan_support.h"

#include "KrvStmApi.h"
#include "imaging/DocumentEdges.h"

#include <gtest/gtest.h>

#include <vector>

namespace krv::test {
namespace {

std::vector<int> Corners(const IPIMGRECT& r) { return {r.x1, r.y1, r.x2, r.y2}; }

// A `background` image with a `document` block from (left, top) to (right, bottom), exclusive.
Image Block(int width, int height, std::uint8_t background, std::uint8_t document, int left, int top, int right,
            int bottom) {
  Image image(width, height, 0, background);
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) image.At(x, y) = document;
  }
  return image;
}

TEST(FinderBounds, TheFourSideFinderSeesAContrastAboveItsThreshold) {
  struct Case {
    std::uint8_t background, document;
    std::int32_t result;
    std::vector<int> rect;
  } const cases[] = {
      {30, 90, 0, {10, 10, 289, 189}}, // 60 apart
      {30, 89, KRV_ERR_IMAGE_FAILED, {0, 0, 0, 0}}, // 59 apart: no edge
      {200, 140, 0, {10, 10, 289, 189}}, // a dark document on a bright scan
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.background) << " / " << int(c.document));
    const Image image = Block(300, 200, c.background, c.document, 10, 10, 290, 190);
    IPIMGRECT rect{-1, -1, -1, -1};
    EXPECT_EQ(FindDocumentEdges(&image.desc, kDocumentEdgeThreshold, &rect), c.result);
    EXPECT_EQ(Corners(rect), c.rect);
  }
}

TEST(FinderBounds, TheFourSideFinderKeepsItsContrastAcrossRows) {
  // Rows of one value each: no row has any contrast of its own, but from the top the rows seen
  // reach 60 apart at row 40, and from the bottom at row 59.
  Image image(100, 100, 0, 100);
  for (int x = 0; x < 100; ++x) {
    image.At(x, 20) = 130;
    image.At(x, 79) = 130;
    for (int y = 40; y < 60; ++y) image.At(x, y) = 160;
  }
  IPIMGRECT rect{};
  ASSERT_EQ(FindDocumentEdges(&image.desc, kDocumentEdgeThreshold, &rect), 0);
  EXPECT_EQ(Corners(rect), (std::vector<int>{0, 40, 99, 59}));
}

TEST(FinderBounds, TheBandedFinderCountsRisesAboveItsThresholdOutsideItsBands) {
  struct Case {
    const char* what;
    Image scan;
    std::vector<int> rect;
  } const cases[] = {
      // Paper from column 300 and above row 700, 60 brighter than the scan: its left edge, and
      // the bottom cut by at most 40 rows.
      {"60 brighter", Block(1700, 800, 0, 60, 300, 0, 1700, 700), {300, 0, 1700, 760}},
      {"59 brighter: nothing", Block(1700, 800, 0, 59, 300, 0, 1700, 700), {0, 0, 1700, 800}},
      // Marks only inside the widest band (columns 1320 to 1535) are never looked at.
      {"marks inside a band", Block(1700, 800, 0, 255, 1330, 0, 1500, 700), {0, 0, 1700, 800}},
      {"marks inside the band at the right edge", Block(1700, 800, 0, 255, 1685, 0, 1697, 700), {0, 0, 1700, 800}},
      // The same marks outside the bands are.
      {"marks between the bands", Block(1700, 800, 0, 255, 1000, 0, 1170, 700), {1000, 0, 1700, 760}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IPIMGRECT rect{0, 0, c.scan.Width(), c.scan.Height()};
    ASSERT_EQ(FindDocumentEdgesBanded8(&c.scan.desc, &rect), 0);
    EXPECT_EQ(Corners(rect), c.rect);
  }
}

TEST(FinderBounds, EachCropAreaCheckOnItsOwn) {
  // The document is 1520 x 680; each refused row breaks one rule only.
  struct Case {
    const char* what;
    std::uint16_t x1, y1, x2, y2;
    std::int32_t result;
  } const cases[] = {
      {"x1 on the last column", 1519, 0, 0xFFFF, 10, 0},
      {"x1 past the last column", 1520, 0, 0xFFFF, 10, KRV_ERR_PARAM},
      {"y1 on the last row", 0, 679, 10, 0xFFFF, 0},
      {"y1 past the last row", 0, 680, 10, 0xFFFF, KRV_ERR_PARAM},
      {"x2 on the right edge", 0, 0, 1520, 10, 0},
      {"x2 past the right edge", 0, 0, 1521, 10, KRV_ERR_PARAM},
      {"y2 on the bottom edge", 0, 0, 10, 680, 0},
      {"y2 past the bottom edge", 0, 0, 10, 681, KRV_ERR_PARAM},
      {"empty across", 10, 0, 10, 10, KRV_ERR_PARAM},
      {"empty down", 0, 10, 10, 10, KRV_ERR_PARAM},
      {"one pixel", 10, 10, 11, 11, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Intake intake;
    EXPECT_EQ(intake.scan->DefineCropArea(7, c.x1, c.y1, c.x2, c.y2), c.result);
    std::uint32_t a[4] = {};
    EXPECT_EQ(intake.scan->FindCropArea(7, &a[0], &a[1], &a[2], &a[3]), c.result == 0);
  }
}

TEST(FinderBounds, ACropAtTheEdgeOfTheScannedImage) {
  // A 1197 x 536 image; at 200 dpi an area's tenths of a millimetre x give 2000 x / 2540 pixels,
  // and an area covers its last pixel too.
  const Image scanned = imgtest::Pattern(1197, 536);
  Intake intake;
  ASSERT_EQ(intake.TakeIn(ScanBlock(kFormatBmp, Bmp(scanned))), 0);
  intake.scan->SetDocumentSize(1700, 680);
  struct Case {
    const char* what;
    std::uint16_t x1, x2;
    int from;  // the image's first column in the crop
    int width; // columns of the crop
    int kept;  // of them from the image, the rest white
  } const cases[] = {
      {"ending on the last column", 1400, 1519, 1102, 95, 95},
      {"ending one column past it", 1400, 1521, 1102, 96, 95},
      {"starting one column past it", 1521, 1600, 0, 63, 0},
  };
  std::uint32_t id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++id;
    ASSERT_EQ(intake.scan->DefineCropArea(7, c.x1, 0, c.x2, 100), 0);
    ASSERT_EQ(intake.scan->StoreImage(CExScanData::Storage::Memory, 1, id, nullptr, nullptr, 7), 0);
    Bytes data(1 << 20);
    std::uint32_t size = static_cast<std::uint32_t>(data.size());
    ASSERT_EQ(intake.scan->RetrieveImage(1, id, nullptr, nullptr, &size, data.data()), 0);
    data.resize(size);
    const imgtest::Decoded crop = imgtest::Decode(data);
    ASSERT_EQ(crop.result, IPIMG_OK);
    ASSERT_EQ(crop.image.Width(), c.width);
    ASSERT_EQ(crop.image.Height(), 79);
    for (int y = 0; y < 79; ++y) {
      for (int x = 0; x < c.width; ++x) {
        ASSERT_EQ(crop.image.At(x, y), x < c.kept ? scanned.At(c.from + x, y) : 255) << x << "," << y;
      }
    }
  }
}

} // namespace
} // namespace krv::test
