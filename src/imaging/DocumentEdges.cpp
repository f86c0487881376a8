// The document-edge finders of the scanner image intake.
#include "imaging/DocumentEdges.h"

#include "KrvStmApi.h"
#include "imaging/IpimgWords.h"

#include <algorithm>
#include <new>
#include <vector>

namespace krv {
namespace {

// A running minimum and maximum of the pixels one side's scan has seen.
struct Span {
  int low = 255;
  int high = 0;
  // Takes in pixels between `lo` and `hi`; true once those seen differ by more than `threshold`.
  bool Take(std::uint8_t lo, std::uint8_t hi, int threshold) {
    low = std::min<int>(low, lo);
    high = std::max<int>(high, hi);
    return high - low > threshold;
  }
  // Takes in the `count` pixels of a row from p.
  bool TakeRow(const std::uint8_t* p, std::int32_t count, int threshold) {
    std::uint8_t lo = 255;
    std::uint8_t hi = 0;
    for (std::int32_t i = 0; i < count; ++i) {
      lo = std::min(lo, p[i]);
      hi = std::max(hi, p[i]);
    }
    return Take(lo, hi, threshold);
  }
};

// The columns a side scan reads at once: row after row, each column's own least and greatest
// pixel kept apart, so that the image is read along its rows.
constexpr std::int32_t kColumnBand = 16;

// The least and greatest pixel of each of the `count` columns from p, over `height` rows.
void ColumnSpans(const std::uint8_t* p, std::int64_t stride, std::int32_t height, std::int32_t count, std::uint8_t* lo,
                 std::uint8_t* hi) {
  std::fill(lo, lo + count, std::uint8_t{255});
  std::fill(hi, hi + count, std::uint8_t{0});
  for (std::int32_t r = 0; r < height; ++r, p += stride) {
    for (std::int32_t k = 0; k < count; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
}

// The left or the right scan of the four-side finder: the first column, from that side, after
// whose pixels (and those of the columns before it) the span is more than `threshold`; w or -1
// when there is none. The columns come in bands of kColumnBand (the last band moved back onto
// columns already seen when fewer are left), and are taken into the span one by one in the
// scan's order.
std::int32_t FirstColumnOver(const IPIMG* image, int threshold, bool fromRight) {
  const std::int32_t w = image->width;
  const std::int32_t band = std::min(w, kColumnBand);
  Span span;
  std::uint8_t lo[kColumnBand];
  std::uint8_t hi[kColumnBand];
  for (std::int32_t done = 0; done < w;) {
    const std::int32_t first = fromRight ? std::max(0, w - done - band) : std::min(done, w - band);
    ColumnSpans(image->pixels + first, image->stride, image->height, band, lo, hi);
    if (fromRight) {
      for (std::int32_t c = w - 1 - done; c >= first; --c) {
        if (span.Take(lo[c - first], hi[c - first], threshold)) return c;
      }
      done = w - first;
    } else {
      for (std::int32_t c = done; c < first + band; ++c) {
        if (span.Take(lo[c - first], hi[c - first], threshold)) return c;
      }
      done = first + band;
    }
  }
  return fromRight ? -1 : w;
}

// Bands of the scanner's own marks, measured from the right edge: (offset, width) in pixels.
struct Band {
  std::int32_t offset;
  std::int32_t width;
};
constexpr Band kSkipBands[] = {{512, 16}, {392, 16}, {166, 216}, {124, 16}, {4, 16}};

constexpr int kRise = 59;       // a rise from one pixel to the next brighter by more than this
constexpr int kBright = 59;     // a pixel brighter than this starts a row bright
constexpr std::int32_t kMaxBottomCut = 40;

// Columns begin to end - 1, all visited one after the other; `after` is visited next.
struct Run {
  std::int32_t begin;
  std::int32_t end;
  std::int32_t after;
};

// Whether `to` is brighter than `from` by more than kRise.
inline bool RisesTo(std::uint8_t from, std::uint8_t to) {
  const std::uint8_t d = static_cast<std::uint8_t>(to > from ? to - from : 0);
  return d > kRise;
}

// The rises from the row below in columns [begin, end) not seen in their column before: each
// is flagged, and their number returned. Branch-free, so that the compiler can do many columns
// at once.
std::uint32_t CountRises(const std::uint8_t* current, const std::uint8_t* previous, std::uint8_t* flags, std::int32_t begin,
                         std::int32_t end) {
  std::uint32_t rises = 0;
  for (std::int32_t c = begin; c < end; ++c) {
    const std::uint8_t rise = static_cast<std::uint8_t>((flags[c] == 0) & RisesTo(previous[c], current[c]));
    flags[c] = static_cast<std::uint8_t>(flags[c] | rise);
    rises += rise;
  }
  return rises;
}

// Whether any of the eight pixels at p + 1 is brighter than the pixel before it by more than
// kRise. The even and the odd pixels are compared apart in 16-bit lanes, each lane holding
// 512 + next - pixel - (kRise + 1), which lies between 197 and 707: bit 9 is set exactly when
// the next pixel rises, and no lane borrows from the one above it.
bool AnyRiseIn8(const std::uint8_t* p) {
  constexpr std::uint64_t kLow = 0x00FF00FF00FF00FFull;
  constexpr std::uint64_t kBit9 = 0x0200020002000200ull;
  constexpr std::uint64_t kStep = (kRise + 1) * 0x0001000100010001ull;
  const std::uint64_t pixels = IpimgLoad64(p);
  const std::uint64_t next = IpimgLoad64(p + 1);
  const std::uint64_t even = ((next & kLow) | kBit9) - ((pixels & kLow) + kStep);
  const std::uint64_t odd = (((next >> 8) & kLow) | kBit9) - (((pixels >> 8) & kLow) + kStep);
  return ((even | odd) & kBit9) != 0;
}

// The first column of the run from which the walk's next column is brighter by more than
// kRise, or run.end when there is none. The row is `width` pixels long; a column past its end
// reads as 0, so that no rise starts at the row's last column or beyond it. Sixteen columns at a
// time until there is one.
std::int32_t FirstRiseAcross(const std::uint8_t* row, std::int32_t width, const Run& run) {
  const std::int32_t end = std::min(run.end, width);
  std::int32_t c = run.begin;
  while (c + 16 < end && !AnyRiseIn8(row + c) && !AnyRiseIn8(row + c + 8)) c += 16;
  for (; c + 1 < end; ++c) {
    if (RisesTo(row[c], row[c + 1])) return c;
  }
  if (end < run.end || end <= run.begin || run.after >= width) return run.end;
  return RisesTo(row[end - 1], row[run.after]) ? end - 1 : run.end;
}
constexpr std::int32_t kMinKeptWidth = 544;

} // namespace

std::int32_t FindDocumentEdges(const IPIMG* image, int threshold, IPIMGRECT* rect) {
  if (image == nullptr || rect == nullptr || image->pixels == nullptr) return KRV_ERR_IMAGE_FAILED;
  const std::int32_t w = image->width;
  const std::int32_t h = image->height;
  const std::int64_t stride = image->stride;
  const std::uint8_t* px = image->pixels;

  std::int32_t y1 = h;
  Span top;
  for (std::int32_t r = 0; r < h; ++r) {
    if (top.TakeRow(px + r * stride, w, threshold)) {
      y1 = r;
      break;
    }
  }
  std::int32_t y2 = -1;
  Span bottom;
  for (std::int32_t r = h - 1; r >= 0; --r) {
    if (bottom.TakeRow(px + r * stride, w, threshold)) {
      y2 = r;
      break;
    }
  }
  const std::int32_t x1 = FirstColumnOver(image, threshold, false);
  const std::int32_t x2 = FirstColumnOver(image, threshold, true);
  if (x1 >= x2 || y1 >= y2) {
    *rect = {0, 0, 0, 0};
    return KRV_ERR_IMAGE_FAILED;
  }
  *rect = {x1, y1, x2, y2};
  return KRV_SUCCESS;
}

std::int32_t FindDocumentEdgesBanded8(const IPIMG* image, IPIMGRECT* rect) {
  const std::int32_t x1 = rect->x1;
  const std::int32_t x2 = rect->x2;
  const std::int32_t y1 = rect->y1;
  const std::int32_t y2 = rect->y2;
  const std::int32_t width = image->width;
  const std::size_t stride = static_cast<std::size_t>(image->stride);
  const std::size_t rowBytes = static_cast<std::size_t>(width);

  // A row of zeros below the bottom row, a flag per column, the left-edge count per column, and
  // where a scan jumps over a band.
  std::vector<std::uint8_t> zeros;
  std::vector<std::uint8_t> flags;
  std::vector<std::uint32_t> columnCounts;
  std::vector<std::uint32_t> skip;
  try {
    zeros.assign(rowBytes + 8, 0);
    flags.assign(static_cast<std::size_t>(width) + 8, 0);
    columnCounts.assign(static_cast<std::size_t>(width) + 2, 0);
    skip.assign(static_cast<std::size_t>(width) + 2, 0);
  } catch (const std::bad_alloc&) {
    return KRV_ERR_NO_MEMORY;
  }

  for (const Band& band : kSkipBands) {
    const std::int32_t start = x2 - band.offset + 1;
    if (start < 0) continue;
    for (std::int32_t k = 0; k < band.width && start - k >= 0; ++k) {
      skip[static_cast<std::size_t>(start - k)] = static_cast<std::uint32_t>(start + 1);
    }
  }

  // The columns x1 to x2 the walk visits, as runs between the bands it jumps over.
  std::vector<Run> runs;
  for (std::int32_t c = x1; c <= x2;) {
    if (skip[c] != 0) {
      c = static_cast<std::int32_t>(skip[c]);
      continue;
    }
    const std::int32_t begin = c;
    while (c <= x2 && skip[c] == 0) ++c;
    runs.push_back({begin, c, 0});
  }
  // The column visited after each run's last: the next run's first, or x2 + 1 (past the row).
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i].after = i + 1 < runs.size() ? runs[i + 1].begin : x2 + 1;
  // The rises of the columns visited in [begin, end) that lie in the row (columns past its end
  // read as 0 and never rise).
  auto rises = [&](const std::uint8_t* current, const std::uint8_t* previous, std::int32_t begin, std::int32_t end) {
    return CountRises(current, previous, flags.data(), begin, std::min(end, width));
  };
  std::uint32_t rising = 0; // the visited columns in the row, each of which may rise once
  for (const Run& run : runs) rising += static_cast<std::uint32_t>(std::max(0, std::min(run.end, width) - run.begin));

  // The bottom edge: the row with the most rises, the lowest among equals (rows y2 to y1 + 1),
  // and at most kMaxBottomCut rows up. It is known before the top once the strongest row so
  // far lies that far up, or once the columns that have not risen yet are too few for any row
  // above to have more rises: from there on only the left edge is looked for.
  std::int32_t bottom = y2;
  std::uint32_t best = 0;
  const std::int32_t lowestCut = y2 - kMaxBottomCut;
  bool counting = true;
  std::uint32_t risen = 0;

  const std::uint8_t* previous = zeros.data();
  for (std::int32_t y = y2 - 1; y >= y1; --y) {
    const std::uint8_t* current = image->pixels + static_cast<std::size_t>(y) * stride;
    // The walk along the row: the first column it visits starts the row; while no edge is
    // found each column is compared with the next one visited; every visited column counts its
    // rise from the row below. Columns a band covers are jumped over.
    std::uint32_t count = 0;
    std::int32_t from = runs.front().begin; // where the rest of the row is only counted
    if (from < width && current[from] > kBright) {
      ++columnCounts[from]; // the row starts bright: its edge is its first column
    } else {
      from = x2 + 1;
      for (const Run& run : runs) {
        const std::int32_t edge = FirstRiseAcross(current, width, run);
        if (edge < run.end) {
          if (counting) count += rises(current, previous, run.begin, edge + 1);
          ++columnCounts[edge + 1];
          from = edge + 1;
          break;
        }
        if (counting) count += rises(current, previous, run.begin, run.end);
      }
    }
    if (counting) {
      for (const Run& run : runs) {
        if (run.end <= from) continue;
        count += rises(current, previous, from > run.begin ? from : run.begin, run.end);
      }
      risen += count;
      if (y >= y1 + 1 && count > best) {
        best = count;
        bottom = y;
      }
      counting = bottom > lowestCut && rising - risen > best;
    }
    previous = current;
  }

  std::int32_t left = x1;
  best = 0;
  for (std::int32_t c = x1; c < x2; ++c) {
    if (columnCounts[c] > best) {
      best = columnCounts[c];
      left = c;
    }
  }
  rect->y2 = bottom > lowestCut ? bottom : lowestCut;
  const std::int32_t widest = x2 - x1 - kMinKeptWidth;
  const std::int32_t kept = left < widest ? left : widest;
  rect->x1 = kept > 0 ? kept : 0; // an image narrower than the least width keeps all of it
  return KRV_SUCCESS;
}

} // namespace krv
