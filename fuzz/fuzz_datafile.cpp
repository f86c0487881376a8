// libFuzzer target over the data-file reader: the input is a data file, read in text mode in
// pieces whose size the first byte chooses, each line through the grammar into a command map.
// Every command made is looked up again and its bytes read, so a length that went wrong is
// touched.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "api/DataFileCommands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t at = 0;
  krv::TextModeReader reader([&](std::uint8_t* buffer, std::size_t capacity) {
    std::size_t n = text.size() - at;
    if (n > capacity) n = capacity;
    if (n > piece) n = piece;
    std::memcpy(buffer, text.data() + at, n);
    at += n;
    return n;
  });
  krv::DataFileCommands commands;
  (void)commands.Load(reader);

  // The whole input as one line too, without the reader's bounds.
  std::string name;
  std::vector<std::uint8_t> bytes;
  if (krv::ParseDataFileLine(text, name, bytes) == krv::DataFileLine::Command) {
    if (name.size() > krv::kDataFileMaxName || bytes.size() > krv::kDataFileMaxBytes) __builtin_trap();
    (void)commands.AddLine(text);
    std::vector<std::uint8_t> found;
    if (commands.Find(name, found)) {
      volatile std::uint8_t sum = 0;
      for (std::uint8_t b : found) sum = static_cast<std::uint8_t>(sum + b);
    }
  }
  return 0;
}
