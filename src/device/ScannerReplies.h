// What the scanner's replies hold, read within their length: the number lists of the image-list
// and cropping-area replies, decimal numbers in reply text, and the image-quality reply's
// number split into its two values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace krv {

// What separates the numbers of the image-list and cropping-area replies.
inline constexpr std::uint8_t kScannerListSeparator = 0x1F;

// Appends the numbers of `text` (`length` bytes, or up to its first 0 byte) to `out`, in their
// order: fields between `separator` bytes, each read by ReadDecimal; runs of separators and
// separators at either end count as none. 0, or -90 (out unchanged) for a null text or out or
// a length of 0.
std::int32_t ParseSeparatedInts(const char* text, std::uint32_t length, std::uint8_t separator, std::vector<std::int32_t>* out);

// The decimal number at the start of `text` (`length` bytes): white space first and one sign
// allowed, reading stops at the first byte that is not a digit or at the end, no digits give 0,
// and a value beyond 32 bits is held at the nearest end of their range.
std::int32_t ReadDecimal(const char* text, std::size_t length);

// The two values of the quality reply's number: written as signed decimal text, its first two
// characters are value4 and the rest value2 (0 when there is no rest). 1050 gives 10 and 50.
void SplitQualityNumber(std::int32_t number, std::uint32_t& value4, std::uint32_t& value2);

} // namespace krv
