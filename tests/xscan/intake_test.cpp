// The scanner image intake of a printer's scan-data state, fed blocks made from images the
// tests draw: what each image type and every damaged block gives, the document finders of the
// two scan units, the trim, the turn and the document size.
#include "xscan_support.h"

#include "KrvStmApi.h"

#include <gtest/gtest.h>

namespace krv::test {
namespace {

TEST(Intake, EachImageTypeIsTakenInOrRefused) {
  const Image image = imgtest::Pattern(40, 30);
  const Bytes bmp = Bmp(image);
  struct Case {
    std::uint32_t format;
    std::int32_t result;
  } cases[] = {
      {kFormatBmp, 0},
      {kFormatJpeg25, 0},       // the type only decides the stored encoding: the data is BMP
      {kFormatNone, KRV_ERR_IMAGE_TYPE},
      {1234, 0},                // a format value of no type is taken in all the same
  };
  for (const Case& c : cases) {
    Intake intake;
    EXPECT_EQ(intake.TakeIn(ScanBlock(c.format, bmp)), c.result) << c.format;
    EXPECT_EQ(intake.scan->LastIntakeStatus(), c.result);
    if (c.result == 0) {
      EXPECT_EQ(intake.Current().Packed(), image.Packed()) << "no auto size, no turn: the image as it was encoded";
    } else {
      EXPECT_EQ(intake.Current().Width(), 0) << "no current image";
    }
  }
}

TEST(Intake, DamagedBlocksLeaveNoCurrentImage) {
  const Bytes bmp = Bmp(imgtest::Pattern(40, 30));
  Bytes truncated = ScanBlock(kFormatBmp, bmp);
  truncated.resize(truncated.size() - 10); // the header still says the whole length
  Bytes garbage = ScanBlock(kFormatBmp, Bytes(200, 0x42));
  struct Case {
    const char* what;
    Bytes block;
    std::int32_t result;
  } cases[] = {
      {"no image bytes", ScanBlock(kFormatBmp, {}), KRV_ERR_IMAGE_FAILED},
      {"shorter than its header", Bytes(45, 0), KRV_ERR_NO_DATA},
      {"cut short of the length its header gives", truncated, KRV_ERR_IMAGE_FAILED},
      {"a header that claims more than the block holds", ScanBlock(kFormatBmp, bmp, 0x7FFFFFFF), KRV_ERR_IMAGE_FAILED},
      {"data of no known format", garbage, KRV_ERR_IMAGE_FAILED},
  };
  for (const Case& c : cases) {
    Intake intake;
    ASSERT_EQ(intake.TakeIn(ScanBlock(kFormatBmp, bmp)), 0);
    EXPECT_EQ(intake.TakeIn(c.block), c.result) << c.what;
    EXPECT_EQ(intake.Current().Width(), 0) << c.what << ": the image before it is gone too";
  }
  Intake intake;
  EXPECT_EQ(intake.scan->SetScanImage(nullptr, 0), KRV_ERR_NO_DATA);
  // Bytes past the length the header gives are not part of the image.
  Bytes longer = ScanBlock(kFormatBmp, bmp);
  longer.insert(longer.end(), 100, 0xEE);
  EXPECT_EQ(intake.TakeIn(longer), 0);
}

TEST(Intake, TheTurnIsClockwiseWithTheStrideOfTheNewWidth) {
  for (const int height : {1000, 1001}) {
    Image image(2000, height, 0, 200);
    image.At(0, height - 1) = 7; // bottom-left becomes top-left
    image.At(1999, 0) = 9;       // top-right becomes bottom-right
    Intake intake(false, true);
    ASSERT_EQ(intake.TakeIn(ScanBlock(kFormatBmp, Bmp(image))), 0);
    const Image turned = intake.Current();
    EXPECT_EQ(turned.Width(), height);
    EXPECT_EQ(turned.Height(), 2000);
    EXPECT_EQ(intake.CurrentStride(), height == 1000 ? 1000 : 1008);
    EXPECT_EQ(turned.At(0, 0), 7);
    EXPECT_EQ(turned.At(height - 1, 1999), 9);
  }
}

TEST(Intake, TheFourSideFinderKeepsTheDocumentInsideItsBorder) {
  Intake intake(true, false, '1');
  ASSERT_EQ(intake.TakeIn(ScanBlock(kFormatBmp, Bmp(Bordered(300, 200, 10)))), 0);
  // The rows and columns where the bottom and right scans stopped are not kept.
  const Image kept = intake.Current();
  EXPECT_EQ(kept.Width(), 300 - 21);
  EXPECT_EQ(kept.Height(), 200 - 21);
  EXPECT_EQ(kept.At(0, 0), 255);
  EXPECT_EQ(kept.At(kept.Width() - 1, kept.Height() - 1), 255);

  EXPECT_EQ(intake.TakeIn(ScanBlock(kFormatBmp, Bmp(Image(300, 200, 0, 128)))), KRV_ERR_IMAGE_FAILED) << "one flat gray";
  EXPECT_EQ(intake.Current().Width(), 0);
}

TEST(Intake, TheBandedFinderTakesTheBottomAndLeftEdgesOfTheDocument) {
  struct Case {
    const char* what;
    Image scan;
    int width, height;
  } cases[] = {
      // Every row starts bright and every column rises in the bottom row: all columns, and all
      // rows but the bottom one.
      {"all white", Image(1700, 800, 0, 255), 1700, 799},
      // The paper's left edge is column 300 in every row it covers; the bottom edge at row 700
      // lies more than 40 rows up, so only 40 are cut.
      {"a check on the dark scan", Check(1700, 800, 300, 700), 1400, 760},
      // The left edge never comes nearer the right than 544 columns.
      {"paper narrower than the least width", Check(1700, 800, 1500, 790), 544, 789},
      // An image narrower than that keeps all its columns.
      {"a narrow scan", Check(400, 300, 100, 290), 400, 289},
  };
  for (const Case& c : cases) {
    Intake intake(true, false, '0');
    ASSERT_EQ(intake.TakeIn(ScanBlock(kFormatBmp, Bmp(c.scan))), 0) << c.what;
    const Image kept = intake.Current();
    EXPECT_EQ(kept.Width(), c.width) << c.what;
    EXPECT_EQ(kept.Height(), c.height) << c.what;
  }
}

TEST(Intake, TheCutTrimsBothSidesUnlessNothingWouldBeLeft) {
  struct Case {
    std::uint32_t cut;
    int width;
  } cases[] = {{30, 2000 - 2 * 23}, {1500, 2000} /* 2 x 1181 >= 2000 */, {0, 2000}};
  for (const Case& c : cases) {
    Intake intake;
    intake.scan->SetCutSize(c.cut);
    Image image(2000, 10, 0, 255);
    image.At(23, 0) = 3;
    ASSERT_EQ(intake.TakeIn(ScanBlock(kFormatBmp, Bmp(image))), 0);
    const Image kept = intake.Current();
    EXPECT_EQ(kept.Width(), c.width) << c.cut;
    if (c.cut == 30) {
      EXPECT_EQ(kept.At(0, 0), 3) << "column 23 is the first kept";
    }
  }
}

TEST(Intake, TheDocumentSizeIsMeasuredAfterTheTurnOnlyWithAutoSize) {
  // A border of 10 around 536 x 1197 pixels of paper: after the turn 1197 x 536, 1520 x 680.
  Intake intake(true, true, '1');
  ASSERT_EQ(intake.TakeIn(ScanBlock(kFormatBmp, Bmp(Bordered(557, 1218, 10)))), 0);
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  intake.scan->DocumentSize(&w, &h);
  EXPECT_EQ(intake.Current().Width(), 1197);
  EXPECT_EQ(intake.Current().Height(), 536);
  EXPECT_EQ(w, 1520u);
  EXPECT_EQ(h, 680u);

  Intake fixed;
  fixed.scan->SetDocumentSize(1000, 500);
  ASSERT_EQ(fixed.TakeIn(ScanBlock(kFormatBmp, Bmp(Bordered(557, 1218, 10)))), 0);
  fixed.scan->DocumentSize(&w, &h);
  EXPECT_EQ(w, 1000u);
  EXPECT_EQ(h, 500u);
}

TEST(Intake, AJpegCheckOfTheScannerIsSizedAndTurned) {
  Intake intake(true, true, '0');
  ASSERT_EQ(intake.TakeIn(ScanBlock(kFormatJpeg25, Jpeg(Check(1700, 800, 300, 700), 25))), 0);
  const Image kept = intake.Current();
  EXPECT_EQ(kept.Width(), 760);
  EXPECT_EQ(kept.Height(), 1400);
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  intake.scan->DocumentSize(&w, &h);
  EXPECT_EQ(w, 760u * 2540 / 2000);
  EXPECT_EQ(h, 1400u * 2540 / 2000);
}

} // namespace
} // namespace krv::test
