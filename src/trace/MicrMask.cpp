// Masking of check-reader text and scanned images for the trace.
#include "trace/MicrMask.h"

#include "trace/CLogLibraryWrapper.h"

#include <algorithm>
#include <array>

namespace krv {
namespace {

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Writes the first `capacity` of the `length` bytes of `text` to `out`, masked; returns how many
// were written. Nothing past them is read: when they are not all of the text, they are a cut.
std::size_t MaskInto(const std::uint8_t* text, std::size_t length, MicrExtent extent, std::uint8_t* out, std::size_t capacity) {
  if (text == nullptr) return 0;
  const std::size_t n = std::min(length, capacity);
  if (n < length) extent = MicrExtent::Part;
  std::size_t digitsLeft = 0;
  for (std::size_t i = 0; i < n; ++i) digitsLeft += IsDigit(text[i]) ? 1 : 0;
  const std::size_t shown = extent == MicrExtent::WholeLine ? 4 : 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = text[i];
    out[i] = IsDigit(c) && digitsLeft-- > shown ? std::uint8_t('*') : c;
  }
  return n;
}

} // namespace

std::string MaskMicrText(const std::uint8_t* text, std::size_t length, MicrExtent extent) {
  std::string masked(text == nullptr ? 0 : length, '\0');
  MaskInto(text, length, extent, reinterpret_cast<std::uint8_t*>(masked.data()), masked.size());
  return masked;
}

void WriteMicrTraceData(const std::uint8_t* text, std::size_t length, MicrExtent extent) {
  if (!g_LogLibrary.IsLoaded()) return;
  std::uint8_t masked[kTraceDataLimit];
  const std::size_t n = MaskInto(text, length, extent, masked, sizeof masked);
  WriteTraceData(kTraceLevelApi, masked, static_cast<std::uint32_t>(n));
}

void WriteImageTraceData(const std::uint8_t* image, std::uint64_t length) {
  if (image == nullptr || !g_LogLibrary.IsLoaded()) return;
  static constexpr auto kStars = [] {
    std::array<char, kImageTraceLimit> stars{};
    stars.fill('*');
    return stars;
  }();
  WriteTraceData(kTraceLevelApi, kStars.data(), static_cast<std::uint32_t>(std::min<std::uint64_t>(length, kStars.size())));
}

} // namespace krv
