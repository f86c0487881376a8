// Check data in the trace. Check-reader text: the routing and account numbers never appear in
// the clear; every digit but the last four of a whole line becomes '*' (every digit of what may
// be part of a line), the length and every other character stay. Scanned images of checks: only
// a bounded run of '*'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace krv {

// What a buffer of check text is known to hold: a whole line (its last four digits may show), or
// what may be part of one (cut to a capacity, a reply that may have been cut, or a caller's old
// contents of unknown extent), whose last digits may be the routing number's.
enum class MicrExtent { WholeLine, Part };

std::string MaskMicrText(const std::uint8_t* text, std::size_t length, MicrExtent extent = MicrExtent::WholeLine);

// Writes a data record of check-reader text, masked, at most the longest data record of it (a
// longer text is cut, and shows no digit).
void WriteMicrTraceData(const std::uint8_t* text, std::size_t length, MicrExtent extent);

// Writes a data record standing for a buffer of `length` bytes of scanned image data: as many
// '*' as the buffer has bytes, never more than the longest image record; none when there is no
// buffer.
void WriteImageTraceData(const std::uint8_t* image, std::uint64_t length);

} // namespace krv
