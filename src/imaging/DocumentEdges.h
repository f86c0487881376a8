// The two finders of the document in a scanned image: where the paper begins and ends, as a
// rectangle of pixels (columns x1 to x2 - 1, rows y1 to y2 - 1).
#pragma once

#include "imaging/Ipimg.h"

#include <cstdint>

namespace krv {

// The contrast at which a scan sees the edge of the document.
inline constexpr int kDocumentEdgeThreshold = 59;

// The four-side finder (scan unit '1'): each side scanned inwards, row by row or column by
// column, until the pixels seen so far differ by more than `threshold`; the columns are read
// along the rows, a band of them at a time. 0, or -250 (the rectangle then 0, 0, 0, 0) when no
// document is found.
std::int32_t FindDocumentEdges(const IPIMG* image, int threshold, IPIMGRECT* rect);

// The banded finder (scan unit '0'), for an image whose stride is its width and a rectangle
// that comes in as the whole image: it counts the rises from dark to bright in each row (from
// the bottom) and at the left of each row, skipping the bands of the scanner's own marks near
// the right edge, and takes the strongest as the bottom and the left edge of the document; the
// top row and the right edge stay. At most 40 rows are cut off at the bottom, and at least 544
// columns are kept (all of them in a narrower image). Rows are read in place, and their rises
// only counted until no row further up could move the bottom edge. 0, or -50 when its work area
// cannot be had.
std::int32_t FindDocumentEdgesBanded8(const IPIMG* image, IPIMGRECT* rect);

} // namespace krv
