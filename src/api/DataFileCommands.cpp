// The data-file commands: the text-mode reader, the grammar of one line, and the named-command
// map of a printer object.
#include "api/DataFileCommands.h"

#include "KrvStmApi.h"

#include <memory>

namespace krv {
namespace {

constexpr int kCtrlZ = 0x1A;

bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The two characters read as an unsigned base-16 number the way strtoul reads that text on its
// own (white space first, a sign, digits up to the first other character, 0 without any; a
// minus negates), cut to its low 8 bits.
std::uint8_t PairValue(char first, char second) {
  const char text[2] = {first, second};
  std::size_t i = 0;
  while (i < 2 && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < 2 && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::uint32_t value = 0;
  bool any = false;
  for (; i < 2 && HexDigit(text[i]) >= 0; ++i) {
    value = value * 16 + static_cast<std::uint32_t>(HexDigit(text[i]));
    any = true;
  }
  if (!any) return 0;
  if (negative) value = 0u - value;
  return static_cast<std::uint8_t>(value & 0xFF);
}

} // namespace

// ---- Text mode -------------------------------------------------------------------------------

void TextModeReader::Fill() {
  if (chunkAt_ < chunkLength_ || sourceDone_) return;
  chunkAt_ = 0;
  chunkLength_ = source_ ? source_(chunk_, sizeof chunk_) : 0;
  if (chunkLength_ > sizeof chunk_) chunkLength_ = sizeof chunk_;
  if (chunkLength_ == 0) sourceDone_ = true;
}

int TextModeReader::RawPeek() {
  Fill();
  return chunkAt_ < chunkLength_ ? chunk_[chunkAt_] : -1;
}

int TextModeReader::Peek() {
  if (ended_) return -1;
  const int b = RawPeek();
  if (b < 0 || b == kCtrlZ) {
    ended_ = true;
    return -1;
  }
  return b;
}

int TextModeReader::Take() {
  const int b = Peek();
  if (b < 0) return -1;
  ++chunkAt_;
  if (b == '\r' && RawPeek() == '\n') {
    ++chunkAt_;
    return '\n';
  }
  return b;
}

bool TextModeReader::AtEnd() { return Peek() < 0; }

bool TextModeReader::NextUnit(std::string& unit, std::size_t bufferSize) {
  unit.clear();
  if (bufferSize < 2 || AtEnd()) return false;
  while (unit.size() < bufferSize - 1) {
    const int c = Take();
    if (c < 0) break;
    unit.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return true;
}

// ---- One line --------------------------------------------------------------------------------

DataFileLine ParseDataFileLine(std::string_view line, std::string& name, std::vector<std::uint8_t>& bytes) {
  name.clear();
  bytes.clear();
  if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  // The line is text: a NUL byte in what counts of it cannot be part of a command.
  if (line.find('\0') != std::string_view::npos) return DataFileLine::Refused;
  const std::size_t equal = line.find('=');
  if (equal == std::string_view::npos || equal == 0 || equal == line.size() - 1) return DataFileLine::Ignored;
  if (equal > kDataFileMaxName) return DataFileLine::Refused;

  const std::string_view value = line.substr(equal + 1);
  std::size_t p = 0;
  while (p < value.size()) {
    if (value[p] == '"') {
      const std::size_t close = value.find('"', p + 1);
      if (close == std::string_view::npos) return DataFileLine::Refused; // the quote never closes on its line
      const std::size_t count = close - p - 1;
      if (bytes.size() + count > kDataFileMaxBytes) return DataFileLine::Refused;
      bytes.insert(bytes.end(), value.begin() + static_cast<std::ptrdiff_t>(p + 1), value.begin() + static_cast<std::ptrdiff_t>(close));
      p = close + 1;
      if (p < value.size() && value[p] == ' ') ++p;
      continue;
    }
    if (p == value.size() - 1) break; // a lone last character
    if (bytes.size() + 1 > kDataFileMaxBytes) return DataFileLine::Refused;
    bytes.push_back(PairValue(value[p], value[p + 1]));
    p += 3;
  }
  name.assign(line.substr(0, equal));
  return DataFileLine::Command;
}

// ---- The named commands ----------------------------------------------------------------------

std::int32_t DataFileCommands::AddLine(std::string_view line) {
  std::string name;
  std::vector<std::uint8_t> bytes;
  switch (ParseDataFileLine(line, name, bytes)) {
  case DataFileLine::Ignored: return KRV_SUCCESS;
  case DataFileLine::Refused: return KRV_ERR_PARAM;
  case DataFileLine::Command: break;
  }
  platform::CriticalSectionGuard guard(lock_);
  const bool added = entries_.emplace(std::move(name), DataFileEntry{std::move(bytes)}).second;
  return added ? KRV_SUCCESS : KRV_ERR_PARAM; // a name once defined keeps its bytes
}

std::int32_t DataFileCommands::Load(TextModeReader& reader) {
  std::string unit;
  unit.reserve(kDataFileLineBuffer);
  while (reader.NextUnit(unit)) {
    // A line longer than the buffer would go on as lines of its own, made of its tail.
    if (unit.size() == kDataFileLineBuffer - 1 && unit.back() != '\n' && !reader.AtEnd()) return KRV_ERR_PARAM;
    if (const std::int32_t result = AddLine(unit); result != KRV_SUCCESS) return result;
  }
  return KRV_SUCCESS;
}

std::int32_t DataFileCommands::LoadFile(const WChar* path) {
  const std::unique_ptr<platform::ReadOnlyFile> file = platform::ReadOnlyFile::Open(path);
  if (!file) return KRV_ERR_PARAM;
  TextModeReader reader([&](std::uint8_t* buffer, std::size_t capacity) { return file->Read(buffer, capacity); });
  return Load(reader);
}

bool DataFileCommands::Find(std::string_view name, std::vector<std::uint8_t>& bytes) const {
  platform::CriticalSectionGuard guard(lock_);
  const auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  bytes = it->second.bytes;
  return true;
}

void DataFileCommands::Clear() {
  platform::CriticalSectionGuard guard(lock_);
  entries_.clear();
}

std::size_t DataFileCommands::Count() const {
  platform::CriticalSectionGuard guard(lock_);
  return entries_.size();
}

} // namespace krv
