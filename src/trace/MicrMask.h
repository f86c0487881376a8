// Check data in the trace. Check-reader text: the routing and account numbers never appear in
// the clear; every digit but the last four becomes '*', the length and every other character
// stay. Scanned images of checks: only their length, every byte '*'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace krv {

std::string MaskMicrText(const std::uint8_t* text, std::size_t length);

// Writes a data record of check-reader text, masked.
void WriteMicrTraceData(const std::uint8_t* text, std::size_t length);

// Writes a data record of `length` bytes standing for a buffer of scanned image data; none
// when there is no buffer, or no memory for the record.
void WriteImageTraceData(const std::uint8_t* image, std::uint64_t length);

} // namespace krv
