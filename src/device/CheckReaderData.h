// The two forms in which check-reader results come from the printer, each read strictly within
// its length: the check-text event (16-bit units) and the reply of a retransmission (bytes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace krv {

// A check read's result as the check-text event carries it.
struct CheckText {
  std::uint8_t status = 0; // with bit 0x40 cleared
  std::uint8_t detail = 0;
  std::uint8_t length = 0; // bytes of text
  std::uint8_t text[255] = {};
};

// Reads the event's payload: units of 16 bits, the status in the first; with status bit 0x08
// the detail in the second and the text after the first later unit whose low byte is 0x1F;
// else the text from the second unit on, ending at a zero unit or the payload's end. The text is
// turned into 8-bit ANSI, a character the code page lacks into its default character. False
// (nothing to post) for a payload without its status, without the separator its status asks
// for, or with more text than 255 characters or bytes.
bool ParseCheckTextEvent(const void* data, std::uint64_t size, CheckText& out);

// The last result read again: [a header: '_', or two bytes][status][with bit 0x08: detail,
// bytes up to and including 0x1F][the text, ending at a zero byte or the reply's end].
struct Retransmission {
  std::uint8_t status = 0; // bit 0x40 cleared, then set when the text was cut to 241 bytes
  std::uint8_t detail = 0;
  const std::uint8_t* text = nullptr; // inside the reply
  std::uint32_t length = 0;           // at most 241
};
// False for a reply too short to hold its header and status.
bool ParseRetransmission(const std::uint8_t* reply, std::uint32_t length, Retransmission& out);

} // namespace krv
