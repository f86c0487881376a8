// The XML pull parser: set-up, input (encoding detection, declaration, refill) and the event
// loop. The markup scanners are in PXP_Scanners.cpp.
//
// Reading model: the cursor runs over NUL-terminated UTF-8 in the current buffer (the raw
// buffer for UTF-8 input, the decoded buffer for translated input) and never rests on its end:
// stepping onto the end refills the buffer at once. When the stream is exhausted the buffer holds
// the single end-of-input mark 0x1A, and every further step reads it again. Zero bytes inside
// the data and bytes that break UTF-8 are replaced by 0x1A when a chunk is loaded, so every
// scanner sees them as the end of input.
#include "xml/PXP_Parser.h"

#include <cstring>
#include <new>

#include "xml/PXP_ParserInternal.h"

// Drives the parser from raw stream bytes to events. The order of calls is Init, which resets the
// state and provides the buffers, then SetInput, which detects the encoding and places the cursor,
// then Next until it returns the end of the document or an error. Next first finishes the event it
// reported last and only then moves on, so the getters describe that event until the following
// call. The scanners read through Current and NextChar, while FillBuffer replaces the buffer
// behind them; anything that must outlive a refill is copied to storage of its own.
PXP_ParserConfig g_PxpParserConfig = kPxpDefaultConfig;

PXP_Object::~PXP_Object() = default;
PXP_InputStream::~PXP_InputStream() = default;

using namespace pxp_detail;

namespace {

// Largest value of any size of the configuration the parser accepts.
constexpr std::uint32_t kMaxConfigValue = 0x01000000;
// Bytes read for encoding detection.
constexpr int kDetectBytes = 12;

// Init keeps its buffers when this returns true, so every size that affects an allocation has to
// be compared here.
bool SameConfig(const PXP_ParserConfig& a, const PXP_ParserConfig& b) {
  return a.textBufferSize == b.textBufferSize && a.maxAttributes == b.maxAttributes &&
         a.maxElementDepth == b.maxElementDepth && a.inputChunkSize == b.inputChunkSize &&
         a.maxNamespaces == b.maxNamespaces && a.attributeNameStorage == b.attributeNameStorage &&
         a.attributeValueStorage == b.attributeValueStorage && a.maxEntities == b.maxEntities;
}

// The upper bound also keeps the later size sums and the conversion of the chunk size to int from
// overflowing.
bool UsableConfig(const PXP_ParserConfig& c) {
  const std::uint32_t values[] = {c.textBufferSize, c.maxAttributes,        c.maxElementDepth,
                                  c.inputChunkSize, c.maxNamespaces,        c.attributeNameStorage,
                                  c.attributeValueStorage, c.maxEntities};
  for (std::uint32_t v : values)
    if (v > kMaxConfigValue) return false;
  // A pending reference (up to 16 bytes) must fit into an empty text buffer, and the first read
  // must fit into the raw buffer.
  return c.textBufferSize >= 16 && c.inputChunkSize >= static_cast<std::uint32_t>(kDetectBytes);
}

// Clearing the pointer lets FreeAll run again, as it does when the destructor follows a failed
// Init.
template <typename T> void FreeArray(T*& p) {
  delete[] p;
  p = nullptr;
}

} // namespace

PXP_Parser::PXP_Parser() noexcept = default;

PXP_Parser::~PXP_Parser() { FreeAll(); }

// Leaves the parser as if Init had never succeeded: SetInput then refuses to work. translater_ is
// cleared and not deleted because it points at the member translaterStore_.
void PXP_Parser::FreeAll() noexcept {
  FreeArray(rawBuffer_);
  FreeArray(decodedBuffer_);
  FreeArray(textBuffer_);
  FreeArray(attributeNames_);
  FreeArray(attributeValues_);
  FreeArray(entities_);
  FreeArray(elements_);
  FreeArray(namespaces_);
  FreeArray(attributes_);
  translater_ = nullptr;
  initialised_ = false;
}

