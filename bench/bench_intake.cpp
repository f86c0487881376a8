// The scanner image intake of a 1700 x 800 check image arriving as JPEG, from the scanner's
// block to the stored crop: decode, find the document, turn it, crop it and encode the crop
// (quality 25, the stored form of image type 6) — beside the bare libjpeg-turbo decode of the
// same JPEG plus the encode of the same crop pixels with the same settings. Also the intake
// without the store beside the bare decode. After the runs the program prints the times and the
// ratios; the goals are the whole intake within 1.10 times the bare codec time and the intake
// without the encode within 1.3 times the bare decode. The machine's load moves single runs a
// lot: compare the medians of repetitions, interleaved
// (--benchmark_repetitions=30 --benchmark_enable_random_interleaving=true).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KrvStmApi.h"
#include "bench_jpeg.h"
#include "bench_times.h"
#include "imaging/CExScanData.h"

namespace {

constexpr int kWidth = 1700;
constexpr int kHeight = 800;
constexpr int kPaperLeft = 160;   // the check lies against the top and right of the scan
constexpr int kPaperBottom = 730;
constexpr int kQuality = 25;      // image type 6
constexpr std::uint32_t kFormatJpeg25 = 5049;
using Bytes = std::vector<std::uint8_t>;

// The scan: the scanner's dark background, and on it light paper with a little noise, lines of
// handwriting-like strokes, printed lines, the amount box and the magnetic-ink line.
Bytes ScanPixels() {
  Bytes p(static_cast<std::size_t>(kWidth) * kHeight, 28);
  unsigned state = 12345;
  for (int y = 0; y < kPaperBottom; ++y) {
    for (int x = kPaperLeft; x < kWidth; ++x) {
      state = state * 1103515245u + 12345u;
      p[static_cast<std::size_t>(y) * kWidth + x] = static_cast<std::uint8_t>(214 + ((state >> 24) & 15));
    }
  }
  auto dark = [&](int x, int y, int w, int h, std::uint8_t v) {
    for (int yy = y; yy < y + h && yy < kPaperBottom; ++yy) {
      for (int xx = x; xx < x + w && xx < kWidth; ++xx) p[static_cast<std::size_t>(yy) * kWidth + xx] = v;
    }
  };
  for (int line = 0; line < 6; ++line) {
    const int top = 70 + line * 95;
    for (int x = kPaperLeft + 80; x < 1500; x += 11 + (x * 7) % 9) {
      const int h = 18 + (x * 13) % 22;
      dark(x, top + (x % 5), 2 + (x % 3), h, 35);
      dark(x, top + h / 2, 7, 2, 50);
    }
    dark(kPaperLeft + 60, top + 48, 1400, 2, 90);
  }
  dark(1320, 100, 320, 2, 60);
  dark(1320, 170, 320, 2, 60);
  for (int c = 0; c < 38; ++c) dark(kPaperLeft + 120 + c * 30, 660, 14, 24, 20);
  return p;
}

// The scanner's block: the 46-byte header with the format of image type 6 and the length,
// then the JPEG of the scan as the printer sends it.
const Bytes& ScanJpeg() {
  static const Bytes jpeg = [] {
    const Bytes pixels = ScanPixels();
    Bytes buffer(4 << 20);
    buffer.resize(bench::BareJpegEncode(pixels.data(), kWidth, kHeight, kWidth, kQuality, buffer));
    return buffer;
  }();
  return jpeg;
}
const Bytes& ScanBlock() {
  static const Bytes block = [] {
    Bytes b(46, 0);
    const std::uint32_t format = kFormatJpeg25;
    const auto length = static_cast<std::uint32_t>(ScanJpeg().size());
    std::memcpy(b.data() + 6, &format, 4);
    std::memcpy(b.data() + 42, &length, 4);
    b.insert(b.end(), ScanJpeg().begin(), ScanJpeg().end());
    return b;
  }();
  return block;
}

// A printer's scan-data state as it opens: auto size and rotate on, scan unit '0'.
struct Printer {
  krv::CExScanData scan;
  Printer() {
    if (scan.Initialize() != 0) std::abort();
  }
};

// The crop the intake stores (area 1, the whole document), as pixels of its own.
struct Crop {
  Bytes pixels;
  int width = 0;
  int height = 0;
};
const Crop& DocumentCrop() {
  static const Crop crop = [] {
    Printer printer;
    Crop c;
    if (printer.scan.SetScanImage(ScanBlock().data(), ScanBlock().size()) != 0) std::abort();
    printer.scan.ReadCurrentImage([&](const IPIMG& image) {
      c.width = image.width;
      c.height = image.height;
      for (int y = 0; y < image.height; ++y) {
        c.pixels.insert(c.pixels.end(), image.pixels + static_cast<std::size_t>(y) * image.stride,
                        image.pixels + static_cast<std::size_t>(y) * image.stride + image.width);
      }
    });
    return c;
  }();
  return crop;
}

void BM_Intake_Whole(benchmark::State& state) {
  Printer printer;
  const Bytes& block = ScanBlock();
  for (auto _ : state) {
    if (printer.scan.SetScanImage(block.data(), block.size()) != 0) state.SkipWithError("intake failed");
    if (printer.scan.DefineCropArea(1, 0, 0, 0, 0) != 0) state.SkipWithError("no crop area");
    if (printer.scan.StoreImage(krv::CExScanData::Storage::Memory, 1, 1, nullptr, nullptr, 1) != 0) {
      state.SkipWithError("store failed");
    }
    printer.scan.ClearImage(1, 0, 0, nullptr, nullptr);
  }
}

void BM_Bare_DecodeEncode(benchmark::State& state) {
  const Bytes& jpeg = ScanJpeg();
  const Crop& crop = DocumentCrop();
  Bytes pixels(static_cast<std::size_t>(kWidth) * kHeight);
  std::vector<JSAMPROW> rows = bench::RowPointers(pixels.data(), kHeight, kWidth);
  Bytes buffer(4 << 20);
  for (auto _ : state) {
    bench::BareJpegDecode(jpeg, rows);
    benchmark::DoNotOptimize(bench::BareJpegEncode(crop.pixels.data(), crop.width, crop.height, crop.width, kQuality, buffer));
  }
}

void BM_Intake_TakeIn(benchmark::State& state) {
  Printer printer;
  const Bytes& block = ScanBlock();
  for (auto _ : state) {
    if (printer.scan.SetScanImage(block.data(), block.size()) != 0) state.SkipWithError("intake failed");
  }
}

void BM_Bare_Decode(benchmark::State& state) {
  const Bytes& jpeg = ScanJpeg();
  Bytes pixels(static_cast<std::size_t>(kWidth) * kHeight);
  std::vector<JSAMPROW> rows = bench::RowPointers(pixels.data(), kHeight, kWidth);
  for (auto _ : state) bench::BareJpegDecode(jpeg, rows);
}

BENCHMARK(BM_Intake_Whole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bare_DecodeEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Intake_TakeIn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bare_Decode)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  bench::TimeReporter reporter;
  if (!bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const Crop& crop = DocumentCrop();
  std::printf("\nScan %d x %d gray as JPEG %zu bytes (quality %d); document crop %d x %d after the turn\n", kWidth, kHeight,
              ScanJpeg().size(), kQuality, crop.width, crop.height);
  bench::PrintRatios(reporter, 28, {"path", "library ms", "bare ms", "ratio", "bare codec"},
                     {
                         {"intake and stored crop", "BM_Intake_Whole", "BM_Bare_DecodeEncode", "decode + encode of the crop (goal <= 1.10)"},
                         {"intake alone", "BM_Intake_TakeIn", "BM_Bare_Decode", "decode (goal <= 1.3)"},
                     });
  return 0;
}
