// Masking of check-reader text and scanned images for the trace.
#include "trace/MicrMask.h"

#include "trace/CLogLibraryWrapper.h"

#include <new>

namespace krv {

std::string MaskMicrText(const std::uint8_t* text, std::size_t length) {
  std::string masked(reinterpret_cast<const char*>(text), text == nullptr ? 0 : length);
  std::size_t digitsLeft = 0;
  for (char c : masked) digitsLeft += (c >= '0' && c <= '9') ? 1 : 0;
  for (char& c : masked) {
    if (c < '0' || c > '9') continue;
    if (digitsLeft-- > 4) c = '*';
  }
  return masked;
}

void WriteMicrTraceData(const std::uint8_t* text, std::size_t length) {
  if (!g_LogLibrary.IsLoaded()) return;
  const std::string masked = MaskMicrText(text, length);
  WriteTraceData(kTraceLevelApi, masked.data(), static_cast<std::uint32_t>(masked.size()));
}

void WriteImageTraceData(const std::uint8_t* image, std::uint64_t length) {
  if (image == nullptr || !g_LogLibrary.IsLoaded()) return;
  const std::uint32_t n = length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(length);
  try {
    const std::string masked(n, '*');
    WriteTraceData(kTraceLevelApi, masked.data(), n);
  } catch (const std::bad_alloc&) {
    // No record when the memory for it cannot be had.
  }
}

} // namespace krv
