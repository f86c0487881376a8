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

TEST(MicrMask, WhatMayBePartOfALineShowsNoDigit) {
  // A line cut after its routing number would otherwise show that number's last four digits.
  const std::string cut = "T123456789";
  EXPECT_EQ(MaskMicrText(reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size(), MicrExtent::Part), "T*********");
  EXPECT_EQ(MaskMicrText(reinterpret_cast<const std::uint8_t*>(cut.data()), 2, MicrExtent::Part), "T*");
}

} // namespace
} // namespace krv
