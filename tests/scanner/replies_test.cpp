// The parsers of the scanner's replies on their own: number lists, decimal text and the
// quality number's split.
#include "KrvStmApi.h"
#include "device/ScannerReplies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace krv {
namespace {

// Empty fields add nothing, while a field without digits counts as 0, as "A" does. Trailing
// letters end a number, so "-8x" gives -8, and values past 32 bits stop at the nearest limit. The
// explicit length of 4 keeps the bytes after the embedded zero in the text, so the 3 is there to
// be ignored.
TEST(ScannerReplies, NumberListsSplitAtTheSeparatorAndEndAtTheirFirstZero) {
  struct Case {
    std::string text;
    std::vector<std::int32_t> numbers;
  } const cases[] = {
      {"\x1F" "1\x1F\x1F" "2\x1F", {1, 2}},
      {std::string("12\0" "3", 4), {12}},
      {"A\x1F" "5", {0, 5}},
      {" +7\x1F-8x\x1F 09", {7, -8, 9}},
      {"99999999999\x1F-99999999999", {2147483647, -2147483647 - 1}},
      {"\x1F\x1F", {}},
  };
  for (const Case& c : cases) {
    // The 42 already in the vector shows whether the parser appends or replaces.
    std::vector<std::int32_t> out = {42};
    EXPECT_EQ(ParseSeparatedInts(c.text.data(), static_cast<std::uint32_t>(c.text.size()), 0x1F, &out), KRV_SUCCESS);
    std::vector<std::int32_t> expected = {42};
    expected.insert(expected.end(), c.numbers.begin(), c.numbers.end());
    EXPECT_EQ(out, expected) << "appended to what was there";
  }
  std::vector<std::int32_t> out;
  EXPECT_EQ(ParseSeparatedInts(nullptr, 3, 0x1F, &out), KRV_ERR_PARAM);
  EXPECT_EQ(ParseSeparatedInts("1", 0, 0x1F, &out), KRV_ERR_PARAM);
  EXPECT_EQ(ParseSeparatedInts("1", 1, 0x1F, nullptr), KRV_ERR_PARAM);
  EXPECT_TRUE(out.empty());
  // The length bounds the text even without a zero byte after it.
  const char unterminated[] = {'4', '2'};
  // One of the two digits is passed, so 4 is expected; reading on would give 42.
  EXPECT_EQ(ParseSeparatedInts(unterminated, 1, 0x1F, &out), KRV_SUCCESS);
  EXPECT_EQ(out, std::vector<std::int32_t>{4});
}

// The split goes by decimal text: 1050 gives 10 and 50, 123 gives 12 and 3. A minus sign takes one
// of the two places, so -1234 gives -1, held as unsigned, and 234.
TEST(ScannerReplies, QualityNumberSplitsIntoItsFirstTwoCharactersAndTheRest) {
  struct Case {
    std::int32_t number;
    std::uint32_t value4, value2;
  } const cases[] = {
      {1050, 10, 50}, {1234, 12, 34}, {7, 7, 0}, {12, 12, 0}, {123, 12, 3}, {0, 0, 0},
      {-5, static_cast<std::uint32_t>(-5), 0}, {-1234, static_cast<std::uint32_t>(-1), 234},
      {2147483647, 21, 47483647}, {-2147483647 - 1, static_cast<std::uint32_t>(-2), 147483648},
  };
  for (const Case& c : cases) {
    std::uint32_t value4 = 0, value2 = 0;
    SplitQualityNumber(c.number, value4, value2);
    EXPECT_EQ(value4, c.value4) << c.number;
    EXPECT_EQ(value2, c.value2) << c.number;
  }
}

} // namespace
} // namespace krv
