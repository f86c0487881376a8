// Conversion of UTF-16, Shift_JIS and EUC-JP input to UTF-8.
//
// The translator works chunk by chunk. Translate converts the complete characters at the front
// of a chunk and tells how many bytes it used; the bytes of a character split at the end of the
// chunk are left for the caller to put in front of the next chunk. On the last chunk of the data
// (`final`) a split character is converted as far as it goes: an unfinished Shift_JIS or EUC-JP
// code becomes U+FFFE, an odd UTF-16 byte becomes the end-of-input mark 0x1A, and a high
// surrogate without its partner is dropped. A zero byte (zero unit in UTF-16, also one that
// follows a high surrogate) in the input is also written as 0x1A, so that a damaged document
// ends there instead of losing a piece.
// Codes that have no mapping become U+FFFE (UTF-8 EF BF BE) and never fail.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/PXP_Object.h"

class PXP_EncodeTranslater : public PXP_Object {
public:
  // The most bytes a split character can leave behind (a UTF-16 surrogate pair with an odd
  // byte: 3; EUC-JP three-byte codes: 2).
  static constexpr std::size_t kMaxCarry = 3;
  // Each input byte gives at most three UTF-8 bytes.
  static constexpr std::size_t OutputSize(std::size_t inputBytes) { return 3 * inputBytes + 4; }

  explicit PXP_EncodeTranslater(std::uint8_t encoding = 0) noexcept : encoding_(encoding) {}
  ~PXP_EncodeTranslater() override;

  std::uint8_t Encoding() const noexcept { return encoding_; }
  void SetEncoding(std::uint8_t encoding) noexcept { encoding_ = encoding; }

  // Converts [from, from + count) to UTF-8 at `to` (room for OutputSize(count) bytes), puts a
  // NUL after it and returns the number of bytes written (NUL not counted). *consumed receives
  // the input bytes used.
  std::size_t Translate(const unsigned char* from, std::size_t count, bool final, unsigned char* to,
                        std::size_t* consumed) const noexcept;

  // One code point as UTF-8 (a lone surrogate is written like any other value below 0x10000);
  // returns the number of bytes, 1 to 4.
  static std::size_t Utf16ToUtf8(std::uint32_t codePoint, unsigned char* to) noexcept;
  // One Shift_JIS code (a single byte, or 256 x lead + trail) to one UTF-16 unit; 0xFFFE when
  // the code has no mapping.
  static std::uint16_t ShiftJisToUnicode(std::uint32_t code) noexcept;
  // One EUC-JP code (a single byte, 256 x lead + trail, or 0x8F0000 + two bytes) to one UTF-16
  // unit; 0xFFFE when the code has no mapping.
  static std::uint16_t EucJpToUtf16(std::uint32_t code) noexcept;

private:
  std::size_t TranslateUtf16(const unsigned char* from, std::size_t count, bool final, bool bigEndian,
                             unsigned char* to, std::size_t* consumed) const noexcept;
  std::size_t TranslateShiftJis(const unsigned char* from, std::size_t count, bool final, unsigned char* to,
                                std::size_t* consumed) const noexcept;
  std::size_t TranslateEucJp(const unsigned char* from, std::size_t count, bool final, unsigned char* to,
                             std::size_t* consumed) const noexcept;

  std::uint8_t encoding_;
};
