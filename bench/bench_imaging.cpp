// The image library on a 1700 x 800 gray check image, each path beside the bare codec call on
// the same pixels: JPEG decode and encode (gray, quality 25, fast DCT), TIFF Group 4 encode and
// decode, 90-degree rotation beside a plain two-loop rotation, a sub-image cut beside plain
// row copies, and the bit packers and expanders beside bit-at-a-time loops. After the runs the
// program prints each time and the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

#include "bench_jpeg.h"
#include "bench_times.h"
#include "imaging/Ipimg.h"
#include "imaging/IpimgRows.h"

namespace {

constexpr int kWidth = 1700;
constexpr int kHeight = 800;
constexpr int kQuality = 25;
using Bytes = std::vector<std::uint8_t>;

// A scanned check: light paper with a little noise, lines of dark handwriting-like strokes,
// printed boxes, a line of magnetic-ink characters and a dark band along the bottom edge.
const Bytes& CheckImage() {
  // Built once and shared read-only. The fixed seed gives the same pixels in every run, so times
  // and encoded sizes can be compared between runs.
  static const Bytes pixels = [] {
    Bytes p(static_cast<std::size_t>(kWidth) * kHeight);
    unsigned state = 12345;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        state = state * 1103515245u + 12345u;
        // The paper lies between 214 and 229, well above the threshold of 128 used by the bit
        // packers, while every dark value drawn below is under it. The noise comes from the high
        // bits of the generator, since the low bits of such a generator repeat after short
        // periods.
        p[static_cast<std::size_t>(y) * kWidth + x] = static_cast<std::uint8_t>(214 + ((state >> 24) & 15));
      }
    }
    // Fills a w by h rectangle with v, cut off at the right and bottom edges. Left and top are not
    // clipped, so x and y must not be negative.
    auto dark = [&](int x, int y, int w, int h, std::uint8_t v) {
      for (int yy = y; yy < y + h && yy < kHeight; ++yy) {
        for (int xx = x; xx < x + w && xx < kWidth; ++xx) p[static_cast<std::size_t>(yy) * kWidth + xx] = v;
      }
    };
    for (int line = 0; line < 6; ++line) {
      const int top = 90 + line * 95;
      // The step varies from 11 to 19 pixels and the height from 18 to 39, to give irregular
      // strokes without a second random source. At x = 80 the step is 11 + 560 % 9 = 13, so the
      // next stroke starts at 93, and the height is 18 + 1040 % 22 = 24.
      for (int x = 80; x < 1500; x += 11 + (x * 7) % 9) {
        const int h = 18 + (x * 13) % 22;
        dark(x, top + (x % 5), 2 + (x % 3), h, 35);
        dark(x, top + h / 2, 7, 2, 50);
      }
      dark(60, top + 48, 1560, 2, 90); // the printed line under the writing
    }
    for (int x = 1320; x < 1640; x += 2) dark(x, 120, 1, 2, 60); // the amount box
    dark(1320, 120, 320, 2, 60);
    dark(1320, 190, 320, 2, 60);
    for (int c = 0; c < 40; ++c) dark(200 + c * 30, 700, 14, 24, 20); // magnetic-ink line
    dark(0, kHeight - 12, kWidth, 12, 30);
    return p;
  }();
  return pixels;
}

// Describes tightly packed gray rows, with the stride equal to the width. The descriptor only
// points at the pixels, so the vector must outlive it and must not be resized meanwhile.
IPIMG CheckDesc(Bytes& pixels) {
  return IPIMG{kIpimgSize, pixels.data(), static_cast<std::uint32_t>(pixels.size()), kWidth, kHeight, kWidth};
}

IPIMGPARAM Param(std::uint32_t format, std::uint32_t colour) {
  return IPIMGPARAM{kIpimgParamSize, format, kQuality, colour, 20000, 20000, nullptr};
}

