// Characters of each kind an ANSI code page may lack, with what the conversion to the code page
// the program runs with makes of each: UTF-8 (Linux, and the Windows programs' manifest), or the
// code pages of a shop's machine that the Windows build's second runs take (1252, 932).
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace krv::test {

// The ANSI code page the program runs with: GetACP() on Windows, 65001 (UTF-8) on Linux. A run
// that the build gives another code page names it in KRV_TEST_CODE_PAGE; a program that did not
// get it fails the test that asks.
std::uint32_t AnsiCodePage();

struct CodePageCharacter {
  WChar unit;
  bool held;        // the code page has it
  std::string ansi; // what it becomes: itself, or the code page's default character
};

// The characters for the program's code page: a Latin letter of code page 1252, one that is
// only a look-alike away from 'A', a CJK ideograph of code page 932, a lone surrogate. Empty,
// and the test failed, for a code page without a table.
std::vector<CodePageCharacter> CodePageSample();

// The sample's characters, each after a digit ("1", "2", ...), as one line of wide text, and
// what the conversion with the default character makes of it.
struct CodePageLine {
  WString wide;
  std::string ansi;
};
CodePageLine CodePageSampleLine();

} // namespace krv::test
