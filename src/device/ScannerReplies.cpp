// The scanner's replies: number lists, decimal text and the quality number, never read past
// the bytes they came in.
#include "device/ScannerReplies.h"

#include "KrvStmApi.h"

#include <cstring>
#include <limits>

namespace krv {
namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

} // namespace

std::int32_t ReadDecimal(const char* text, std::size_t length) {
  std::size_t i = 0;
  while (i < length && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulated as a magnitude that stops growing past the range, so nothing overflows.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kLimit) magnitude = kLimit;
  }
  if (negative) return static_cast<std::int32_t>(-magnitude);
  return static_cast<std::int32_t>(magnitude >= kLimit ? kLimit - 1 : magnitude);
}

std::int32_t ParseSeparatedInts(const char* text, std::uint32_t length, std::uint8_t separator, std::vector<std::int32_t>* out) {
  if (text == nullptr || length == 0 || out == nullptr) return KRV_ERR_PARAM;
  // The text ends at its first 0 byte, or at the end of its bytes.
  const void* nul = std::memchr(text, 0, length);
  const std::size_t end = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : length;
  const char sep = static_cast<char>(separator);
  std::size_t i = 0;
  while (i < end) {
    if (text[i] == sep) {
      ++i;
      continue;
    }
    const std::size_t field = i;
    while (i < end && text[i] != sep) ++i;
    out->push_back(ReadDecimal(text + field, i - field));
  }
  return KRV_SUCCESS;
}

void SplitQualityNumber(std::int32_t number, std::uint32_t& value4, std::uint32_t& value2) {
  // Room for every 32-bit number with its sign.
  char text[12] = {};
  std::size_t length = 0;
  std::uint32_t magnitude = number < 0 ? 0u - static_cast<std::uint32_t>(number) : static_cast<std::uint32_t>(number);
  char digits[10];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (number < 0) text[length++] = '-';
  while (count != 0) text[length++] = digits[--count];
  value4 = static_cast<std::uint32_t>(ReadDecimal(text, length < 2 ? length : 2));
  value2 = length > 2 ? static_cast<std::uint32_t>(ReadDecimal(text + 2, length - 2)) : 0;
}

} // namespace krv
