// The fold of the printer's 13 real-time status bytes into a status word, with the two tables
// that map status-byte bits to status-word bits (the plain one and the one for models with
// custom status bits), and the fold of the ink status.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krv {

struct AsbStatusByteRow {
  std::uint8_t index; // byte of the 13-byte status array
  std::uint8_t mask;  // bits of that byte
  std::uint32_t bit;  // the status-word bit they decide
};

inline constexpr std::size_t kStatusArraySize = 13;

extern const AsbStatusByteRow AsbStatusByteMap[22];
extern const AsbStatusByteRow AsbStatusByteMapCustom[23];

// Folds `array` into `start`: each row whose byte is nonzero sets its bit when the byte has a
// bit of the row's mask, and clears it otherwise; a zero byte leaves its rows' bits as they
// were. With the custom table, bit 0x10000 ends set when any row set it. The caller applies
// the model's status mask.
std::uint32_t FoldStatusBytes(const std::uint8_t (&array)[kStatusArraySize], std::uint32_t start, bool custom);

// The ink status as it is kept: the two cartridge-end bits (0x1000, 0x2000) also set bits 0 and
// 1, then the model's ink mask applies.
std::uint16_t FoldInkStatus(std::uint16_t ink, std::uint32_t inkMask);

} // namespace krv
