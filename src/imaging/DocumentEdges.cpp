// The document-edge finders of the scanner image intake.
#include "imaging/DocumentEdges.h"

#include "KrvStmApi.h"

#include <cstring>
#include <new>
#include <vector>

namespace krv {
namespace {

// A running minimum and maximum of the pixels one side's scan has seen.
struct Span {
  int low = 255;
  int high = 0;
  // Takes in `count` pixels `step` bytes apart; true once they differ by more than `threshold`.
  bool Take(const std::uint8_t* p, std::int32_t count, std::int64_t step, int threshold) {
    for (std::int32_t i = 0; i < count; ++i, p += step) {
      const int v = *p;
      if (v < low) low = v;
      if (v > high) high = v;
    }
    return high - low > threshold;
  }
};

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

// The first column of the run from which the walk's next column is brighter by more than
// kRise, or run.end when there is none. Sixteen columns at a time until there is one.
std::int32_t FirstRiseAcross(const std::uint8_t* row, const Run& run) {
  std::int32_t c = run.begin;
  for (; c + 16 < run.end; c += 16) {
    std::uint8_t any = 0;
    for (int k = 0; k < 16; ++k) any = static_cast<std::uint8_t>(any | RisesTo(row[c + k], row[c + k + 1]));
    if (any != 0) break;
  }
  for (; c + 1 < run.end; ++c) {
    if (RisesTo(row[c], row[c + 1])) return c;
  }
  return RisesTo(row[run.end - 1], row[run.after]) ? run.end - 1 : run.end;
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
    if (top.Take(px + r * stride, w, 1, threshold)) {
      y1 = r;
      break;
    }
  }
  std::int32_t y2 = -1;
  Span bottom;
  for (std::int32_t r = h - 1; r >= 0; --r) {
    if (bottom.Take(px + r * stride, w, 1, threshold)) {
      y2 = r;
      break;
    }
  }
  std::int32_t x1 = w;
  Span left;
  for (std::int32_t c = 0; c < w; ++c) {
    if (left.Take(px + c, h, stride, threshold)) {
      x1 = c;
      break;
    }
  }
  std::int32_t x2 = -1;
  Span right;
  for (std::int32_t c = w - 1; c >= 0; --c) {
    if (right.Take(px + c, h, stride, threshold)) {
      x2 = c;
      break;
    }
  }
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

  // Two rows with 8 zero bytes past their end (so columns W and W + 1 read as 0), a flag per
  // column, the rise counts per column and per row, and where a scan jumps over a band.
  std::vector<std::uint8_t> rows;
  std::vector<std::uint8_t> flags;
  std::vector<std::uint32_t> columnCounts;
  std::vector<std::uint32_t> rowCounts;
  std::vector<std::uint32_t> skip;
  try {
    rows.assign(2 * (stride + 8), 0);
    flags.assign(static_cast<std::size_t>(width) + 8, 0);
    columnCounts.assign(static_cast<std::size_t>(width) + 2, 0);
    rowCounts.assign(static_cast<std::size_t>(image->height) + 2, 0);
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
  // The column visited after each run's last: the next run's first, or x2 + 1 (a zero byte).
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i].after = i + 1 < runs.size() ? runs[i + 1].begin : x2 + 1;

  std::uint8_t* current = rows.data();
  std::uint8_t* previous = rows.data() + stride + 8;
  for (std::int32_t y = y2 - 1; y >= y1; --y) {
    std::memcpy(current, image->pixels + static_cast<std::size_t>(y) * stride, rowBytes);
    // The walk along the row: the first column it visits starts the row; while no edge is
    // found each column is compared with the next one visited; every visited column counts its
    // rise from the row below. Columns a band covers are jumped over.
    std::uint32_t rises = 0;
    std::int32_t from = runs.front().begin; // where the rest of the row is only counted
    if (current[from] > kBright) {
      ++columnCounts[from]; // the row starts bright: its edge is its first column
    } else {
      from = x2 + 1;
      for (const Run& run : runs) {
        const std::int32_t edge = FirstRiseAcross(current, run);
        if (edge < run.end) {
          rises += CountRises(current, previous, flags.data(), run.begin, edge + 1);
          ++columnCounts[edge + 1];
          from = edge + 1;
          break;
        }
        rises += CountRises(current, previous, flags.data(), run.begin, run.end);
      }
    }
    for (const Run& run : runs) {
      if (run.end <= from) continue;
      rises += CountRises(current, previous, flags.data(), from > run.begin ? from : run.begin, run.end);
    }
    rowCounts[y] += rises;
    std::swap(current, previous);
  }

  std::int32_t bottom = y2;
  std::uint32_t best = 0;
  for (std::int32_t r = y2; r >= y1 + 1; --r) {
    if (rowCounts[r] > best) {
      best = rowCounts[r];
      bottom = r;
    }
  }
  std::int32_t left = x1;
  best = 0;
  for (std::int32_t c = x1; c < x2; ++c) {
    if (columnCounts[c] > best) {
      best = columnCounts[c];
      left = c;
    }
  }
  rect->y2 = bottom > y2 - kMaxBottomCut ? bottom : y2 - kMaxBottomCut;
  const std::int32_t widest = x2 - x1 - kMinKeptWidth;
  const std::int32_t kept = left < widest ? left : widest;
  rect->x1 = kept > 0 ? kept : 0; // an image narrower than the least width keeps all of it
  return KRV_SUCCESS;
}

} // namespace krv