// Encodes in two steps: a call with no data pointer obtains the size to allocate, then the real
// encode fills the buffer. The size field goes in as the room available and comes back as the
// length written, which is why the buffer is trimmed at the end.
Bytes EncodeWithLibrary(std::uint32_t format, std::uint32_t colour) {
  // A copy, because the descriptor needs a pointer to non-const pixels and the shared image is
  // const.
  Bytes pixels = CheckImage();
  const IPIMG img = CheckDesc(pixels);
  const IPIMGPARAM param = Param(format, colour);
  IPIMGBLOB out{nullptr, 0};
  IpimgGetEncodedSize(&img, nullptr, &out, &param);
  Bytes buffer(out.size);
  out.data = buffer.data();
  if (IpimgEncode(&img, nullptr, &out, &param) != IPIMG_OK) std::abort();
  buffer.resize(out.size);
  return buffer;
}

// Encoded on first use and kept, so the library's decoder and the bare one read identical bytes.
const Bytes& CheckJpeg() {
  static const Bytes data = EncodeWithLibrary(IPIMG_FORMAT_JPEG, IPIMG_COLOUR_GRAY);
  return data;
}
const Bytes& CheckG4() {
  static const Bytes data = EncodeWithLibrary(IPIMG_FORMAT_TIFF_G4, IPIMG_COLOUR_BILEVEL);
  return data;
}

// The library's decode of `encoded` into the check's pixels, and its encode of the check.
void LibraryDecode(benchmark::State& state, Bytes encoded) {
  Bytes pixels(static_cast<std::size_t>(kWidth) * kHeight);
  for (auto _ : state) {
    IPIMGBLOB in{encoded.data(), static_cast<std::uint32_t>(encoded.size())};
    IPIMG img = CheckDesc(pixels);
    if (IpimgDecode(&in, &img) != IPIMG_OK) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(pixels.data());
  }
}

void LibraryEncode(benchmark::State& state, std::uint32_t format, std::uint32_t colour) {
  Bytes pixels = CheckImage();
  const IPIMG img = CheckDesc(pixels);
  const IPIMGPARAM param = Param(format, colour);
  // 4 MiB against 1,360,000 bytes of raw pixels, allocated once so that no pass pays for memory.
  Bytes buffer(4 << 20);
  for (auto _ : state) {
    // Set up afresh in each pass: the encoder replaces the size with the encoded length, and
    // reusing the blob would offer the next pass only that much room.
    IPIMGBLOB out{buffer.data(), static_cast<std::uint32_t>(buffer.size())};
    if (IpimgEncode(&img, nullptr, &out, &param) != IPIMG_OK) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.size);
  }
}

// ---- JPEG ---------------------------------------------------------------------------------------

void BM_Ipimg_JpegDecode(benchmark::State& state) { LibraryDecode(state, CheckJpeg()); }

// libjpeg straight into the target rows, as many rows a call as it gives.
void BM_Bare_JpegDecode(benchmark::State& state) {
  const Bytes& jpeg = CheckJpeg();
  Bytes pixels(static_cast<std::size_t>(kWidth) * kHeight);
  // The pointers lead into pixels and are built once, outside the timing. Resizing pixels would
  // leave them dangling.
  std::vector<JSAMPROW> rows = bench::RowPointers(pixels.data(), kHeight, kWidth);
  for (auto _ : state) bench::BareJpegDecode(jpeg, rows);
}

void BM_Ipimg_JpegEncode(benchmark::State& state) { LibraryEncode(state, IPIMG_FORMAT_JPEG, IPIMG_COLOUR_GRAY); }

