// Helpers of the XML parser tests: a memory stream that hands out its bytes in chunks of a chosen
// size, and a dump of a document's event stream as one line of text.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "xml/PXP_Parser.h"

namespace xmltest {

class MemoryStream : public PXP_InputStream {
public:
  // `chunk` limits the bytes delivered per Read (0: as many as asked).
  explicit MemoryStream(std::string data, int chunk = 0) : data_(std::move(data)), chunk_(chunk) {}
  int Read(char* buffer, int size) override {
    int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(size), data_.size() - position_));
    if (chunk_ > 0) n = std::min(n, chunk_);
    std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(n));
    position_ += static_cast<std::size_t>(n);
    ++reads_;
    return n;
  }
  int reads() const { return reads_; }

private:
  std::string data_;
  int chunk_;
  std::size_t position_ = 0;
  int reads_ = 0;
};

// One event as text: "decl", "end", "<a x='1'>", "</a>", "T[..]" (text; "t[..]" when white space
// only), "C[..]"/"c[..]" comment, "CD[..]"/"cd[..]" CDATA, "PI", "DOCTYPE", "error N".
inline std::string DescribeEvent(const PXP_Parser& parser, int event) {
  auto content = [&](const char* upper, const char* lower) {
    return std::string(parser.IsWhitespace() ? lower : upper) + "[" + parser.GetText() + "]";
  };
  switch (event) {
  case 0: return "error " + std::to_string(parser.GetErrorCode());
  case 1: return "decl";
  case 2: return "end";
  case 3: {
    std::string s = std::string("<") + parser.GetName();
    for (int i = 0; i < parser.GetAttributeCount(); ++i)
      s += std::string(" ") + parser.GetAttributeName(i) + "='" + parser.GetAttributeValue(i) + "'";
    return s + ">";
  }
  case 4: return std::string("</") + parser.GetName() + ">";
  case 5: return content("T", "t");
  case 6: return "PI";
  case 7: return content("C", "c");
  case 8: return content("CD", "cd");
  case 9: return "DOCTYPE";
  default: {
    std::string s = "?";
    s += std::to_string(event);
    return s;
  }
  }
}

// The whole event stream of `document`, events separated by single spaces.
inline std::string Events(const std::string& document, int chunk = 0,
                          const PXP_ParserConfig& config = kPxpDefaultConfig, int maxEvents = 100000) {
  MemoryStream stream(document, chunk);
  PXP_Parser parser;
  if (!parser.Init(&config)) return "init failed";
  parser.SetInput(&stream);
  std::string out;
  for (int i = 0; i < maxEvents; ++i) {
    const int event = parser.Next();
    if (!out.empty()) out += ' ';
    out += DescribeEvent(parser, event);
    if (event == 0 || event == 2) return out;
  }
  return out + " ...";
}

// UTF-8 to UTF-16 bytes in either order, with or without a byte-order mark.
inline std::string ToUtf16(const std::string& utf8, bool bigEndian, bool bom) {
  std::string out;
  auto put = [&](unsigned unit) {
    const char hi = static_cast<char>(unit >> 8);
    const char lo = static_cast<char>(unit & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  };
  if (bom) put(0xFEFF);
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    unsigned cp;
    std::size_t len;
    if (b < 0x80) { cp = b; len = 1; }
    else if (b < 0xE0) { cp = b & 0x1F; len = 2; }
    else if (b < 0xF0) { cp = b & 0x0F; len = 3; }
    else { cp = b & 0x07; len = 4; }
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

} // namespace xmltest
