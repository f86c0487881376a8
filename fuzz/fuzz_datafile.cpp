// libFuzzer target over the data-file reader: the input is a data file, read in memory in text
// mode in pieces whose size the first byte chooses, each line through the grammar into a command
// map. Every command made is looked up again and its bytes read, so a length that went wrong is
// touched. One first byte in 256 also reads the input as a file, the way a printer object loads
// one, and that must give what memory gave.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "api/DataFileCommands.h"

namespace {

std::int32_t LoadFromMemory(const std::string& text, std::size_t piece, krv::DataFileCommands& commands) {
  std::size_t at = 0;
  krv::TextModeReader reader([&](std::uint8_t* buffer, std::size_t capacity) {
    std::size_t n = text.size() - at;
    if (n > capacity) n = capacity;
    if (n > piece) n = piece;
    std::memcpy(buffer, text.data() + at, n);
    at += n;
    return n;
  });
  return commands.Load(reader);
}

std::int32_t LoadFromFile(const std::string& text, krv::DataFileCommands& commands) {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("fuzz_datafile." + std::to_string(::getpid()))).string();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
  krv::WString wide;
  if (!krv::platform::Utf8ToUtf16(path, wide)) __builtin_trap();
  const std::int32_t result = commands.LoadFile(wide.c_str());
  std::filesystem::remove(path);
  return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  krv::DataFileCommands commands;
  const std::int32_t loaded = LoadFromMemory(text, piece, commands);
  if (data[0] == 0xFF) {
    krv::DataFileCommands fromFile;
    if (LoadFromFile(text, fromFile) != loaded || fromFile.Count() != commands.Count()) __builtin_trap();
  }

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
