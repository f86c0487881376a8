// Parsers of check-reader results: the check-text event and the retransmission reply.
#include "device/CheckReaderData.h"

#include "device/ByteLoads.h"
#include "platform/platform.h"

#include <cstring>
#include <string>

namespace krv {
namespace {

constexpr std::uint8_t kHasDetail = 0x08;
// Cleared from the printer's status in both parsers, so that in a Retransmission a set bit can
// only mean that the text was cut here.
constexpr std::uint8_t kCut = 0x40;
constexpr std::uint8_t kSeparator = 0x1F;
constexpr std::size_t kMaxTextCharacters = 255;
constexpr std::uint32_t kRetransmittedTextCapacity = 241;

} // namespace

bool ParseCheckTextEvent(const void* data, std::uint64_t size, CheckText& out) {
  out = CheckText{};
  if (data == nullptr) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const std::uint64_t units = size / 2;
  auto unitAt = [&](std::uint64_t i) { return static_cast<WChar>(LoadU16(bytes + 2 * i)); };
  if (units == 0) return false;

  const std::uint8_t status = static_cast<std::uint8_t>((unitAt(0) & 0xFF) & ~kCut);
  std::uint8_t detail = 0;
  std::uint64_t start = 1;
  if ((status & kHasDetail) != 0) {
    if (units < 2) return false;
    detail = static_cast<std::uint8_t>(unitAt(1) & 0xFF);
    std::uint64_t at = 2;
    while (at < units && (unitAt(at) & 0xFF) != kSeparator) ++at;
    if (at >= units) return false;
    start = at + 1;
  }
  std::uint64_t end = start;
  while (end < units && unitAt(end) != 0) ++end;
  if (end - start > kMaxTextCharacters) return false;

  WString wide;
  for (std::uint64_t i = start; i < end; ++i) wide.push_back(unitAt(i));
  std::string text;
  // A character the code page lacks shows as its default character; the line still arrives.
  if (!wide.empty() && !platform::WideToAnsi(wide.c_str(), text, platform::Unmappable::UseDefaultCharacter)) return false;
  if (text.size() > sizeof out.text) return false;
  out.status = status;
  out.detail = detail;
  out.length = static_cast<std::uint8_t>(text.size());
  std::memcpy(out.text, text.data(), text.size());
  return true;
}

bool ParseRetransmission(const std::uint8_t* reply, std::uint32_t length, Retransmission& out) {
  out = Retransmission{};
  if (reply == nullptr || length == 0) return false;
  // Bytes 5F 08 01 1F 41 00 have a one-byte header, status 0x08, detail 1 and the text "A".
  std::uint32_t at = reply[0] == 0x5F ? 1 : 2;
  if (at >= length) return false;
  out.status = static_cast<std::uint8_t>(reply[at++] & ~kCut);
  std::uint32_t start = at;
  if ((out.status & kHasDetail) != 0) {
    if (at < length) out.detail = reply[at++];
    while (at < length && reply[at] != kSeparator) ++at;
    if (at >= length) { // no separator: no text
      out.text = reply + length;
      return true;
    }
    start = at + 1;
  }
  std::uint32_t end = start;
  while (end < length && reply[end] != 0) ++end;
  // Points into the reply and is not copied, so it must not be used after the reply's buffer is
  // gone.
  out.text = reply + start;
  out.length = end - start;
  if (out.length > kRetransmittedTextCapacity) {
    out.length = kRetransmittedTextCapacity;
    out.status |= kCut;
  }
  return true;
}

} // namespace krv