// libjpeg with the same settings, all rows in one call, into a buffer given in advance.
void BM_Bare_JpegEncode(benchmark::State& state) {
  Bytes pixels = CheckImage();
  Bytes buffer(4 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(bench::BareJpegEncode(pixels.data(), kWidth, kHeight, kWidth, kQuality, buffer));
}

// ---- TIFF Group 4 -------------------------------------------------------------------------------

// A memory file for the bare libtiff calls.
struct MemFile {
  std::uint8_t* data;
  toff_t size;
  toff_t capacity;
  toff_t position;
};
tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  // The inner minimum keeps the unsigned subtraction from wrapping when the position lies beyond
  // the end. With size 100 and position 90, a request for 20 bytes yields 10; at the end or past
  // it, 0.
  const toff_t count = std::min<toff_t>(static_cast<toff_t>(n), f->size - std::min(f->position, f->size));
  std::memcpy(buf, f->data + f->position, count);
  f->position += count;
  return static_cast<tmsize_t>(count);
}
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  // A write that does not fit is refused whole, and the 0 returned tells libtiff that it failed.
  if (f->position + static_cast<toff_t>(n) > f->capacity) return 0;
  std::memcpy(f->data + f->position, buf, static_cast<std::size_t>(n));
  f->position += static_cast<toff_t>(n);
  // Only ever grows: libtiff goes back to fill in the directory offset in the header, and that
  // short write near the start must not shorten the file.
  f->size = std::max(f->size, f->position);
  return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  if (whence == SEEK_SET) f->position = off;
  else if (whence == SEEK_CUR) f->position += off;
  else f->position = f->size + off;
  f->size = std::max(f->size, f->position);
  return f->position;
}
// Nothing to release, since the benchmark owns both the MemFile and its buffer.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemFile*>(h)->size; }
// Returning 0 says that mapping is not available, so libtiff goes through MemRead instead.
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}
void Quiet(const char*, const char*, va_list) {}

