// The code-page samples: what the system's conversion with its default character and without
// best-fit look-alikes gives for each character, in the code pages the tests run with.
#include "support/CodePageSample.h"

#include "support/TestSystem.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace krv::test {

std::uint32_t AnsiCodePage() {
#ifdef _WIN32
  const std::uint32_t codePage = ::GetACP();
#else
  const std::uint32_t codePage = 65001;
#endif
  const std::string asked = GetEnv("KRV_TEST_CODE_PAGE");
  if (!asked.empty()) {
    EXPECT_EQ(std::to_string(codePage), asked) << "the program did not get the code page its run asked for";
  }
  return codePage;
}

std::vector<CodePageCharacter> CodePageSample() {
  const std::uint32_t codePage = AnsiCodePage();
  switch (codePage) {
  case 65001:
    return {{0x00E9, true, "\xC3\xA9"}, {0x0100, true, "\xC4\x80"}, {0x65E5, true, "\xE6\x97\xA5"}, {0xD800, false, "\xEF\xBF\xBD"}};
  case 1252: // U+0100 would be 'A' with best fit
    return {{0x00E9, true, "\xE9"}, {0x0100, false, "?"}, {0x65E5, false, "?"}, {0xD800, false, "?"}};
  case 932: // double-byte; U+00E9 would be 'e' with best fit
    return {{0x00E9, false, "?"}, {0x0100, false, "?"}, {0x65E5, true, "\x93\xFA"}, {0xD800, false, "?"}};
  default:
    ADD_FAILURE() << "no sample for code page " << codePage;
    return {};
  }
}

CodePageLine CodePageSampleLine() {
  CodePageLine line;
  char digit = '1';
  for (const CodePageCharacter& c : CodePageSample()) {
    line.wide.push_back(static_cast<WChar>(digit));
    line.wide.push_back(c.unit);
    line.ansi += digit++;
    line.ansi += c.ansi;
  }
  return line;
}

} // namespace krv::test