// Makes the parser ready for a new document; a null config means the sizes already held. The whole
// parsing state is reset before anything can fail, so nothing of the previous document survives
// even a failed call, and SetInput has to be called again.
bool PXP_Parser::Init(const PXP_ParserConfig* config) noexcept {
  const PXP_ParserConfig wanted = config != nullptr ? *config : config_;

  eventType_ = PXP_EVENT_NONE;
  errorCode_ = PXP_ERROR_NONE;
  doctypeSeen_ = markupPending_ = whitespaceOnly_ = 0;
  documentState_ = kStateProlog;
  inputSet_ = false;
  rawCarry_ = 0;
  bufferStart_ = cursor_ = end_ = nullptr;
  streamEnded_ = false;
  stream_ = nullptr;
  utf8State_ = 0;
  pendingReplacement_ = nullptr;
  pendingReplacementLength_ = 0;
  version_ = encoding_ = nullptr;
  inputEncoding_ = PXP_ENCODING_UNDETERMINED;
  namespaceCount_ = 0;
  hasPrefixedAttributes_ = emptyElement_ = 0;
  elementHasPrefix_ = false;
  depth_ = 0;
  attributeCount_ = 0;
  attributeNameFill_ = attributeValueFill_ = 0;
  textLength_ = 0;
  continuation_ = continuingCData_ = 0;
  entityCount_ = 0;
  translater_ = nullptr;
  pendingBrackets_ = 0;
  pendingDashes_ = 0;

  if (!UsableConfig(wanted)) {
    FreeAll();
    errorCode_ = PXP_ERROR_MEMORY;
    return false;
  }
  // With unchanged sizes the old buffers serve the next document without a new allocation.
  if (initialised_ && SameConfig(wanted, config_)) return true;
  FreeAll();
  config_ = wanted;

  const std::size_t chunk = config_.inputChunkSize;
  // The translator may receive a full chunk plus the bytes carried over: a chunk of 4096 needs 3 x
  // 4099 + 4 = 12301 bytes.
  decodedSize_ = PXP_EncodeTranslater::OutputSize(chunk + PXP_EncodeTranslater::kMaxCarry);
  textBuffer_ = new (std::nothrow) char[config_.textBufferSize + 6];
  // The extra bytes are needed: FillBuffer reads a full chunk behind up to 3 carried bytes, or
  // puts two zeros after a full chunk.
  rawBuffer_ = new (std::nothrow) char[chunk + 6];
  attributeNames_ = new (std::nothrow) char[config_.attributeNameStorage + 6];
  attributeValues_ = new (std::nothrow) char[config_.attributeValueStorage + 6];
  decodedBuffer_ = new (std::nothrow) char[decodedSize_ + 6];
  entities_ = new (std::nothrow) PXP_EntityInfo[config_.maxEntities + 1];
  elements_ = new (std::nothrow) PXP_ElementInfo[config_.maxElementDepth + 1];
  namespaces_ = new (std::nothrow) PXP_NamespaceInfo[config_.maxNamespaces + 1];
  attributes_ = new (std::nothrow) PXP_AttributeInfo[config_.maxAttributes + 1];
  // It is all or nothing: if one allocation fails, the others are released too, so initialised_
  // stands for the complete set.
  if (textBuffer_ == nullptr || rawBuffer_ == nullptr || attributeNames_ == nullptr ||
      attributeValues_ == nullptr || decodedBuffer_ == nullptr || entities_ == nullptr ||
      elements_ == nullptr || namespaces_ == nullptr || attributes_ == nullptr) {
    FreeAll();
    errorCode_ = PXP_ERROR_MEMORY;
    return false;
  }
  textBuffer_[0] = textBuffer_[config_.textBufferSize] = 0;
  rawBuffer_[0] = rawBuffer_[chunk] = 0;
  attributeNames_[config_.attributeNameStorage] = 0;
  attributeValues_[config_.attributeValueStorage] = 0;
  decodedBuffer_[0] = 0;
  initialised_ = true;
  return true;
}

// Brings every answer of the stream into the range 0 to size. A negative result counts as 0, which
// the callers take as the end of the data.
int PXP_Parser::ReadStream(char* buffer, int size) noexcept {
  if (stream_ == nullptr || size <= 0) return 0;
  int n = stream_->Read(buffer, size);
  if (n < 0) return 0;
  return n > size ? size : n; // a stream that claims more than it was asked for is not believed
}

