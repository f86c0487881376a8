// The scanner image intake of a printer's scan-data state, fed blocks made from images the
// tests draw: what each image type and every damaged block gives, the document finders of the
// two scan units, the trim, the turn and the document size.
#include "xscan_support.h"

#include "KrvStmApi.h"
#include "imaging/DocumentEdges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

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

// The four-side finder's scans as written out, one row or column after the other, to hold the
// library's against: the rectangle, or none (all 0) when the sides cross.
IPIMGRECT FourSidesByTheBook(const Image& image) {
  const int w = image.Width();
  const int h = image.Height();
  auto scan = [&](bool rows, bool backwards) {
    const int lines = rows ? h : w;
    int low = 255, high = 0;
    for (int i = 0; i < lines; ++i) {
      const int line = backwards ? lines - 1 - i : i;
      for (int k = 0; k < (rows ? w : h); ++k) {
        const int v = rows ? image.At(k, line) : image.At(line, k);
        low = std::min(low, v);
        high = std::max(high, v);
      }
      if (high - low > kDocumentEdgeThreshold) return line;
    }
    return backwards ? -1 : lines;
  };
  const IPIMGRECT found{scan(false, false), scan(true, false), scan(false, true), scan(true, true)};
  return found.x1 >= found.x2 || found.y1 >= found.y2 ? IPIMGRECT{0, 0, 0, 0} : found;
}

TEST(Intake, TheFourSideFinderScansAsWrittenOut) {
  std::vector<Image> scans;
  for (const int width : {1, 5, 15, 16, 17, 31, 33, 64, 65, 200}) {
    for (const int height : {1, 3, 40}) {
      // Rows padded past the width with bytes that would move any scan that read them (past a
      // first one like the last pixel, so that a scan stopped there would not pass for one that
      // never stopped).
      auto padded = [&](auto pixel) {
        Image image(width, height, width + 9, 0);
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width + 9; ++x) {
            image.At(x, y) = x < width ? pixel(x, y) : x == width ? pixel(width - 1, y) : (x % 2 ? 255 : 0);
          }
        }
        scans.push_back(image);
      };
      padded([](int x, int) { return static_cast<std::uint8_t>(100 + x); });         // a slow rise across
      padded([](int, int y) { return static_cast<std::uint8_t>(100 + 3 * y); });     // and down
      padded([&](int x, int y) { return static_cast<std::uint8_t>(x == width - 2 && y == height / 2 ? 250 : 90); });
      padded([&](int x, int y) {                                                     // borders of their own widths
        return static_cast<std::uint8_t>(x >= 3 && x < width - 20 && y >= 5 && y < height - 1 ? 240 : 20);
      });
      padded([](int, int) { return std::uint8_t{128}; });                            // no document
      padded([&](int x, int y) { return imgtest::Pattern(width, height).At(x, y); });
    }
  }
  for (const Image& scan : scans) {
    IPIMGRECT found{9, 9, 9, 9};
    const IPIMGRECT expected = FourSidesByTheBook(scan);
    const bool none = expected.x1 == 0 && expected.x2 == 0;
    EXPECT_EQ(FindDocumentEdges(&scan.desc, kDocumentEdgeThreshold, &found), none ? KRV_ERR_IMAGE_FAILED : 0);
    EXPECT_EQ(std::vector<int>({found.x1, found.y1, found.x2, found.y2}),
              std::vector<int>({expected.x1, expected.y1, expected.x2, expected.y2}))
        << scan.Width() << " x " << scan.Height();
  }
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