TIFF* OpenMem(MemFile* f, const char* mode) {
  // These handlers are process-wide in libtiff, so its messages stay silent after the first call
  // here, not just for this file. Failures show only in return values.
  TIFFSetErrorHandler(Quiet);
  TIFFSetWarningHandler(Quiet);
  return TIFFClientOpen("bench", mode, f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

void BM_Ipimg_G4Encode(benchmark::State& state) { LibraryEncode(state, IPIMG_FORMAT_TIFF_G4, IPIMG_COLOUR_BILEVEL); }

// libtiff given the bits ready packed (packing is not timed), one strip in one call.
void BM_Bare_G4Encode(benchmark::State& state) {
  const Bytes& gray = CheckImage();
  // Rounded up to whole bytes: 1700 pixels need 212.5, so 213 bytes a row, with four padding bits
  // at the end.
  const int rowBytes = (kWidth + 7) / 8;
  Bytes bits(static_cast<std::size_t>(rowBytes) * kHeight);
  for (int y = 0; y < kHeight; ++y) IpimgPackBitsDark(&bits[static_cast<std::size_t>(y) * rowBytes], &gray[static_cast<std::size_t>(y) * kWidth], kWidth);
  Bytes buffer(4 << 20);
  for (auto _ : state) {
    // Size and position restart at 0, so each pass writes a new file over the old bytes.
    MemFile f{buffer.data(), 0, buffer.size(), 0};
    TIFF* tif = OpenMem(&f, "w");
    // TIFFSetField is variadic and performs no conversion, so the casts supply the 32-bit type
    // that libtiff reads for these tags.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(kWidth));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(kHeight));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    // One strip spans all 800 rows, which lets the single write to strip 0 carry the whole image.
    // The tags must be set before that write, because the encoder is set up from them.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(kHeight));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // White is 0 here, matching IpimgPackBitsDark, which sets a bit for a dark pixel.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    if (TIFFWriteEncodedStrip(tif, 0, bits.data(), static_cast<tmsize_t>(bits.size())) < 0) state.SkipWithError("write failed");
    // Closing writes the directory, so it belongs to the timed work, and f.size is final only
    // after it.
    TIFFClose(tif);
    benchmark::DoNotOptimize(f.size);
  }
}

void BM_Ipimg_G4Decode(benchmark::State& state) { LibraryDecode(state, CheckG4()); }

// libtiff decoding the strip to bits, then a table lookup to one byte a pixel: the least a
// caller of libtiff does to get the same pixels.
void BM_Bare_G4Decode(benchmark::State& state) {
  Bytes tiff = CheckG4();
  const int rowBytes = (kWidth + 7) / 8;
  Bytes bits(static_cast<std::size_t>(rowBytes) * kHeight);
  Bytes pixels(static_cast<std::size_t>(kWidth) * kHeight);
  // The benchmark argument selects the variant: 1 expands the bits to pixels as the library's
  // decode delivers them, 0 stops at the packed bits and shows the cost of libtiff alone.
  const bool expand = state.range(0) != 0;
  for (auto _ : state) {
    MemFile f{tiff.data(), tiff.size(), tiff.size(), 0};
    TIFF* tif = OpenMem(&f, "r");
    // Only strip 0 is read, so the comparison holds as long as the library stores the whole image
    // in one strip.
    if (TIFFReadEncodedStrip(tif, 0, bits.data(), static_cast<tmsize_t>(bits.size())) < 0) state.SkipWithError("read failed");
    TIFFClose(tif);
    if (expand) {
      for (int y = 0; y < kHeight; ++y) {
        // The last two arguments are the values for a clear and a set bit: clear becomes white
        // 255, set becomes black 0.
        IpimgExpandBits(&pixels[static_cast<std::size_t>(y) * kWidth], &bits[static_cast<std::size_t>(y) * rowBytes], kWidth, 255, 0);
      }
    }
    benchmark::DoNotOptimize(pixels.data());
  }
}

// ---- Rotation and cut ---------------------------------------------------------------------------

void BM_Ipimg_Rotate90(benchmark::State& state) {
  Bytes pixels = CheckImage();
  const IPIMG src = CheckDesc(pixels);
  Bytes out(pixels.size());
  // Width and height change places: the result is 800 wide and 1700 high, with a stride of 800.
  IPIMG dst{kIpimgSize, out.data(), static_cast<std::uint32_t>(out.size()), kHeight, kWidth, kHeight};
  for (auto _ : state) {
    IpimgRotate(&src, &dst, 90);
    benchmark::DoNotOptimize(out.data());
  }
}

// dst[i][j] = src[h - 1 - j][i], row after row of the destination.
void BM_Plain_Rotate90(benchmark::State& state) {
  // A clockwise quarter turn: row 0 of the result is column 0 of the source read from the bottom
  // up, so dst[0][0] comes from src[799][0]. Each inner step moves 1700 bytes in the source, which
  // makes this simple form hard on the cache.
  const Bytes& src = CheckImage();
  Bytes dst(src.size());
  for (auto _ : state) {
    for (int i = 0; i < kWidth; ++i) {
      std::uint8_t* row = &dst[static_cast<std::size_t>(i) * kHeight];
      for (int j = 0; j < kHeight; ++j) row[j] = src[static_cast<std::size_t>(kHeight - 1 - j) * kWidth + i];
    }
    benchmark::DoNotOptimize(dst.data());
  }
}

// Right and bottom are exclusive, so the cut is 1677 - 23 = 1654 pixels wide and keeps the full
// height.
constexpr IPIMGRECT kCut{23, 0, kWidth - 23, kHeight}; // the trim of the scanned edges

void BM_Ipimg_Cut(benchmark::State& state) {
  Bytes pixels = CheckImage();
  const IPIMG src = CheckDesc(pixels);
  const int w = kCut.x2 - kCut.x1;
  // Eight spare bytes per row give the target a stride of 1662, different from both its width and
  // the source stride, so the rows have to be copied one by one. BM_Plain_Cut uses the same
  // layout.
  Bytes out(static_cast<std::size_t>(w + 8) * kHeight);
  IPIMG dst{kIpimgSize, out.data(), static_cast<std::uint32_t>(out.size()), w, kHeight, w + 8};
  for (auto _ : state) {
    IpimgCopyRect(&src, &kCut, &dst);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_Plain_Cut(benchmark::State& state) {
  const Bytes& src = CheckImage();
  const int w = kCut.x2 - kCut.x1;
  Bytes out(static_cast<std::size_t>(w + 8) * kHeight);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y) {
      // The cut starts at row 0, so only its left edge enters the source offset: row y begins at y
      // * 1700 + 23.
      std::memcpy(&out[static_cast<std::size_t>(y) * (w + 8)], &src[static_cast<std::size_t>(y) * kWidth + kCut.x1], w);
    }
    benchmark::DoNotOptimize(out.data());
  }
}

// ---- Row converters -----------------------------------------------------------------------------

// The whole image a row at a time through one converter.
template <typename Convert>
void ConvertRows(benchmark::State& state, std::size_t outPerRow, Convert convert) {
  const Bytes& gray = CheckImage();
  Bytes out(outPerRow * kHeight);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y) convert(&out[outPerRow * y], &gray[static_cast<std::size_t>(y) * kWidth]);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts source pixels, 1,360,000 a pass, whatever the output format, so the rates of different
  // converters can be compared.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
}

constexpr std::size_t kBits = (kWidth + 7) / 8;

// Leftmost pixel goes to the highest bit: pixel 10 lands in byte 1 under the mask 0x80 >> 2 =
// 0x20. The threshold splits at 128, so 127 is dark and 128 bright.
void PackBitwise(std::uint8_t* dst, const std::uint8_t* src, std::size_t w, bool dark) {
  // Needed because the loop only ever sets bits. It also leaves the padding bits of the last byte
  // at 0 for both polarities.
  std::memset(dst, 0, (w + 7) / 8);
  for (std::size_t i = 0; i < w; ++i) {
    const bool one = dark ? src[i] < 128 : src[i] >= 128;
    if (one) dst[i / 8] = static_cast<std::uint8_t>(dst[i / 8] | (0x80 >> (i % 8)));
  }
}

// The inverse of the packing order: pixel 10 is read from byte 1 shifted right by 5. For 1700
// pixels only the first 213 source bytes are used.
void ExpandBitwise(std::uint8_t* dst, const std::uint8_t* src, std::size_t w, std::uint8_t zero, std::uint8_t one) {
  for (std::size_t i = 0; i < w; ++i) dst[i] = (src[i / 8] >> (7 - i % 8)) & 1 ? one : zero;
}

void BM_Ipimg_PackBright(benchmark::State& s) {
  ConvertRows(s, kBits, [](std::uint8_t* d, const std::uint8_t* g) { IpimgPackBitsBright(d, g, kWidth); });
}
void BM_Bitwise_PackBright(benchmark::State& s) {
  ConvertRows(s, kBits, [](std::uint8_t* d, const std::uint8_t* g) { PackBitwise(d, g, kWidth, false); });
}
void BM_Ipimg_PackDark(benchmark::State& s) {
  ConvertRows(s, kBits, [](std::uint8_t* d, const std::uint8_t* g) { IpimgPackBitsDark(d, g, kWidth); });
}
void BM_Bitwise_PackDark(benchmark::State& s) {
  ConvertRows(s, kBits, [](std::uint8_t* d, const std::uint8_t* g) { PackBitwise(d, g, kWidth, true); });
}
// The expanders read the gray bytes as if they were bits: the work is the same for any bits.
void BM_Ipimg_ExpandBits(benchmark::State& s) {
  ConvertRows(s, kWidth, [](std::uint8_t* d, const std::uint8_t* g) { IpimgExpandBits(d, g, kWidth, 255, 0); });
}
void BM_Bitwise_ExpandBits(benchmark::State& s) {
  ConvertRows(s, kWidth, [](std::uint8_t* d, const std::uint8_t* g) { ExpandBitwise(d, g, kWidth, 255, 0); });
}
void BM_Ipimg_GrayToRgb(benchmark::State& s) {
  // Three output bytes per pixel, 5100 a row; the BGRX form below takes four, 6800 a row. Neither
  // has a plain counterpart, so main prints their times without a ratio.
  ConvertRows(s, 3 * kWidth, [](std::uint8_t* d, const std::uint8_t* g) { IpimgGrayToRgb(d, g, kWidth); });
}
void BM_Ipimg_GrayToBgrx(benchmark::State& s) {
  ConvertRows(s, 4 * kWidth, [](std::uint8_t* d, const std::uint8_t* g) { IpimgGrayToBgrx(d, g, kWidth); });
}

BENCHMARK(BM_Ipimg_JpegDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bare_JpegDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ipimg_JpegEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bare_JpegEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ipimg_G4Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bare_G4Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ipimg_G4Decode)->Unit(benchmark::kMillisecond);
// The argument becomes part of the reported name, giving BM_Bare_G4Decode/1 and
// BM_Bare_G4Decode/0, the spellings main uses to find the results. A changed argument or function
// name must be changed there too.
BENCHMARK(BM_Bare_G4Decode)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bare_G4Decode)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ipimg_Rotate90)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plain_Rotate90)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ipimg_Cut)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Plain_Cut)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ipimg_PackBright)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bitwise_PackBright)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ipimg_PackDark)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bitwise_PackDark)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ipimg_ExpandBits)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bitwise_ExpandBits)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ipimg_GrayToRgb)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ipimg_GrayToBgrx)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
  bench::TimeReporter reporter;
  if (!bench::RunBenchmarks(argc, argv, reporter)) return 1;
  // The encoded sizes come from the cached documents; if a filter left out the benchmarks that use
  // them, they are encoded at this point.
  std::printf("\nCheck image %d x %d gray; JPEG %zu bytes (quality %d), TIFF G4 %zu bytes\n", kWidth, kHeight,
              CheckJpeg().size(), kQuality, CheckG4().size());
  // Each row pairs a library benchmark with its reference by name. The goals are upper limits on
  // library time over reference time: 1.15 allows 15 percent on top of the bare codec.
  bench::PrintRatios(reporter, 22, {"path", "library ms", "reference ms", "ratio", "reference"},
                     {
                         {"JPEG decode", "BM_Ipimg_JpegDecode", "BM_Bare_JpegDecode", "libjpeg into the rows (goal <= 1.15)"},
                         {"JPEG encode", "BM_Ipimg_JpegEncode", "BM_Bare_JpegEncode", "libjpeg, same settings (goal <= 1.15)"},
                         {"TIFF G4 encode", "BM_Ipimg_G4Encode", "BM_Bare_G4Encode", "libtiff on packed bits (goal <= 1.15)"},
                         {"TIFF G4 decode", "BM_Ipimg_G4Decode", "BM_Bare_G4Decode/1", "libtiff strip + bit expansion (goal <= 1.15)"},
                         {"TIFF G4 decode", "BM_Ipimg_G4Decode", "BM_Bare_G4Decode/0", "libtiff strip to bits only"},
                         {"sub-image cut", "BM_Ipimg_Cut", "BM_Plain_Cut", "memcpy of each row"},
                     });
  // Here the goals are lower limits: the figure is how many times faster the library is than the
  // plain form, so larger is better, the reverse of the table above.
  bench::PrintRatios(reporter, 22, {"speed-up", "library ms", "plain ms", "times", "plain form"},
                     {
                         {"rotate 90", "BM_Ipimg_Rotate90", "BM_Plain_Rotate90", "two loops (goal >= 2)"},
                         {"pack bright", "BM_Ipimg_PackBright", "BM_Bitwise_PackBright", "bit at a time (goal >= 4)"},
                         {"pack dark", "BM_Ipimg_PackDark", "BM_Bitwise_PackDark", "bit at a time (goal >= 4)"},
                         {"expand bits", "BM_Ipimg_ExpandBits", "BM_Bitwise_ExpandBits", "bit at a time (goal >= 4)"},
                     },
                     true);
  for (const char* name : {"BM_Ipimg_GrayToRgb", "BM_Ipimg_GrayToBgrx"}) {
    // Adding 9 skips the prefix BM_Ipimg_, leaving GrayToRgb or GrayToBgrx. A benchmark without a
    // positive time, such as one that was filtered out, gets no line.
    if (reporter.Time(name) > 0) std::printf("%-22s %12.3f\n", name + 9, reporter.Time(name) / 1e6);
  }
  return 0;
}