void PXP_Parser::SetInput(PXP_InputStream* stream) noexcept {
  if (!initialised_) { // Init was not called or failed: there are no buffers to read into
    if (errorCode_ == PXP_ERROR_NONE) errorCode_ = PXP_ERROR_MEMORY;
    return;
  }
  if (stream == nullptr) {
    errorCode_ = PXP_ERROR_NO_INPUT;
    return;
  }
  // Gather the bytes for detection; a stream may deliver them in several short reads.
  int n = stream->Read(rawBuffer_, kDetectBytes);
  if (n < 0) {
    errorCode_ = PXP_ERROR_NO_INPUT;
    return;
  }
  if (n > kDetectBytes) n = kDetectBytes;
  stream_ = stream;
  while (n > 0 && n < kDetectBytes) {
    const int more = ReadStream(rawBuffer_ + n, kDetectBytes - n);
    if (more == 0) break;
    n += more;
  }
  // Only a stream that is empty from the start is marked as ended here. After a short beginning
  // FillBuffer asks the stream once more.
  if (n == 0) streamEnded_ = true;
  rawBuffer_[n] = rawBuffer_[n + 1] = 0;

  const int bom = DetectEncoding(n);
  auto* raw = reinterpret_cast<unsigned char*>(rawBuffer_);
  inputSet_ = true;
  // UTF-16 has to be translated before even the declaration can be read. The other encodings start
  // on the raw bytes, because the declaration is ASCII in all of them.
  if (inputEncoding_ == PXP_ENCODING_UTF16LE || inputEncoding_ == PXP_ENCODING_UTF16BE) {
    SetupTranslator(raw + bom, raw + n);
    return;
  }
  bufferStart_ = raw;
  end_ = raw + n;
  // While the encoding is undetermined only zero bytes are replaced: bytes from 0x80 up may be
  // valid Shift_JIS or EUC-JP, and the UTF-8 check would destroy them.
  if (inputEncoding_ == PXP_ENCODING_UTF8)
    CheckUtf8(raw + bom, end_);
  else
    ReplaceZeroBytes(raw, end_);
  cursor_ = raw + bom;
  // Happens with an empty stream or one that holds just a byte order mark; the cursor must not
  // rest on the end.
  if (cursor_ == end_) FillBuffer();
}

// Sets inputEncoding_ from the first bytes and returns the length of the byte order mark, 0 if
// there is none. The order of the tests matters, since a longer pattern can begin with the same
// bytes as a shorter one.
int PXP_Parser::DetectEncoding(int count) noexcept {
  const auto* b = reinterpret_cast<const unsigned char*>(rawBuffer_);
  const auto n = static_cast<std::size_t>(count);
  auto starts = [&](std::size_t at, const char* text, std::size_t length) {
    return n >= at + length && std::memcmp(b + at, text, length) == 0;
  };
  // Five characters in ten bytes; with a two-byte mark in front they make up the 12 bytes SetInput
  // gathers.
  static const char kDeclLE[] = {'<', 0, '?', 0, 'x', 0, 'm', 0, 'l', 0};
  static const char kDeclBE[] = {0, '<', 0, '?', 0, 'x', 0, 'm', 0, 'l'};
  int bom = 0;
  bool declaration = false;
  if (starts(0, "<?xml", 5)) {
    // The declaration itself may still name UTF-8, Shift_JIS or EUC-JP, so the choice is left to
    // ParseXmlDeclaration.
    inputEncoding_ = PXP_ENCODING_UNDETERMINED;
    declaration = true;
  } else if (starts(0, kDeclLE, 10)) {
    // Has to come before the test for a plain '<', which is also the first byte of this pattern.
    inputEncoding_ = PXP_ENCODING_UTF16LE;
    declaration = true;
  } else if (n >= 1 && b[0] == '<') {
    // Without a declaration nothing can name another encoding, so UTF-8 applies.
    inputEncoding_ = PXP_ENCODING_UTF8;
  } else if (starts(0, "\xEF\xBB\xBF", 3)) {
    inputEncoding_ = PXP_ENCODING_UTF8;
    declaration = starts(3, "<?xml", 5);
    bom = 3;
  } else if (starts(0, "\xFF\xFE", 2)) {
    inputEncoding_ = PXP_ENCODING_UTF16LE;
    declaration = starts(2, kDeclLE, 10);
    bom = 2;
  } else if (starts(0, "\xFE\xFF", 2)) {
    inputEncoding_ = PXP_ENCODING_UTF16BE;
    declaration = starts(2, kDeclBE, 10);
    bom = 2;
  } else if (starts(0, kDeclBE, 10)) {
    inputEncoding_ = PXP_ENCODING_UTF16BE;
    declaration = true;
  } else {
    inputEncoding_ = PXP_ENCODING_UTF8;
  }
  // Makes the first call of Next read the declaration; otherwise the state stays at the prolog set
  // by Init.
  if (declaration) documentState_ = kStateDeclaration;
  return bom;
}

