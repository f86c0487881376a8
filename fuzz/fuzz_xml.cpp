// libFuzzer target over the whole XML parser. The first input byte chooses how the rest is
// presented: as given, behind one of the four declarations (Shift_JIS, EUC-JP, UTF-16 in either
// order behind its byte-order mark), and how many bytes each read of the stream delivers. Every
// event's accessors are read, so that a pointer that went wrong is touched.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "xml/PXP_Parser.h"

namespace {

class FuzzStream : public PXP_InputStream {
public:
  FuzzStream(const std::string& data, int chunk) : data_(data), chunk_(chunk) {}
  int Read(char* buffer, int size) override {
    std::size_t n = data_.size() - position_;
    if (n > static_cast<std::size_t>(size)) n = static_cast<std::size_t>(size);
    if (chunk_ > 0 && n > static_cast<std::size_t>(chunk_)) n = static_cast<std::size_t>(chunk_);
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return static_cast<int>(n);
  }

private:
  const std::string& data_;
  int chunk_;
  std::size_t position_ = 0;
};

std::string Utf16FromBytes(const std::uint8_t* data, std::size_t size, bool bigEndian) {
  // Each input byte becomes one unit; pairs of bytes >= 0xD8 become surrogates and other
  // wide units, so that the translator sees all of its cases.
  std::string out = bigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
  for (std::size_t i = 0; i < size; ++i) {
    unsigned unit = data[i];
    if (unit >= 0xD8 && i + 1 < size) unit = (unit << 8) | data[++i];
    const char hi = static_cast<char>(unit >> 8);
    const char lo = static_cast<char>(unit & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

volatile std::size_t g_sink;

void Touch(const char* text) {
  if (text != nullptr) g_sink = g_sink + std::strlen(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0];
  ++data;
  --size;
  const int chunkChoices[] = {0, 1, 2, 3, 5, 12, 4095, 4097};
  const int chunk = chunkChoices[(mode >> 3) & 7];
  std::string document;
  switch (mode & 7) {
  case 1:
    document = "<?xml version='1.0' encoding='Shift_JIS'?>";
    document.append(reinterpret_cast<const char*>(data), size);
    break;
  case 2:
    document = "<?xml version='1.0' encoding='EUC-JP'?>";
    document.append(reinterpret_cast<const char*>(data), size);
    break;
  case 3:
    document = Utf16FromBytes(data, size, false);
    break;
  case 4:
    document = Utf16FromBytes(data, size, true);
    break;
  default:
    document.assign(reinterpret_cast<const char*>(data), size);
    break;
  }
  PXP_ParserConfig config = kPxpDefaultConfig;
  if (mode & 0x40) { // small sizes reach every limit with short inputs
    config = {16, 3, 4, 16, 3, 24, 32, 2};
  }
  FuzzStream stream(document, chunk);
  PXP_Parser parser;
  if (!parser.Init(&config)) return 0;
  parser.SetInput(&stream);
  for (int i = 0; i < 1000000; ++i) {
    const int event = parser.Next();
    Touch(parser.GetName());
    Touch(parser.GetText());
    for (int a = 0; a < parser.GetAttributeCount(); ++a) {
      Touch(parser.GetAttributeName(a));
      Touch(parser.GetAttributeValue(a));
    }
    g_sink = g_sink + (parser.IsWhitespace() ? 1 : 0);
    if (event == 0 || event == 2) break;
  }
  return 0;
}
