// The fold of the 13 real-time status bytes into a status word.
#include "device/StatusFold.h"

#include <gtest/gtest.h>

namespace krv {
namespace {

using Array = std::uint8_t[kStatusArraySize];

TEST(StatusFold, ZeroBytesLeaveTheStartingValue) {
  const Array zeros = {};
  EXPECT_EQ(FoldStatusBytes(zeros, 0xDEADBEEF, false), 0xDEADBEEFu);
  EXPECT_EQ(FoldStatusBytes(zeros, 0xDEADBEEF, true), 0xDEADBEEFu);
}

TEST(StatusFold, AByteWithoutItsRowsBitsClearsThem) {
  // 0x12 has none of the mask bits 0x40, 0x20, 0x08, 0x04: every row of byte 0 clears its bit.
  Array array = {};
  array[0] = 0x12;
  EXPECT_EQ(FoldStatusBytes(array, 0x30C | 0x1, false), 0x1u);
}

TEST(StatusFold, RowsMapTheirBits) {
  struct Case {
    std::uint8_t index, byte;
    std::uint32_t plain, custom;
  } const cases[] = {
      {0, 0x40, 0x200, 0x200},            {0, 0x08, 0x8, 0x8},
      {1, 0x04, 0x20, 0x20},              {2, 0x60, 0x6000, 0x6000},
      {3, 0x04, 0x10000, 0},              {4, 0x08, 0, 0x10000},
      {5, 0x20, 0x20000000, 0},           {6, 0x08, 0, 0x20000000},
      {12, 0x24, 0x5000000, 0x5000000},
  };
  for (const Case& c : cases) {
    Array array = {};
    array[c.index] = c.byte;
    EXPECT_EQ(FoldStatusBytes(array, 0, false), c.plain) << "byte " << int(c.index) << " = " << int(c.byte);
    EXPECT_EQ(FoldStatusBytes(array, 0, true), c.custom) << "custom, byte " << int(c.index) << " = " << int(c.byte);
  }
}

TEST(StatusFold, ALaterRowDecidesABitTwoRowsShare) {
  // Bit 0x4000000 comes from byte 5 (0x04) and, later, byte 12 (0x20).
  Array array = {};
  array[5] = 0x04;
  array[12] = 0x04; // byte 12 without 0x20 clears what byte 5 set
  EXPECT_EQ(FoldStatusBytes(array, 0, false) & 0x4000000, 0u);
  array[5] = 0x10;
  array[12] = 0x20;
  EXPECT_EQ(FoldStatusBytes(array, 0, false) & 0x4000000, 0x4000000u);
}

TEST(StatusFold, CustomBit0x10000StaysSetOnceARowSetIt) {
  Array array = {};
  array[3] = 0x00;
  array[4] = 0x08;  // sets 0x10000
  array[10] = 0x01; // its row would clear it again
  EXPECT_EQ(FoldStatusBytes(array, 0, true) & 0x10000, 0x10000u);
  array[4] = 0x00;
  EXPECT_EQ(FoldStatusBytes(array, 0x10000, true) & 0x10000, 0u);
}

} // namespace
} // namespace krv