// The banded finder's walk as written out, column by column, to hold the library's against.
IPIMGRECT BandedByTheBook(const Image& image) {
  const int W = image.Width();
  const int H = image.Height();
  std::vector<int> cur(W + 8), prev(W + 8), flag(W + 8), colcnt(W + 2), rowcnt(H + 2), skip(W + 2);
  const int bands[][2] = {{512, 16}, {392, 16}, {166, 216}, {124, 16}, {4, 16}};
  for (const auto& b : bands) {
    const int start = W - b[0] + 1;
    for (int k = 0; start >= 0 && k < b[1] && start - k >= 0; ++k) skip[start - k] = start + 1;
  }
  for (int y = H - 1; y >= 0; --y) {
    for (int x = 0; x < W; ++x) cur[x] = image.At(x, y);
    bool started = false, found = false;
    for (int c = 0; c <= W;) {
      if (skip[c] != 0) {
        c = skip[c];
        continue;
      }
      if (started && !flag[c] && cur[c] - prev[c] > 59) {
        flag[c] = 1;
        ++rowcnt[y];
      }
      if (found) {
        ++c;
        continue;
      }
      if (!started) {
        started = true;
        if (cur[c] > 59) {
          ++colcnt[c];
          found = true;
        }
        continue;
      }
      const int n = skip[c + 1] != 0 ? skip[c + 1] : c + 1;
      if (cur[n] - cur[c] > 59) {
        ++colcnt[c + 1];
        found = true;
      }
      ++c;
    }
    std::swap(cur, prev);
  }
  int bottom = H, best = 0;
  for (int r = H; r >= 1; --r) {
    if (rowcnt[r] > best) best = rowcnt[r], bottom = r;
  }
  int left = 0;
  best = 0;
  for (int c = 0; c < W; ++c) {
    if (colcnt[c] > best) best = colcnt[c], left = c;
  }
  return {std::max(0, std::min(left, W - 544)), 0, W, std::max(bottom, H - 40)};
}

TEST(Intake, TheBandedFinderWalksAsWrittenOut) {
  std::vector<Image> scans = {Check(1700, 800, 300, 700), Check(1700, 800, 1650, 790), Check(900, 120, 40, 100),
                              Image(1700, 50, 0, 255), Image(1700, 50, 0, 0)};
  for (const int width : {1, 9, 20, 130, 520, 600, 1700}) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      Image noise(width, 60, 0, 0);
      unsigned state = seed * 2654435761u + static_cast<unsigned>(width);
      for (std::uint8_t& p : noise.pixels) {
        state = state * 1103515245u + 12345u;
        const unsigned r = (state >> 16) & 0xFF;
        p = static_cast<std::uint8_t>(r < 128 ? r / 4 : (seed == 1 ? r : 255 - r / 8)); // dark, bright, in between
      }
      scans.push_back(noise);
    }
  }
  // Rows dark up to a column that moves from row to row, so that edges fall on every column,
  // the ends of the bands the walk jumps over included.
  for (const int width : {600, 1700}) {
    Image stairs(width, 400, 0, 10);
    for (int y = 0; y < 400; ++y) {
      for (int x = (y * 13) % width; x < width; ++x) stairs.At(x, y) = static_cast<std::uint8_t>(x % 7 == 0 ? 120 : 200);
    }
    scans.push_back(stairs);
  }
  // Paper whose bottom edge rises in 600 columns near the foot of the scan, and higher up a
  // second edge in more, as many or fewer other columns: the higher one wins only with more.
  for (const int upper : {700, 600, 500, 1}) {
    Image strips(1700, 200, 0, 10);
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 1700; ++x) {
        if ((x < 600 && y < 180) || (x >= 600 && x < 600 + upper && y < 100)) strips.At(x, y) = 230;
      }
    }
    scans.push_back(strips);
  }
  for (const Image& scan : scans) {
    IPIMGRECT found{0, 0, scan.Width(), scan.Height()};
    ASSERT_EQ(FindDocumentEdgesBanded8(&scan.desc, &found), 0);
    const IPIMGRECT expected = BandedByTheBook(scan);
    EXPECT_EQ(std::vector<int>({found.x1, found.y1, found.x2, found.y2}),
              std::vector<int>({expected.x1, expected.y1, expected.x2, expected.y2}))
        << scan.Width() << " x " << scan.Height();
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
