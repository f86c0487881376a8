// Check-reader text in the trace: the routing and account numbers never appear in the clear.
// Every digit but the last four becomes '*'; the length and every other character stay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace krv {

std::string MaskMicrText(const std::uint8_t* text, std::size_t length);

// Writes a data record of check-reader text, masked.
void WriteMicrTraceData(const std::uint8_t* text, std::size_t length);

} // namespace krv
