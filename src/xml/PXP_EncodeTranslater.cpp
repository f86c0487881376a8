// Conversion of UTF-16, Shift_JIS and EUC-JP input to UTF-8.
#include "xml/PXP_EncodeTranslater.h"

#include "xml/PXP_Parser.h"

namespace {

// Turns chunks of Japanese and UTF-16 text into NUL-terminated UTF-8. Translate picks a loop by
// the encoding set; the loop cuts whole codes off the front of the chunk, maps each one and writes
// it through PutUnit or Utf16ToUtf8. EUC-JP has no table of its own: its codes are computed into
// Shift_JIS and looked up there. No position or partial character is kept between calls, so
// progress is known only from *consumed.
struct SjisSegment {
  int first;           // first cell (188 cells to a lead byte)
  int last;            // last cell
  unsigned int offset; // index of the first cell in kSjisTable
};

#include "xml/PXP_SjisTable.inc"

constexpr std::uint16_t kUnmapped = 0xFFFE;
constexpr unsigned char kEndMark = 0x1A;

// The gap between the two ranges holds 0xA1 to 0xDF, which are complete one-byte katakana codes.
constexpr bool IsSjisLead(unsigned b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// 0x8F is not in here: it starts a three-byte code, and TranslateEucJp tests for it first.
constexpr bool IsEucLead(unsigned b) { return (b >= 0xA1 && b <= 0xFE) || b == 0x8E; }

// Writes one UTF-16 unit, a zero unit as the end-of-input mark.
inline unsigned char* PutUnit(std::uint32_t unit, unsigned char* to) {
  if (unit == 0) {
    *to = kEndMark;
    return to + 1;
  }
  return to + PXP_EncodeTranslater::Utf16ToUtf8(unit, to);
}

} // namespace

PXP_EncodeTranslater::~PXP_EncodeTranslater() = default;

std::size_t PXP_EncodeTranslater::Utf16ToUtf8(std::uint32_t c, unsigned char* to) noexcept {
  if (c < 0x80) {
    to[0] = static_cast<unsigned char>(c);
    return 1;
  }
  if (c < 0x800) {
    to[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    to[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 2;
  }
  // Example: 0x3042 gives E3 81 82 (top 4 bits 3, middle 6 bits 1, low 6 bits 2).
  if (c < 0x10000) {
    to[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    to[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    to[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 3;
  }
  to[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
  to[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
  to[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
  to[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  return 4;
}

std::uint16_t PXP_EncodeTranslater::ShiftJisToUnicode(std::uint32_t code) noexcept {
  if (code < 0x80) return static_cast<std::uint16_t>(code);
  // Half-width katakana lie in the same order in both codes: 0xB1 becomes 0xFF71.
  if (code >= 0xA1 && code <= 0xDF) return static_cast<std::uint16_t>(code - 0xA1 + 0xFF61);
  // These ten codes become U+2170 to U+2179 by plain subtraction and never reach the table.
  if (code >= 0xFA40 && code <= 0xFA49) return static_cast<std::uint16_t>(code - 0xD8D0);
  // Catches the single bytes left over, such as 0x80 and 0xA0, before the code is split into lead
  // and trail.
  if (code < 0x100 || code > 0xFFFF) return kUnmapped;
  const unsigned lead = code >> 8;
  const unsigned trail = code & 0xFF;
  int leadIndex;
  // The first range has 31 lead bytes, so 0xE0 continues the numbering at 31.
  if (lead >= 0x81 && lead <= 0x9F)
    leadIndex = static_cast<int>(lead - 0x81);
  else if (lead >= 0xE0 && lead <= 0xFC)
    leadIndex = static_cast<int>(lead - 0xE0 + 31);
  else
    return kUnmapped;
  // Trail 0x7F is not used. The 63 trails below it and the 125 above it make the 188 cells of a
  // lead byte.
  int trailIndex;
  if (trail >= 0x40 && trail <= 0x7E)
    trailIndex = static_cast<int>(trail - 0x40);
  else if (trail >= 0x80 && trail <= 0xFC)
    trailIndex = static_cast<int>(trail - 0x80 + 63);
  else
    return kUnmapped;
  // Example: 0x82A0 has lead index 1 and trail index 32 + 63 = 95, so it is cell 283.
  const int cell = leadIndex * 188 + trailIndex;
  // The early break relies on the segments being sorted by first cell; a cell that falls into a
  // gap between them has no mapping.
  for (const SjisSegment& segment : kSjisSegments) {
    if (cell < segment.first) break;
    if (cell <= segment.last) return kSjisTable[segment.offset + static_cast<unsigned>(cell - segment.first)];
  }
  return kUnmapped;
}

std::uint16_t PXP_EncodeTranslater::EucJpToUtf16(std::uint32_t code) noexcept {
  if (code < 0x80) return static_cast<std::uint16_t>(code);
  if (code > 0xFFFF) return kUnmapped; // three-byte codes of JIS X 0212
  const unsigned lead = code >> 8;
  const unsigned trail = code & 0xFF;
  // 0x8E announces one half-width katakana in the second byte.
  if (lead == 0x8E) {
    if (trail >= 0xA1 && trail <= 0xDF) return static_cast<std::uint16_t>(trail - 0xA1 + 0xFF61);
    return kUnmapped;
  }
  if (lead >= 0xA1 && lead <= 0xFE && trail >= 0xA1 && trail <= 0xFE) {
    // Two rows of 94 share one Shift_JIS lead byte: odd rows take the lower trails, even rows
    // those from 0x9F. Example: 0xA4A2 gives j1 = 0x24 and j2 = 0x22, so s1 = 0x82 and s2 = 0xA0,
    // the code 0x82A0.
    const unsigned j1 = lead - 0x80;
    const unsigned j2 = trail - 0x80;
    unsigned s1 = ((j1 - 0x21) >> 1) + 0x81;
    // Jumps over the one-byte katakana range: 0xA0 becomes 0xE0.
    if (s1 > 0x9F) s1 += 0x40;
    unsigned s2;
    // The extra step from 0x60 on leaves out trail 0x7F: 0x5F gives 0x7E and 0x60 gives 0x80.
    if (j1 & 1)
      s2 = j2 + (j2 >= 0x60 ? 0x20 : 0x1F);
    else
      s2 = j2 + 0x7E;
    return ShiftJisToUnicode(s1 * 256 + s2);
  }
  return kUnmapped;
}

std::size_t PXP_EncodeTranslater::Translate(const unsigned char* from, std::size_t count, bool final,
                                            unsigned char* to, std::size_t* consumed) const noexcept {
  switch (encoding_) {
  case PXP_ENCODING_UTF16LE:
    return TranslateUtf16(from, count, final, false, to, consumed);
  case PXP_ENCODING_UTF16BE:
    return TranslateUtf16(from, count, final, true, to, consumed);
  case PXP_ENCODING_SHIFT_JIS:
    return TranslateShiftJis(from, count, final, to, consumed);
  case PXP_ENCODING_EUC_JP:
    return TranslateEucJp(from, count, final, to, consumed);
  // An encoding without a loop here consumes nothing and yields an empty string.
  default:
    break;
  }
  *consumed = 0;
  *to = 0;
  return 0;
}

std::size_t PXP_EncodeTranslater::TranslateUtf16(const unsigned char* from, std::size_t count, bool final,
                                                 bool bigEndian, unsigned char* to,
                                                 std::size_t* consumed) const noexcept {
  unsigned char* out = to;
  std::size_t i = 0;
  auto unitAt = [&](std::size_t at) -> std::uint32_t {
    return bigEndian ? (static_cast<std::uint32_t>(from[at]) << 8) | from[at + 1]
                     : (static_cast<std::uint32_t>(from[at + 1]) << 8) | from[at];
  };
  while (i + 2 <= count) {
    std::uint32_t unit = unitAt(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // Without a complete pair at hand nothing is consumed, so the high surrogate is seen again
      // together with its partner.
      if (i + 4 > count) {
        if (!final) break; // the partner comes with the next chunk
        i += 2;            // a high surrogate at the end of the data is dropped
        continue;
      }
      const std::uint32_t next = unitAt(i + 2);
      i += 4;
      if (next == 0) {
        // The partner is a zero unit: the text ends here, like at any zero unit.
        out = PutUnit(0, out);
        continue;
      }
      // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit & 0x3FF) << 10) + (next & 0x3FF);
      out += Utf16ToUtf8(unit, out);
      continue;
    }
    out = PutUnit(unit, out);
    i += 2;
  }
  if (final && i + 1 == count) {
    // An odd byte at the end of the data: the document is damaged.
    *out++ = kEndMark;
    i = count;
  }
  *consumed = i;
  *out = 0;
  return static_cast<std::size_t>(out - to);
}

std::size_t PXP_EncodeTranslater::TranslateShiftJis(const unsigned char* from, std::size_t count, bool final,
                                                    unsigned char* to, std::size_t* consumed) const noexcept {
  unsigned char* out = to;
  std::size_t i = 0;
  while (i < count) {
    const unsigned b = from[i];
    if (b < 0x80) {
      *out++ = b == 0 ? kEndMark : static_cast<unsigned char>(b);
      ++i;
      continue;
    }
    if (IsSjisLead(b)) {
      if (i + 1 >= count) {
        if (!final) break;
        out = PutUnit(kUnmapped, out);
        ++i;
        continue;
      }
      // A zero trail byte is damage, not a character: it ends the input like any zero byte.
      out = from[i + 1] == 0 ? PutUnit(0, out) : PutUnit(ShiftJisToUnicode(b * 256 + from[i + 1]), out);
      i += 2;
      continue;
    }
    // A katakana byte or an unmapped byte grows from one byte to three here, the case that the
    // factor in OutputSize covers.
    out = PutUnit(ShiftJisToUnicode(b), out);
    ++i;
  }
  *consumed = i;
  *out = 0;
  return static_cast<std::size_t>(out - to);
}

std::size_t PXP_EncodeTranslater::TranslateEucJp(const unsigned char* from, std::size_t count, bool final,
                                                 unsigned char* to, std::size_t* consumed) const noexcept {
  unsigned char* out = to;
  std::size_t i = 0;
  while (i < count) {
    const unsigned b = from[i];
    if (b < 0x80) {
      *out++ = b == 0 ? kEndMark : static_cast<unsigned char>(b);
      ++i;
      continue;
    }
    // Bytes that start no longer code, such as 0x80 or 0xFF, stay at length 1 and come out as
    // U+FFFE.
    std::size_t length = 1;
    if (b == 0x8F)
      length = 3;
    else if (IsEucLead(b))
      length = 2;
    if (i + length > count) {
      if (!final) break;
      // The whole unfinished rest becomes a single U+FFFE, even when two bytes of a three-byte
      // code are there.
      out = PutUnit(kUnmapped, out);
      i = count;
      break;
    }
    std::uint32_t code = b;
    if (length == 2) code = b * 256 + from[i + 1];
    // The value lies above 0xFFFF, by which EucJpToUtf16 recognises a three-byte code.
    if (length == 3) code = 0x8F0000u + from[i + 1] * 256u + from[i + 2];
    // A zero inside a code turns the whole code into the end mark, and all its bytes count as
    // used.
    const bool zeroInside = (length >= 2 && from[i + 1] == 0) || (length == 3 && from[i + 2] == 0);
    out = PutUnit(zeroInside ? 0 : EucJpToUtf16(code), out);
    i += length;
  }
  *consumed = i;
  *out = 0;
  return static_cast<std::size_t>(out - to);
}
