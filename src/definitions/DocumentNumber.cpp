#include "definitions/DocumentNumber.h"

namespace krv {

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

} // namespace

std::uint32_t ReadDocumentNumber(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < n && text[i] == '0') {
    // "0x" counts as a prefix only when a hexadecimal digit follows; otherwise the 0 alone is read.
    if (i + 2 < n && (text[i + 1] == 'x' || text[i + 1] == 'X') && DigitValue(text[i + 2]) < 16) {
      base = 16;
      i += 2;
    } else {
      base = 8;
    }
  }
  // The magnitude is kept just above the largest one a 32-bit number can hold, so it cannot wrap.
  constexpr std::uint64_t kCap = 0x80000001ull;
  std::uint64_t magnitude = 0;
  for (; i < n; ++i) {
    const int digit = DigitValue(text[i]);
    if (digit >= base) break;
    magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    if (magnitude > kCap) magnitude = kCap;
  }
  std::int64_t value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (value > 0x7FFFFFFFll) value = 0x7FFFFFFFll;
  if (value < -0x80000000ll) value = -0x80000000ll;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

} // namespace krv