// Moves the reading over to the decoded buffer. SetInput calls it at the start for UTF-16,
// SetEncodingName in the middle of a declaration with the part not yet read. It always returns
// true, which SetEncodingName passes on as its own result.
bool PXP_Parser::SetupTranslator(const unsigned char* from, const unsigned char* to) noexcept {
  translaterStore_.SetEncoding(inputEncoding_);
  translater_ = &translaterStore_;
  // What is left of the raw buffer becomes the first input of the translator.
  const auto left = static_cast<std::size_t>(to - from);
  // The source lies inside rawBuffer_ itself, so the ranges can overlap.
  std::memmove(rawBuffer_, from, left);
  auto* raw = reinterpret_cast<unsigned char*>(rawBuffer_);
  auto* decoded = reinterpret_cast<unsigned char*>(decodedBuffer_);
  std::size_t used = 0;
  const std::size_t out = translater_->Translate(raw, left, streamEnded_, decoded, &used);
  // A character split at the end moves to the front of the raw buffer, where FillBuffer appends
  // the next bytes to it.
  rawCarry_ = left - used;
  std::memmove(rawBuffer_, rawBuffer_ + used, rawCarry_);
  bufferStart_ = decoded;
  cursor_ = decoded;
  end_ = decoded + out;
  if (cursor_ == end_) FillBuffer();
  return true;
}

void PXP_Parser::ReplaceZeroBytes(unsigned char* from, unsigned char* to) noexcept {
  for (unsigned char* p = from; p < to; ++p)
    if (*p == 0) *p = kEndMark;
}

