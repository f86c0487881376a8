// Masking of check-reader text for the trace.
#include "api/MicrMask.h"

#include "api/CLogLibraryWrapper.h"

namespace krv {

// Counts the digits first, then stars each one while more than four remain: "A123456B78" has
// eight, so 1 to 4 are hidden, giving "A****56B78". Text with four digits or fewer stays
// unchanged, and a null pointer gives empty text.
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

} // namespace krv
