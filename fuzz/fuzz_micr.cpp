// libFuzzer target over the two parsers of check-reader results: the check-text event's payload
// and the retransmission reply. Every byte a parser hands back must lie inside the input.
#include "device/CheckReaderData.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Copies of exactly the input's size, so that a read past the end is caught.
  const std::vector<std::uint8_t> copy(data, data + size);
  krv::CheckText text;
  if (krv::ParseCheckTextEvent(copy.data(), copy.size(), text) && text.length > sizeof text.text) std::abort();

  krv::Retransmission result;
  if (krv::ParseRetransmission(copy.data(), static_cast<std::uint32_t>(copy.size()), result)) {
    const std::uint8_t* end = copy.data() + copy.size();
    if (result.length > 241 || result.text < copy.data() || result.text + result.length > end) std::abort();
    volatile std::uint8_t sink = 0;
    for (std::uint32_t i = 0; i < result.length; ++i) sink = static_cast<std::uint8_t>(sink ^ result.text[i]);
  }
  return 0;
}
