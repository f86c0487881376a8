// The status fold and its two tables: which bit of which real-time status byte becomes which
// bit of the status word; and the ink-status fold.
#include "device/StatusFold.h"

#include <iterator>

namespace krv {

// Folds status bytes into a status word: FoldStatusBytes picks a table, and Fold walks its rows in
// order, setting or clearing the row's word bit. Row order matters where rows share a bit:
// 0x1000000 comes from bytes 4 and 12, and a nonzero byte 12 has the last say. FoldInkStatus works
// apart from the tables.
const AsbStatusByteRow AsbStatusByteMap[22] = {
    {0, 0x40, 0x200},      {0, 0x20, 0x100},      {0, 0x08, 0x8},        {0, 0x04, 0x4},
    {1, 0x08, 0x40},       {1, 0x04, 0x20},       {2, 0x40, 0x4000},     {2, 0x20, 0x2000},
    {2, 0x08, 0x800},      {2, 0x04, 0x400},      {3, 0x40, 0x80000},    {3, 0x20, 0x40000},
    {3, 0x08, 0x20000},    {3, 0x04, 0x10000},    {4, 0x40, 0x400000},   {4, 0x20, 0x200000},
    {4, 0x04, 0x1000000},  {5, 0x40, 0x40000000}, {5, 0x20, 0x20000000}, {5, 0x04, 0x4000000},
    {12, 0x20, 0x4000000}, {12, 0x04, 0x1000000},
};

// Three rows here, on bytes 4, 5 and 10, decide bit 0x10000, so a later row can clear what an
// earlier one set; FoldStatusBytes evens that out.
const AsbStatusByteRow AsbStatusByteMapCustom[23] = {
    {0, 0x40, 0x200},      {0, 0x20, 0x100},      {0, 0x08, 0x8},        {0, 0x04, 0x4},
    {1, 0x08, 0x40},       {1, 0x04, 0x20},       {2, 0x40, 0x4000},     {2, 0x20, 0x2000},
    {2, 0x08, 0x800},      {2, 0x04, 0x400},      {3, 0x40, 0x80000},    {3, 0x08, 0x20000},
    {4, 0x40, 0x400000},   {4, 0x20, 0x200000},   {4, 0x08, 0x10000},    {4, 0x04, 0x1000000},
    {5, 0x40, 0x40000000}, {5, 0x08, 0x10000},    {5, 0x04, 0x4000000},  {6, 0x08, 0x20000000},
    {10, 0x08, 0x10000},   {12, 0x20, 0x4000000}, {12, 0x04, 0x1000000},
};

namespace {

constexpr std::uint32_t kStickyCustomBit = 0x10000;

template <std::size_t N>
std::uint32_t Fold(const AsbStatusByteRow (&table)[N], const std::uint8_t (&array)[kStatusArraySize], std::uint32_t word,
                   bool& stickySet) {
  for (const AsbStatusByteRow& row : table) {
    const std::uint8_t b = array[row.index];
    if (b == 0) continue;
    if ((b & row.mask) != 0) {
      word |= row.bit;
      if (row.bit == kStickyCustomBit) stickySet = true;
    } else {
      word &= ~row.bit;
    }
  }
  return word;
}

} // namespace

std::uint32_t FoldStatusBytes(const std::uint8_t (&array)[kStatusArraySize], std::uint32_t start, bool custom) {
  bool stickySet = false;
  if (!custom) return Fold(AsbStatusByteMap, array, start, stickySet);
  std::uint32_t word = Fold(AsbStatusByteMapCustom, array, start, stickySet);
  // With byte 4 at 0x08 and byte 5 at 0x40, the first sets 0x10000 and the second clears it again;
  // stickySet remembers the first and restores the bit.
  if (stickySet) word |= kStickyCustomBit;
  return word;
}

std::uint16_t FoldInkStatus(std::uint16_t ink, std::uint32_t inkMask) {
  if ((ink & 0x1000) != 0) ink |= 0x1;
  if ((ink & 0x2000) != 0) ink |= 0x2;
  // Masking comes last so that it also covers the derived bits: ink 0x1000 becomes 0x1001, and a
  // mask of 0x1 leaves 0x1.
  return static_cast<std::uint16_t>(ink & (inkMask & 0xFFFF));
}

} // namespace krv
