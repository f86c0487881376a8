// The trace formatter follows the Windows wide-format rules: "%s" wide, "%S" 8-bit, hex and
// decimal conversions on the low 32 bits, "%p" as sixteen upper-case digits.
#include "support/TestSystem.h"
#include "support/TraceCapture.h"
#include "trace/TraceFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace krv {
namespace {

using test::W;

template <typename... Args>
std::string Format(const std::string& format, Args... values) {
  const TraceArg args[sizeof...(Args) + 1] = {TraceArg::From(values)..., TraceArg{}};
  WChar line[2048];
  const WString wideFormat = W(format);
  FormatTrace(line, 2048, wideFormat.c_str(), args, sizeof...(Args));
  std::string out;
  platform::Utf16ToUtf8(WStringView(line), out);
  return out;
}

TEST(TraceFormat, IntegerConversionsUseTheLow32Bits) {
  EXPECT_EQ(Format("%.8X", 0x1A), "0000001A");
  EXPECT_EQ(Format("%.16X", std::int64_t{-130}), "00000000FFFFFF7E");
  EXPECT_EQ(Format("%.8X", std::int64_t{0x123456789ABCDEF0}), "9ABCDEF0");
  EXPECT_EQ(Format("%.2X", std::uint8_t{0x5}), "05");
  EXPECT_EQ(Format("%.4X", std::uint16_t{0xBEEF}), "BEEF");
  EXPECT_EQ(Format("%08x", 0xABCu), "00000abc");
  EXPECT_EQ(Format("%x", -1), "ffffffff");
  EXPECT_EQ(Format("%d", -130), "-130");
  EXPECT_EQ(Format("%d", std::int64_t{0x1FFFFFFFF}), "-1");
  EXPECT_EQ(Format("%02d", 5), "05");
  EXPECT_EQ(Format("%.10d", 42), "0000000042");
  EXPECT_EQ(Format("%u", -1), "4294967295");
  EXPECT_EQ(Format("%d", INT32_MIN), "-2147483648");
  EXPECT_EQ(Format("[%5d|%-5d]", 42, 42), "[   42|42   ]");
}

TEST(TraceFormat, PointersPrintSixteenUpperCaseDigits) {
  EXPECT_EQ(Format("%p", reinterpret_cast<void*>(std::uintptr_t{0xABCDEF})), "0000000000ABCDEF");
  EXPECT_EQ(Format("%p", nullptr), "0000000000000000");
  // Strings of every kind print their address, not their text.
  const auto at = [](std::uintptr_t address) { return reinterpret_cast<char*>(address); };
  EXPECT_EQ(Format("%p", at(0x12345678ABCD)), "000012345678ABCD");
  EXPECT_EQ(Format("%p", const_cast<const char*>(at(0x10))), "0000000000000010");
  EXPECT_EQ(Format("%p", reinterpret_cast<unsigned char*>(at(0xFEED))), "000000000000FEED");
  EXPECT_EQ(Format("%p", reinterpret_cast<const unsigned char*>(at(0x7))), "0000000000000007");
  EXPECT_EQ(Format("%p", reinterpret_cast<const WChar*>(at(0xBEEF0))), "00000000000BEEF0");
  EXPECT_EQ(Format("%.8X", at(0x1122334455667788)), "55667788");
  // A pointer given to a 32-bit conversion contributes its low 32 bits.
  EXPECT_EQ(Format("%.8X", reinterpret_cast<void*>(std::uintptr_t{0x1122334455667788})), "55667788");
}

TEST(TraceFormat, StringsWideAndNarrowWithPrecision) {
  const WString wide = W("COM1234567890");
  EXPECT_EQ(Format("%s", wide.c_str()), "COM1234567890");
  EXPECT_EQ(Format("%.9s", wide.c_str()), "COM123456");
  EXPECT_EQ(Format("%S", "narrow"), "narrow");
  EXPECT_EQ(Format("%.9S", "ESDPRT001_LONG"), "ESDPRT001");
  EXPECT_EQ(Format("%.9s", W("USB").c_str()), "USB");
  EXPECT_EQ(Format("%S", "caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(Format("[%4S]", "ab"), "[  ab]");
  EXPECT_EQ(Format("[%-4s]", W("ab").c_str()), "[ab  ]");
}

TEST(TraceFormat, NarrowTextIsReadNoFurtherThanItCanPrint) {
  // Text with no terminator where the precision or the end of the line stops it, right before
  // memory that cannot be read: one byte read too far faults.
  test::GuardedBytes name(9);
  std::memcpy(name.Data(), "ESDPRT001", 9);
  const char* text = name.Data();
  EXPECT_EQ(Format("%.9S", text), "ESDPRT001");
  EXPECT_EQ(Format("[%.4S]", text), "[ESDP]");
  EXPECT_EQ(Format("[%12.9S]", text), "[   ESDPRT001]");

  test::GuardedBytes accented(3);
  std::memcpy(accented.Data(), "\xC3\xA9x", 3);
  EXPECT_EQ(Format("%.2S", static_cast<const char*>(accented.Data())), "\xC3\xA9x");

  WChar small[6];
  const TraceArg args[] = {TraceArg::From(text)};
  EXPECT_EQ(FormatTrace(small, 6, KRV_W("x%S"), args, 1), 5u);
  EXPECT_EQ(WString(small), W("xESDP"));
}

TEST(TraceFormat, NullAndMismatchedArgumentsNeverReadMemoryWrongly) {
  EXPECT_EQ(Format("%S", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(Format("%s", static_cast<const WChar*>(nullptr)), "(null)");
  // An 8-bit string given to "%s" is still read as 8-bit text, and a number to "%s" is not a string.
  EXPECT_EQ(Format("%s", "eight"), "eight");
  EXPECT_EQ(Format("%s", 42), "(null)");
  // Too few arguments: the missing ones read as zero or null.
  EXPECT_EQ(Format("%.8X,%S", 1), "00000001,(null)");
}

TEST(TraceFormat, LiteralsAndUnknownConversions) {
  EXPECT_EQ(Format("100%% done"), "100% done");
  EXPECT_EQ(Format("%q and %.8X", 7), "%q and 00000007");
  EXPECT_EQ(Format("ends with %"), "ends with %");
  EXPECT_EQ(Format("-> %.9s:BiGetStatus,%.8X,%.8X", W("     COM1").c_str(), 1, 0), "->      COM1:BiGetStatus,00000001,00000000");
}

TEST(TraceFormat, OutputIsCutToTheBuffer) {
  const std::string longText(3000, 'x');
  WChar line[2048];
  const WString format = W(longText);
  EXPECT_EQ(FormatTrace(line, 2048, format.c_str(), nullptr, 0), 2047u);
  EXPECT_EQ(platform::WideLength(line), 2047u);

  // A conversion that would run past the end is cut inside it, and the terminator is kept.
  WChar small[6];
  const TraceArg args[] = {TraceArg::From(0x1234)};
  EXPECT_EQ(FormatTrace(small, 6, KRV_W("ab%.8X"), args, 1), 5u);
  EXPECT_EQ(WString(small), W("ab000"));
  const TraceArg narrow[] = {TraceArg::From("abcdefgh")};
  EXPECT_EQ(FormatTrace(small, 6, KRV_W("%10S"), narrow, 1), 5u);
  EXPECT_EQ(WString(small), W("     "));
  EXPECT_EQ(FormatTrace(small, 6, KRV_W("x%S"), narrow, 1), 5u);
  EXPECT_EQ(WString(small), W("xabcd"));
}

} // namespace
} // namespace krv