// Follows the kind of the last good byte: 0 after ASCII, 1 after a lead byte, 2 after a
// continuation byte. State 1 accepts nothing but a continuation byte, state 0 refuses one, and
// state 2 accepts any kind. In 41 C3 41 the last byte meets state 1 and becomes 0x1A. A replaced
// byte leaves the state as it was. The state is kept in utf8State_, so a character may be split
// between two chunks.
void PXP_Parser::CheckUtf8(unsigned char* from, unsigned char* to) noexcept {
  std::uint8_t state = utf8State_;
  unsigned char* p = from;
  while (p < to) {
    // After a lead byte the fast path would let ASCII through unchecked, so it is left out in
    // state 1.
    if (state != 1) {
      // Runs of ASCII without zero bytes, eight at a time.
      while (to - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        // Not zero exactly when one of the eight bytes is zero: 0x00 - 0x01 sets the top bit while
        // ~0x00 keeps it, whereas 0x41 leaves 0x40, whose top bit is clear. The test after it also
        // stops at bytes from 0x80 up.
        const std::uint64_t zero = (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
        if (((word & 0x8080808080808080ull) | zero) != 0) break;
        p += 8;
        state = 0;
      }
      // The fast path may have used up the data; reading on would touch the byte behind it.
      if (p == to) break;
    }
    const unsigned b = *p;
    if (b == 0) {
      *p = kEndMark;
    } else if (b < 0x80) {
      if (state == 1)
        *p = kEndMark;
      else
        state = 0;
    } else if (b < 0xC0) {
      if (state == 0)
        *p = kEndMark;
      else
        state = 2;
    } else if (b < 0xF8) {
      if (state == 1)
        *p = kEndMark;
      else
        state = 1;
    } else {
      *p = kEndMark;
    }
    ++p;
  }
  utf8State_ = state;
}

// Earlier bytes of the buffer were loaded with only their zeros replaced, so the rest is checked
// now. The byte under the cursor is left out because ParseXmlDeclaration judges it itself: it
// accepts only white space, '?' or '>' there.
void PXP_Parser::SwitchToUtf8() noexcept {
  inputEncoding_ = PXP_ENCODING_UTF8;
  utf8State_ = 0;
  if (cursor_ != nullptr && cursor_ < end_) CheckUtf8(cursor_ + 1, end_);
}

// Loads the next piece and loops until there is at least one byte to stand on, or the stream has
// ended and the end mark takes its place.
void PXP_Parser::FillBuffer() noexcept {
  auto* raw = reinterpret_cast<unsigned char*>(rawBuffer_);
  const int chunk = static_cast<int>(config_.inputChunkSize);
  for (;;) {
    // Later calls come through here again, which is how each further step at the end finds the
    // mark once more.
    if (streamEnded_) {
      if (bufferStart_ == nullptr) bufferStart_ = raw;
      bufferStart_[0] = kEndMark;
      bufferStart_[1] = 0;
      cursor_ = bufferStart_;
      end_ = bufferStart_ + 1;
      return;
    }
    if (translater_ != nullptr) {
      const int n = ReadStream(rawBuffer_ + rawCarry_, chunk);
      // Set before the call of Translate, so that the carried bytes are converted as the last ones
      // of the data.
      if (n == 0) streamEnded_ = true;
      const std::size_t total = rawCarry_ + static_cast<std::size_t>(n);
      auto* decoded = reinterpret_cast<unsigned char*>(decodedBuffer_);
      std::size_t used = 0;
      const std::size_t out = translater_->Translate(raw, total, streamEnded_, decoded, &used);
      rawCarry_ = total - used;
      std::memmove(rawBuffer_, rawBuffer_ + used, rawCarry_);
      if (out > 0) {
        bufferStart_ = decoded;
        cursor_ = decoded;
        end_ = decoded + out;
        return;
      }
      // Nothing complete was decoded. If a read gives one byte of a UTF-16 unit, it stays as carry
      // and the loop reads on; after the end of the stream the next round sets the mark.
      continue;
    }
    int n = 0;
    if (inputEncoding_ == PXP_ENCODING_UNDETERMINED) {
      // The declaration has not chosen the encoding yet: read no further than its end.
      while (n < chunk) {
        if (ReadStream(rawBuffer_ + n, 1) == 0) {
          streamEnded_ = true;
          break;
        }
        if (rawBuffer_[n++] == '>') break;
      }
    } else {
      n = ReadStream(rawBuffer_, chunk);
      if (n == 0) streamEnded_ = true;
    }
    if (n > 0) {
      raw[n] = raw[n + 1] = 0;
      bufferStart_ = raw;
      cursor_ = raw;
      end_ = raw + n;
      // The else branch serves the undetermined encoding, where bytes from 0x80 up must stay
      // untouched for a later translator.
      if (inputEncoding_ == PXP_ENCODING_UTF8)
        CheckUtf8(raw, end_);
      else
        ReplaceZeroBytes(raw, end_);
      return;
    }
  }
}

// Consumes what matches and does not go back on a mismatch, so a false result suits only callers
// that give up. Going through NextChar lets the word continue in the next buffer.
bool PXP_Parser::Spell(const char* text) noexcept {
  for (; *text != 0; ++text) {
    if (Current() != static_cast<unsigned char>(*text)) return false;
    NextChar();
  }
  return true;
}

// Reads the equals sign and the quoted value after an attribute name of the declaration. limit
// does not count the final NUL, so the buffer needs limit + 1 bytes.
bool PXP_Parser::ParseDeclarationValue(char* buffer, std::size_t limit) noexcept {
  while (IsSpace(Current())) NextChar();
  if (Current() != '=') return Error(PXP_ERROR_SYNTAX);
  NextChar();
  while (IsSpace(Current())) NextChar();
  const unsigned char quote = Current();
  if (quote != '\'' && quote != '"') return Error(PXP_ERROR_SYNTAX);
  NextChar();
  std::size_t n = 0;
  for (;;) {
    const unsigned char c = Current();
    if (c == quote) break;
    // The end mark 0x1A falls below 0x21, so an unclosed value ends in an error and not in an
    // endless loop. Refusing '>' agrees with FillBuffer, which takes the first one as the end of
    // the declaration.
    if (c < 0x21 || c > 0x7E || c == '>') return Error(PXP_ERROR_SYNTAX);
    if (n >= limit) return Error(PXP_ERROR_LIMIT);
    buffer[n++] = static_cast<char>(c);
    NextChar();
  }
  if (n == 0) return Error(PXP_ERROR_SYNTAX);
  buffer[n] = 0;
  NextChar();
  return true;
}

// Reads the version, which is required and comes first, then the optional encoding. On success the
// cursor rests on the closing '>'.
bool PXP_Parser::ParseXmlDeclaration() noexcept {
  if (!Spell("<?xml")) return Error(PXP_ERROR_SYNTAX);
  bool versionSeen = false;
  bool encodingSeen = false;
  // Each part needs white space in front: after version="1.0" a directly following 'e' ends the
  // loop and fails the test for '?' below.
  while (IsSpace(Current())) {
    SkipWhitespace();
    const unsigned char c = Current();
    if (c == '?') break;
    if (c == 'v') {
      if (versionSeen || !Spell("version")) return Error(PXP_ERROR_SYNTAX);
      if (!ParseDeclarationValue(versionBuffer_, kPxpMaxVersion)) return false;
      version_ = versionBuffer_;
      versionSeen = true;
    } else if (c == 'e') {
      if (!versionSeen || encodingSeen || !Spell("encoding")) return Error(PXP_ERROR_SYNTAX);
      if (!ParseDeclarationValue(encodingBuffer_, kPxpMaxEncodingName)) return false;
      encoding_ = encodingBuffer_;
      encodingSeen = true;
      // The comparison uses an upper-case copy, so "utf-8" matches "UTF-8" while encoding_ keeps
      // the spelling of the document.
      char upper[kPxpMaxEncodingName + 1];
      std::size_t i = 0;
      for (; encodingBuffer_[i] != 0; ++i) {
        const auto b = static_cast<unsigned char>(encodingBuffer_[i]);
        upper[i] = static_cast<char>(b >= 0x61 && b <= 0x7E ? b - 0x20 : b);
      }
      upper[i] = 0;
      // May replace the buffer and the cursor in the middle of the declaration; the loop simply
      // reads on from the new place.
      if (!SetEncodingName(upper)) return false;
    } else if (c == 's') {
      // Whatever starts with 's' is skipped up to the '?' without a look at its value. The test
      // for the end mark is needed because steps at the end of the input no longer advance.
      while (Current() != '?') {
        if (Current() == kEndMark) return Error(PXP_ERROR_SYNTAX);
        NextChar();
      }
    } else {
      return Error(PXP_ERROR_SYNTAX);
    }
  }
  if (Current() != '?' || !versionSeen) return Error(PXP_ERROR_SYNTAX);
  NextChar();
  if (Current() != '>') return Error(PXP_ERROR_SYNTAX);
  // No encoding was named, so UTF-8 applies.
  if (inputEncoding_ == PXP_ENCODING_UNDETERMINED) SwitchToUtf8();
  return true;
}

// Compares the declared name, given in upper case, with what the first bytes showed. A declaration
// can settle an undetermined encoding but cannot overrule a detected one: "UTF-8" in a UTF-16
// document is an error.
bool PXP_Parser::SetEncodingName(const char* name) noexcept {
  const std::uint8_t detected = inputEncoding_;
  if (std::strcmp(name, "UTF-8") == 0) {
    if (detected == PXP_ENCODING_UNDETERMINED) {
      SwitchToUtf8();
      return true;
    }
    if (detected == PXP_ENCODING_UTF8) return true;
  } else if (std::strcmp(name, "UTF-16") == 0) {
    if (detected == PXP_ENCODING_UTF16LE || detected == PXP_ENCODING_UTF16BE) return true;
  } else if (std::strcmp(name, "UTF-16LE") == 0) {
    if (detected == PXP_ENCODING_UTF16LE) return true;
  } else if (std::strcmp(name, "UTF-16BE") == 0) {
    if (detected == PXP_ENCODING_UTF16BE) return true;
  } else if (std::strcmp(name, "SHIFT_JIS") == 0 || std::strcmp(name, "EUC-JP") == 0) {
    // Open only without a byte order mark. What has been read so far is ASCII in both encodings,
    // so translation can begin at the cursor.
    if (detected == PXP_ENCODING_UNDETERMINED) {
      inputEncoding_ = name[0] == 'S' ? PXP_ENCODING_SHIFT_JIS : PXP_ENCODING_EUC_JP;
      return SetupTranslator(cursor_, end_);
    }
  }
  return Error(PXP_ERROR_ENCODING);
}

// PXP_ERROR_NONE as the argument keeps the code already recorded, for instance PXP_ERROR_LIMIT; if
// there is none, it becomes a syntax error.
int PXP_Parser::Fail(int error) noexcept {
  if (error != PXP_ERROR_NONE) errorCode_ = error;
  if (errorCode_ == PXP_ERROR_NONE) errorCode_ = PXP_ERROR_SYNTAX;
  eventType_ = PXP_EVENT_ERROR;
  return PXP_EVENT_ERROR;
}

// The stored event decides what the getters return and what the following call of Next has to
// finish.
int PXP_Parser::Report(int event) noexcept {
  eventType_ = event;
  return event;
}

// Advances to the next event in three steps: finish the last event, deliver text if the cursor is
// not at markup, then choose a scanner by the characters after '<'. The end of the document and an
// error are final and are returned again on each further call.
int PXP_Parser::Next() noexcept {
  // errorCode_ is not touched here, so a reason left by Init or SetInput can still be read.
  if (!inputSet_) {
    eventType_ = PXP_EVENT_ERROR;
    return PXP_EVENT_ERROR;
  }
  if (eventType_ == PXP_EVENT_END_DOCUMENT) return PXP_EVENT_END_DOCUMENT;
  if (eventType_ == PXP_EVENT_ERROR) return PXP_EVENT_ERROR; // a failure is final

  // Finish the event reported last.
  switch (eventType_) {
  case PXP_EVENT_START_ELEMENT:
    // An empty element such as <a/> gives two events from one tag. It stays on the stack for the
    // second, and the call after that removes it.
    if (emptyElement_) {
      emptyElement_ = 0;
      return Report(PXP_EVENT_END_ELEMENT);
    }
    break;
  case PXP_EVENT_END_ELEMENT:
    // The element is removed only now, one call after its end was reported, so that GetName could
    // still find it. Its namespace declarations go with it, and leaving the last element ends the
    // root.
    if (documentState_ == kStateRoot && depth_ > 0) {
      --depth_;
      namespaceCount_ -= elements_[depth_].declarationCount;
      if (depth_ == 0) documentState_ = kStateAfterRoot;
    }
    break;
  case PXP_EVENT_TEXT:
  case PXP_EVENT_CDATA:
    // The text did not come out in one piece, so the same scanner goes on. Further pieces of a
    // CDATA section are reported as text.
    if (continuation_ && documentState_ == kStateRoot) {
      const bool ok = continuingCData_ ? ParseCData() : ParseText();
      return ok ? Report(PXP_EVENT_TEXT) : Fail(PXP_ERROR_NONE);
    }
    break;
  case PXP_EVENT_COMMENT:
    if (continuation_) return ParseComment() ? Report(PXP_EVENT_COMMENT) : Fail(PXP_ERROR_NONE);
    break;
  default:
    break;
  }

  if (documentState_ == kStateDeclaration) {
    if (!ParseXmlDeclaration()) return Fail(PXP_ERROR_NONE);
    documentState_ = kStateProlog;
    return Report(PXP_EVENT_XML_DECLARATION);
  }

  if (!markupPending_) {
    // ParseXmlDeclaration stops on its '>'. Stepping over it here means that a refill already
    // works with the encoding it chose.
    if (Current() == '>') NextChar();
    if (Current() == '<') markupPending_ = 1;
  }
  if (!markupPending_) {
    if (documentState_ == kStateRoot) {
      // If there was neither text nor a continuation, no empty event is reported and the markup
      // follows in the same call.
      if (!ParseText()) return Fail(PXP_ERROR_NONE);
      if (textLength_ > 0 || continuation_) return Report(PXP_EVENT_TEXT);
    } else {
      while (IsSpace(Current())) NextChar();
      // Outside the root element only white space may stand between markup. The end of the input
      // is accepted after the root, but in the prolog it is an error, as a document needs a root
      // element.
      const unsigned char c = Current();
      if (c == '<')
        markupPending_ = 1;
      else if (c == kEndMark && documentState_ == kStateAfterRoot)
        return Report(PXP_EVENT_END_DOCUMENT);
      else
        return Fail(PXP_ERROR_SYNTAX);
    }
  }

  // Markup.
  markupPending_ = 0;
  // Steps over the '<'; the character after it selects the scanner.
  NextChar();
  switch (Current()) {
  case '!':
    NextChar();
    if (Current() == '-') return ParseComment() ? Report(PXP_EVENT_COMMENT) : Fail(PXP_ERROR_SYNTAX);
    // CDATA is accepted only inside the root element, a DOCTYPE only before it.
    if (Current() == '[' && documentState_ == kStateRoot)
      return ParseCData() ? Report(PXP_EVENT_CDATA) : Fail(PXP_ERROR_SYNTAX);
    if (Current() == 'D' && documentState_ == kStateProlog)
      return ParseDoctype() ? Report(PXP_EVENT_DOCTYPE) : Fail(PXP_ERROR_SYNTAX);
    return Fail(PXP_ERROR_SYNTAX);
  case '/':
    // The state is tested first, so ParseEndTag never runs without an open root.
    if (documentState_ == kStateRoot && ParseEndTag()) return Report(PXP_EVENT_END_ELEMENT);
    return Fail(PXP_ERROR_SYNTAX);
  case '?':
    return ParseProcessingInstruction() ? Report(PXP_EVENT_PROCESSING_INSTRUCTION) : Fail(PXP_ERROR_SYNTAX);
  default:
    break;
  }
  if (documentState_ == kStateAfterRoot) return Fail(PXP_ERROR_SYNTAX); // a second root element
  // The first start tag opens the root, and from here on text and CDATA are allowed.
  if (documentState_ == kStateProlog) documentState_ = kStateRoot;
  // A start tag keeps the error code of its scanner, while the cases above report a syntax error
  // whatever the scanner recorded.
  return ParseStartTag() ? Report(PXP_EVENT_START_ELEMENT) : Fail(PXP_ERROR_NONE);
}

// Works for both events because Next lowers depth_ only on the call after the end event; until
// then the top entry is the element being closed.
const char* PXP_Parser::GetName() const noexcept {
  if ((eventType_ == PXP_EVENT_START_ELEMENT || eventType_ == PXP_EVENT_END_ELEMENT) && depth_ > 0)
    return elements_[depth_ - 1].name;
  return nullptr;
}

// The -1 tells "not at a start tag" apart from a start tag without attributes, which gives 0.
int PXP_Parser::GetAttributeCount() const noexcept {
  return eventType_ == PXP_EVENT_START_ELEMENT ? attributeCount_ : -1;
}

const char* PXP_Parser::GetAttributeName(int index) const noexcept {
  if (eventType_ != PXP_EVENT_START_ELEMENT || index < 0 || index >= attributeCount_) return nullptr;
  return attributes_[index].name;
}

const char* PXP_Parser::GetAttributeValue(int index) const noexcept {
  if (eventType_ != PXP_EVENT_START_ELEMENT || index < 0 || index >= attributeCount_) return nullptr;
  return attributes_[index].value;
}

// Returns the parser's own buffer, not a copy: a caller that needs the text beyond the next call
// of Next has to copy it.
const char* PXP_Parser::GetText() const noexcept {
  if (eventType_ == PXP_EVENT_TEXT || eventType_ == PXP_EVENT_COMMENT || eventType_ == PXP_EVENT_CDATA)
    return textBuffer_;
  return nullptr;
}

// Also false when the current event carries no text, so false alone does not mean that there is
// visible text.
bool PXP_Parser::IsWhitespace() const noexcept {
  if (eventType_ == PXP_EVENT_TEXT || eventType_ == PXP_EVENT_COMMENT || eventType_ == PXP_EVENT_CDATA)
    return whitespaceOnly_ != 0;
  return false;
}
