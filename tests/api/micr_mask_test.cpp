// Check-reader text in the trace: every digit but the last four masked.
#include "trace/MicrMask.h"

#include <gtest/gtest.h>

namespace krv {
namespace {

std::string Masked(const std::string& text) {
  return MaskMicrText(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(MicrMask, EveryDigitButTheLastFourIsMasked) {
  EXPECT_EQ(Masked("T123456789T 0012345678O 1234"), "T*********T **********O 1234");
  EXPECT_EQ(Masked("12 34"), "12 34");
  EXPECT_EQ(Masked("123456"), "**3456");
  EXPECT_EQ(Masked("no digits"), "no digits");
  EXPECT_EQ(Masked(""), "");
  EXPECT_EQ(Masked(std::string("12\0" "345", 6)), std::string("*2\0" "345", 6)) << "length kept";
}

} // namespace
} // namespace krv
