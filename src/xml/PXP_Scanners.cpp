// The markup scanners of the XML pull parser: start and end tags with attributes and
// namespaces, text with references, comments, CDATA sections, processing instructions and the
// DOCTYPE declaration. Each starts on a given byte, reads on with NextChar and, on success,
// leaves the cursor on the last byte of its construct (the "<" that ends a text). Failures set
// error 1 (syntax) or 6 (a limit) and return false.
#include <cstring>

#include "xml/PXP_Parser.h"
#include "xml/PXP_ParserInternal.h"

using namespace pxp_detail;

namespace {

// Bytes a text run stops at: white space, references, markup, the end mark and zero.
struct TextStops {
  bool table[256] = {};
  constexpr TextStops() {
    // The zero matters for the scanning loops in ParseStartTag and ParseAttributes that test no
    // end pointer: *end_ is always 0, so a run stops there at the latest. Every table here has to
    // keep that entry.
    const unsigned char stops[] = {' ', '\t', '\n', '\r', '&', '<', kEndMark, 0};
    for (unsigned char c : stops) table[c] = true;
  }
};
constexpr TextStops kTextStops;

// Bytes an attribute-value run stops at (the quotes are tested separately).
struct ValueStops {
  bool table[256] = {};
  constexpr ValueStops() {
    const unsigned char stops[] = {' ', '\t', '\n', '\r', '&', '<', kEndMark, 0, '\'', '"'};
    for (unsigned char c : stops) table[c] = true;
  }
};
constexpr ValueStops kValueStops;

// Bytes an element name or attribute name run stops at.
struct NameStops {
  bool table[256] = {};
  constexpr NameStops() {
    // "=" is listed so that an attribute name's neighbour never joins a run, yet ParseStartTag
    // still accepts it in an element name through its byte-by-byte path.
    const unsigned char stops[] = {' ', '\t', '\n', '\r', '/', '>', ':', '=', kEndMark, 0};
    for (unsigned char c : stops) table[c] = true;
  }
};
constexpr NameStops kNameStops;

// A text shorter than the prefix does not match, because strncmp meets its NUL first: "xmlns" does
// not start with "xmlns:".
bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

// Steps forward once before testing anything, so the byte under the cursor is dropped whatever it
// is. Call it on a space or on a byte already dealt with, such as the "=" of an attribute.
void PXP_Parser::SkipWhitespace() noexcept {
  NextChar();
  while (IsSpace(Current())) NextChar();
}

// Null is a legal argument: two nulls are equal and a null sorts before any string, which keeps
// strcmp from ever being given one.
int PXP_Parser::CompareText(const char* a, const char* b) noexcept {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  return std::strcmp(a, b);
}

// ---- Start tags -------------------------------------------------------------------------------

bool PXP_Parser::ParseStartTag() noexcept {
  // Rewinding the counts and fill marks reuses the same storage for each tag, so names and values
  // of the previous start tag are overwritten from here on.
  attributeCount_ = 0;
  hasPrefixedAttributes_ = 0;
  attributeNameFill_ = attributeValueFill_ = 0;
  elementHasPrefix_ = false;

  unsigned char c = Current();
  if (c == '>' || c == '<' || c == ':' || c == '/') return Error(PXP_ERROR_SYNTAX);
  // Must come before the element record is taken: depth_ is the index of the first free entry,
  // valid only while it is below maxElementDepth.
  if (static_cast<std::uint32_t>(depth_) >= config_.maxElementDepth) return Error(PXP_ERROR_LIMIT);
  // Remembered so that the declarations made by this tag can be counted as a difference once its
  // attributes are read.
  const std::uint32_t namespacesBefore = namespaceCount_;

  PXP_ElementInfo& element = elements_[depth_];
  element.declarationCount = 0;
  element.nameSpace = nullptr;
  std::size_t n = 0;
  for (;;) {
    // Copy the run of plain name bytes that lies in the buffer.
    const unsigned char* run = cursor_;
    while (!kNameStops.table[*run]) ++run;
    auto length = static_cast<std::size_t>(run - cursor_);
    if (length > 0) {
      // Tested before the copy. A name of exactly 64 bytes passes and still leaves room for its
      // NUL in the 70-byte field.
      if (n + length > kPxpMaxElementName) return Error(PXP_ERROR_LIMIT);
      std::memcpy(element.name + n, cursor_, length);
      n += length;
      // Stepping back one byte lets NextChar do the final advance, so its test against end_ is not
      // bypassed: a run that reaches the end of the buffer triggers the refill, and the name goes
      // on with the next chunk.
      cursor_ = const_cast<unsigned char*>(run) - 1;
      NextChar();
      continue;
    }
    c = Current();
    if (c == '/' || c == '>' || c == kEndMark || IsSpace(c)) break;
    if (c == ':') {
      // What was collected so far turns out to be a prefix, and up to 16 bytes are accepted. It
      // moves to the scratch buffer and the name starts again at 0: for "ab:item", n is 2 here,
      // "ab" is saved and "item" then overwrites it.
      if (n >= kPxpMaxPrefix + 1) return Error(elementHasPrefix_ ? PXP_ERROR_SYNTAX : PXP_ERROR_LIMIT);
      std::memcpy(prefixScratch_, element.name, n);
      prefixScratch_[n] = 0;
      elementHasPrefix_ = true;
      n = 0;
      NextChar();
      continue;
    }
    // "=" and a zero byte can stand in a name.
    if (n >= kPxpMaxElementName) return Error(PXP_ERROR_LIMIT);
    element.name[n++] = static_cast<char>(c);
    NextChar();
  }
  element.name[n] = 0;

  while (Current() != '>' && Current() != '/') {
    // After the name, and again after each closing quote, white space has to come before another
    // attribute, so a="1"b="2" is refused.
    if (!IsSpace(Current())) return Error(PXP_ERROR_SYNTAX);
    SkipWhitespace();
    c = Current();
    if (c == kEndMark || c == '<') return Error(PXP_ERROR_SYNTAX);
    if (c == '>' || c == '/') break;
    if (!ParseAttributes()) return false;
    NextChar(); // past the closing quote
  }
  // Sets the empty-element flag, then demands ">" directly after the slash; "/ >" is a syntax
  // error.
  if (Current() == '/') {
    emptyElement_ = 1;
    NextChar();
  }
  if (Current() != '>') return Error(PXP_ERROR_SYNTAX);

  // The lookup waits until all attributes are read because a tag may declare the prefix it uses
  // itself, as in <p:a xmlns:p="u">. An unprefixed element may find no default declaration and
  // keeps a null nameSpace; a prefix without a declaration is an error.
  PXP_NamespaceInfo* found = FindNamespace(elementHasPrefix_ ? prefixScratch_ : nullptr);
  if (elementHasPrefix_ && found == nullptr) return Error(PXP_ERROR_SYNTAX);
  element.nameSpace = found;
  element.declarationCount = namespaceCount_ - namespacesBefore;
  // Also delayed to the end of the tag, since a declaration may follow its use: <a p:x="1"
  // xmlns:p="u">.
  if (hasPrefixedAttributes_ && !ResolveAttributeNamespaces()) return Error(PXP_ERROR_SYNTAX);
  // The element counts as open only now, so a tag that fails earlier leaves depth_ unchanged.
  ++depth_;
  return true;
}

// Reads one name="value" pair, starting on the first byte of the name and ending on the closing
// quote. Name and value go to the storage shared by the whole tag, so both byte limits apply to
// the sum over its attributes.
bool PXP_Parser::ParseAttributes() noexcept {
  // Name.
  const int nameStart = attributeNameFill_;
  const int nameSize = static_cast<int>(config_.attributeNameStorage);
  bool hasColon = false;
  for (;;) {
    const unsigned char c = Current();
    if (IsSpace(c) || c == '=') break;
    if (c == kEndMark) return Error(PXP_ERROR_SYNTAX);
    if (attributeNameFill_ >= nameSize) return Error(PXP_ERROR_LIMIT);
    if (c == ':') hasColon = true;
    attributeNames_[attributeNameFill_++] = static_cast<char>(c);
    NextChar();
  }
  if (IsSpace(Current())) SkipWhitespace();
  // The name may have filled the storage to its last byte, which the loop above allows.
  if (attributeNameFill_ >= nameSize) return Error(PXP_ERROR_LIMIT); // no room for its NUL
  attributeNames_[attributeNameFill_++] = 0;
  char* name = attributeNames_ + nameStart;

  // Kind.
  bool declaration = false;
  const char* declaredPrefix = nullptr;
  bool prefixed = false;
  // Sorts the name into four kinds: a default declaration, a prefixed declaration, an "xml:"
  // attribute that keeps its full name and needs no declaration, and a prefixed attribute whose
  // prefix is resolved at the end of the tag. Anything else is a plain name, which must not be
  // empty.
  if (!hasColon && std::strcmp(name, "xmlns") == 0) {
    declaration = true;
  } else if (StartsWith(name, "xmlns:")) {
    declaredPrefix = name + 6;
    // Refuses every declared prefix that begins with "xml", for example xmlns:xml or xmlns:xmlfoo.
    if (StartsWith(declaredPrefix, "xml")) return Error(PXP_ERROR_SYNTAX);
    if (std::strlen(declaredPrefix) > kPxpMaxPrefix) return Error(PXP_ERROR_LIMIT);
    declaration = true;
  } else if (StartsWith(name, "xml:")) {
    // an ordinary attribute such as xml:lang
  } else if (hasColon) {
    prefixed = true;
  } else if (name[0] == 0) {
    return Error(PXP_ERROR_SYNTAX);
  }
  // Guards the write to namespaces_[namespaceCount_] further down; nothing in between changes the
  // count.
  if (declaration && namespaceCount_ >= config_.maxNamespaces) return Error(PXP_ERROR_LIMIT);

  // "=" and the opening quote.
  if (Current() != '=') return Error(PXP_ERROR_SYNTAX);
  SkipWhitespace();
  const unsigned char quote = Current();
  if (quote != '\'' && quote != '"') return Error(PXP_ERROR_SYNTAX);
  NextChar();

  // Value.
  const int valueStart = attributeValueFill_;
  const int valueSize = static_cast<int>(config_.attributeValueStorage);
  // Reports a full storage by returning false and writes nothing then; each caller turns that into
  // the limit error.
  auto append = [&](unsigned char b) {
    if (attributeValueFill_ >= valueSize) return false;
    attributeValues_[attributeValueFill_++] = static_cast<char>(b);
    return true;
  };
  for (;;) {
    // Copy the run of plain value bytes that lies in the buffer.
    const unsigned char* run = cursor_;
    while (!kValueStops.table[*run]) ++run;
    const auto length = static_cast<int>(run - cursor_);
    if (length > 0) {
      // Compares with the room left instead of adding to the fill mark, and does so before the
      // copy.
      if (length > valueSize - attributeValueFill_) return Error(PXP_ERROR_LIMIT);
      std::memcpy(attributeValues_ + attributeValueFill_, cursor_, static_cast<std::size_t>(length));
      attributeValueFill_ += length;
      cursor_ = const_cast<unsigned char*>(run) - 1;
      NextChar();
      continue;
    }
    const unsigned char c = Current();
    if (c == quote) break;
    switch (c) {
    case '\t':
    case '\n':
    case ' ':
      // Literal tabs and line feeds become spaces, as XML's attribute-value normalisation asks.
      if (!append(' ')) return Error(PXP_ERROR_LIMIT);
      NextChar();
      break;
    case '\r':
      if (!append(' ')) return Error(PXP_ERROR_LIMIT);
      NextChar();
      // CR LF counts as one line end, so "a\r\nb" gives "a b" with a single space. NextChar
      // refills when needed, so the pair may be split between two chunks.
      if (Current() == '\n') NextChar();
      break;
    case '<':
    case kEndMark:
      return Error(PXP_ERROR_SYNTAX);
    case '&': {
      const char* replacement = nullptr;
      std::size_t replacementLength = 0;
      // The quote is passed as the stop byte, so a bare "&" with the closing quote soon after it,
      // as in "a&b", is a syntax error.
      if (!ResolveEntityRef(quote, &replacement, &replacementLength)) return false;
      // Replacement bytes bypass the white-space conversion above: "&#10;" puts a real line feed
      // in the value, while a typed line feed becomes a space.
      for (std::size_t i = 0; i < replacementLength; ++i)
        if (!append(static_cast<unsigned char>(replacement[i]))) return Error(PXP_ERROR_LIMIT);
      // ResolveEntityRef leaves the cursor on the last byte it read, so that byte is passed here.
      NextChar();
      break;
    }
    default: // the other quote, a zero byte standing in the value
      if (!append(c)) return Error(PXP_ERROR_LIMIT);
      NextChar();
      break;
    }
  }
  if (!append(0)) return Error(PXP_ERROR_LIMIT);
  char* value = attributeValues_ + valueStart;

  if (prefixed) hasPrefixedAttributes_ = 1;
  if (static_cast<std::uint32_t>(attributeCount_) >= config_.maxAttributes) return Error(PXP_ERROR_LIMIT);
  // Runs before the record is added, otherwise the name would match itself.
  if (!IsNewAttributeName(name)) return Error(PXP_ERROR_SYNTAX);
  PXP_AttributeInfo& attribute = attributes_[attributeCount_++];
  attribute.name = name;
  attribute.value = value;
  attribute.prefixed = prefixed ? 1 : 0;
  attribute.nameSpace = nullptr;

  if (declaration) {
    const std::size_t uriLength = std::strlen(value);
    if (uriLength > kPxpMaxNamespaceUri) return Error(PXP_ERROR_LIMIT);
    PXP_NamespaceInfo& record = namespaces_[namespaceCount_];
    // Copied into the record because the attribute storage is reused by the next start tag, while
    // the declaration has to outlive this one. The length limit above leaves room for the NUL.
    std::memcpy(record.uriBuffer, value, uriLength + 1);
    record.uri = record.uriBuffer;
    if (declaredPrefix != nullptr) {
      std::memcpy(record.prefixBuffer, declaredPrefix, std::strlen(declaredPrefix) + 1);
      record.prefix = record.prefixBuffer;
    } else {
      record.prefix = nullptr;
    }
    // Raised last, after the record is complete, since FindNamespace looks at every record below
    // the count.
    ++namespaceCount_;
  }
  return true;
}

bool PXP_Parser::IsNewAttributeName(const char* name) const noexcept {
  // Compares names as written, prefix included, because prefixes are cut off only after the whole
  // tag is read: "x" and "p:x" are different names here.
  for (int i = 0; i < attributeCount_; ++i)
    if (CompareText(attributes_[i].name, name) == 0) return false;
  return true;
}

PXP_NamespaceInfo* PXP_Parser::FindNamespace(const char* prefix) const noexcept {
  // Searches from the newest declaration to the oldest, so an inner one hides an outer one with
  // the same prefix. A null prefix matches default declarations alone. The test before the
  // decrement ends the unsigned loop at 0 without wrapping.
  for (std::uint32_t i = namespaceCount_; i-- > 0;) {
    PXP_NamespaceInfo& record = namespaces_[i];
    if (prefix == nullptr ? record.prefix == nullptr
                          : record.prefix != nullptr && std::strcmp(record.prefix, prefix) == 0)
      return &record;
  }
  return nullptr;
}

// Splits each prefixed name in place: "p:x" becomes "p", NUL, "x". The front part serves as the
// lookup key and name then points at "x". Declarations and "xml:" attributes are not marked
// prefixed and keep their full names. The caller sets the error code.
bool PXP_Parser::ResolveAttributeNamespaces() noexcept {
  for (int i = 0; i < attributeCount_; ++i) {
    PXP_AttributeInfo& attribute = attributes_[i];
    if (!attribute.prefixed) continue;
    char* colon = std::strchr(attribute.name, ':');
    if (colon == nullptr) return false;
    *colon = 0;
    PXP_NamespaceInfo* found = FindNamespace(attribute.name); // default declarations never bind
    if (found == nullptr) return false;
    attribute.nameSpace = found;
    attribute.name = colon + 1;
  }
  return true;
}

// ---- End tags -----------------------------------------------------------------------------------

bool PXP_Parser::ParseEndTag() noexcept {
  if (depth_ == 0) return Error(PXP_ERROR_SYNTAX);
  NextChar();
  const unsigned char c = Current();
  if (c == '>' || c == '<' || c == ':') return Error(PXP_ERROR_SYNTAX);
  // The entry is read but not removed: depth_ stays as it is, so the closed element's name can
  // still be reported for this event.
  const PXP_ElementInfo& element = elements_[depth_ - 1];
  // The prefix is taken from the namespace record, which was found by that same prefix when the
  // tag was opened. Elements without a prefix have a null record or one with a null prefix, and
  // their end tag must not carry one.
  if (element.nameSpace != nullptr && element.nameSpace->prefix != nullptr) {
    if (!Spell(element.nameSpace->prefix) || Current() != ':') return Error(PXP_ERROR_SYNTAX);
    NextChar();
  }
  if (!Spell(element.name)) return Error(PXP_ERROR_SYNTAX);
  if (Current() == '>') return true;
  // Without this test "</items>" would close "item", as the name matches up to its last letter.
  if (!IsSpace(Current())) return Error(PXP_ERROR_SYNTAX);
  SkipWhitespace();
  return Current() == '>' ? true : Error(PXP_ERROR_SYNTAX);
}

// ---- Text and references --------------------------------------------------------------------

bool PXP_Parser::SuspendText(std::size_t length) noexcept {
  // Ends an event whose content is not finished. It returns true because the part read so far is a
  // valid event; continuation_ makes the next scanner call resume at the cursor instead of
  // expecting an opening.
  textBuffer_[length] = 0;
  textLength_ = length;
  continuation_ = 1;
  return true;
}

bool PXP_Parser::ParseText() noexcept {
  whitespaceOnly_ = 1;
  // Saved and cleared at once, so the flag is set on return only if this call is suspended again.
  const bool continuing = continuation_ != 0;
  continuation_ = 0;
  const std::size_t size = config_.textBufferSize;
  char* text = textBuffer_;
  std::size_t n = 0;

  // A reference that did not fit in the previous event opens this one. Its bytes are still in the
  // parser's scratch fields, since no other reference has been read in between.
  if (continuing && pendingReplacement_ != nullptr) {
    for (std::size_t i = 0; i < pendingReplacementLength_; ++i) {
      const auto b = static_cast<unsigned char>(pendingReplacement_[i]);
      if (!IsSpace(b)) whitespaceOnly_ = 0;
      text[n++] = static_cast<char>(b);
    }
    pendingReplacement_ = nullptr;
    pendingReplacementLength_ = 0;
    NextChar(); // past the reference's last byte
  }

  while (n < size) {
    // Copy the run of plain bytes that lies in the buffer and fits.
    const unsigned char* run = cursor_;
    const std::size_t inBuffer = static_cast<std::size_t>(end_ - cursor_);
    // The run is bounded by both the bytes left in the buffer and the room left in the event: with
    // size 8192, n at 8190 and 100 bytes buffered, at most 2 are taken.
    const unsigned char* limit = cursor_ + (inBuffer < size - n ? inBuffer : size - n);
    while (run < limit && !kTextStops.table[*run]) ++run;
    if (run != cursor_) {
      const auto length = static_cast<std::size_t>(run - cursor_);
      std::memcpy(text + n, cursor_, length);
      n += length;
      // White space stops a run, so a run that is not empty proves there is other content.
      whitespaceOnly_ = 0;
      cursor_ = const_cast<unsigned char*>(run) - 1;
      NextChar();
      continue;
    }
    const unsigned char c = Current();
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
      text[n++] = static_cast<char>(c);
      NextChar();
      break;
    case '\r':
      // CR and CR LF both reach the client as one line feed. The LF is consumed here even when the
      // "\n" just stored filled the buffer, so it cannot show up again in the next event.
      text[n++] = '\n';
      NextChar();
      if (Current() == '\n') NextChar();
      break;
    case '<':
      // Records that the "<" has already been read, as the cursor stays on it.
      markupPending_ = 1;
      text[n] = 0;
      textLength_ = n;
      return true;
    case '&': {
      const char* replacement = nullptr;
      std::size_t length = 0;
      if (!ResolveEntityRef('<', &replacement, &length)) return false;
      // A replacement is never divided between events. With size 8192 and n at 8190, "&#x3042;"
      // needs 3 bytes, so the text ends here and the character starts the next event. The cursor
      // stays on the ";" until then.
      if (length > size - n) {
        pendingReplacement_ = replacement;
        pendingReplacementLength_ = length;
        return SuspendText(n);
      }
      for (std::size_t i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(replacement[i]);
        if (!IsSpace(b)) whitespaceOnly_ = 0;
        text[n++] = static_cast<char>(b);
      }
      NextChar();
      break;
    }
    default: // the end mark (or a zero byte, which the loader never leaves in the data)
      return Error(PXP_ERROR_SYNTAX);
    }
  }

  // The buffer is full.
  if (Current() == '<') {
    // Content that ends exactly at the limit is complete, so no continuation is announced and no
    // empty event follows.
    markupPending_ = 1;
    text[n] = 0;
    textLength_ = n;
    return true;
  }
  // Finish a UTF-8 character cut by the limit: look back at most three bytes for its lead.
  std::size_t lead = n;
  std::size_t continuationBytes = 0;
  // Counts the continuation bytes (10xxxxxx) at the end of the text and stops just after the byte
  // that should be their lead.
  while (lead > 0 && continuationBytes < 3 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) {
    --lead;
    ++continuationBytes;
  }
  if (lead > 0) {
    const auto b = static_cast<unsigned char>(text[lead - 1]);
    // The lead byte gives the character's length. If the text ends in E3 81, one continuation byte
    // was counted and 3 are needed, so 3 - 1 - 1 = 1 is missing. Up to 3 bytes can be added beyond
    // size, and textBuffer_ needs room for them and the NUL.
    const std::size_t needed = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    std::size_t missing = needed > continuationBytes + 1 ? needed - continuationBytes - 1 : 0;
    while (missing > 0 && (Current() & 0xC0) == 0x80) {
      text[n++] = static_cast<char>(Current());
      NextChar();
      --missing;
    }
  }
  // Tested again because finishing the character moved the cursor.
  if (Current() == '<') {
    markupPending_ = 1;
    text[n] = 0;
    textLength_ = n;
    return true;
  }
  return SuspendText(n);
}

// Starts on "&" and hands back a pointer into entityScratch_ or replacementText_. The next
// reference overwrites both, so the caller has to use the result before that.
bool PXP_Parser::ResolveEntityRef(unsigned char stop, const char** replacement, std::size_t* length) noexcept {
  char* scratch = entityScratch_;
  std::size_t n = 0;
  scratch[n++] = '&';
  bool ended = false;
  // Bounds the search for ";": "&" and 15 more bytes plus the NUL take 17 of the scratch's 20
  // bytes.
  for (int i = 0; i < 15; ++i) {
    NextChar();
    const unsigned char c = Current();
    if (c == ';') {
      scratch[n++] = ';';
      ended = true;
      break;
    }
    // The stop byte is the one that would end the surrounding text or value, so a reference cannot
    // run across it.
    if (c == kEndMark || c == stop) return Error(PXP_ERROR_SYNTAX);
    scratch[n++] = static_cast<char>(c);
  }
  scratch[n] = 0;
  *replacement = scratch;
  *length = n;
  if (!ended) return true; // no ";" within reach: the bytes stay literal text
  // Length 3 lets "&#;" through to ResolveCharRef, which refuses it because its value stays 0.
  if (n >= 3 && scratch[1] == '#') {
    if (!ResolveCharRef(n)) return false;
    *replacement = replacementText_;
    *length = std::strlen(replacementText_);
    return true;
  }
  static const struct {
    const char* name;
    char value;
  } kPredefined[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}};
  for (const auto& entity : kPredefined) {
    if (std::strcmp(scratch, entity.name) == 0) {
      replacementText_[0] = entity.value;
      replacementText_[1] = 0;
      *replacement = replacementText_;
      *length = 1;
      return true;
    }
  }
  return true; // any other reference stays as written
}

bool PXP_Parser::ResolveCharRef(std::size_t length) noexcept {
  // The scratch holds "&#" digits ";".
  const char* scratch = entityScratch_;
  // Skips "&#". For "&#x41;" the length is 6: the "x" selects base 16, the loop reads "4" and "1"
  // and stops before the ";", giving 4 * 16 + 1 = 65, the letter A. An uppercase "X" is not
  // accepted as the marker.
  std::size_t i = 2;
  std::uint32_t base = 10;
  if (scratch[i] == 'x') {
    base = 16;
    ++i;
  }
  std::uint32_t value = 0;
  for (; i + 1 < length; ++i) {
    const auto c = static_cast<unsigned char>(scratch[i]);
    std::uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return Error(PXP_ERROR_SYNTAX);
    value = value * base + digit;
    // Testing after every digit keeps the next step small: the largest value carried over gives
    // 0x10FFFF * 16 + 15 = 0x10FFFFF, well within 32 bits.
    if (value > 0x10FFFF) return Error(PXP_ERROR_SYNTAX); // before it can wrap
  }
  // These are the characters XML 1.0 permits. Surrogates, 0xFFFE, 0xFFFF and most control codes
  // are refused, and so is 0, which lets the caller measure the result with strlen.
  const bool allowed = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                       (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
  if (!allowed) return Error(PXP_ERROR_SYNTAX);
  const std::size_t n = PXP_EncodeTranslater::Utf16ToUtf8(value, reinterpret_cast<unsigned char*>(replacementText_));
  replacementText_[n] = 0;
  return true;
}

// ---- Comments and CDATA -----------------------------------------------------------------------

bool PXP_Parser::AppendText(std::size_t& length, unsigned char c) noexcept {
  // When the buffer is full nothing is stored and no state changes, so the caller can suspend and
  // offer the same byte again in the next event.
  if (length >= config_.textBufferSize) return false;
  textBuffer_[length++] = static_cast<char>(c);
  if (!IsSpace(c)) whitespaceOnly_ = 0;
  return true;
}

bool PXP_Parser::ParseComment() noexcept {
  whitespaceOnly_ = 1;
  // A new comment is entered on its first "-" and must show the second. A resumed one starts on
  // the byte that did not fit, with pendingDashes_ still holding the dashes not yet written.
  if (!continuation_) {
    NextChar();
    if (Current() != '-') return Error(PXP_ERROR_SYNTAX);
    NextChar();
  } else {
    continuation_ = 0;
  }
  if (Current() == kEndMark) return Error(PXP_ERROR_SYNTAX);
  std::size_t n = 0;
  for (;;) {
    const unsigned char c = Current();
    if (c == '-') {
      // Dashes are counted, not stored, because they may belong to the closing "-->". In "a--->"
      // the count is 3 at ">", so one dash is written and the text is "a-".
      ++pendingDashes_;
    } else if (c == '>' && pendingDashes_ >= 2) {
      // "--->": the dashes beyond the closing two belong to the text.
      while (pendingDashes_ > 2) {
        if (!AppendText(n, '-')) return SuspendText(n);
        --pendingDashes_;
      }
      break;
    } else {
      // The dashes turned out to be content and go in before the current byte. The count drops
      // only after each successful write, so a suspension in the middle loses and repeats none.
      while (pendingDashes_ > 0) {
        if (!AppendText(n, '-')) return SuspendText(n);
        --pendingDashes_;
      }
      if (!AppendText(n, c)) return SuspendText(n);
    }
    NextChar();
    if (Current() == kEndMark) return Error(PXP_ERROR_SYNTAX);
  }
  textBuffer_[n] = 0;
  textLength_ = n;
  // Reset on completion only; a suspended comment needs the count to survive.
  pendingDashes_ = 0;
  return true;
}

bool PXP_Parser::ParseCData() noexcept {
  whitespaceOnly_ = 1;
  if (!continuation_) {
    NextChar();
    if (!Spell("CDATA[")) return Error(PXP_ERROR_SYNTAX);
  } else {
    continuation_ = 0;
  }
  // Cleared for this part and set again on each suspension below. It marks the unfinished content
  // as CDATA, which continuation_ alone cannot do because text and comments set it too.
  continuingCData_ = 0;
  if (Current() == kEndMark) return Error(PXP_ERROR_SYNTAX);
  std::size_t n = 0;
  for (;;) {
    const unsigned char c = Current();
    if (c == ']') {
      // At most two brackets are held back, as "]]>" needs no more. With a third, the oldest must
      // be content: in "x]]]>" one "]" is written, two stay pending and ">" closes the section
      // with the text "x]".
      if (pendingBrackets_ < 2) {
        ++pendingBrackets_;
      } else if (!AppendText(n, ']')) {
        continuingCData_ = 1;
        return SuspendText(n);
      }
    } else if (c == '>' && pendingBrackets_ == 2) {
      break;
    } else {
      // Held brackets followed by anything else are content, so "a]b" and "a]>b" come out
      // unchanged.
      while (pendingBrackets_ > 0) {
        if (!AppendText(n, ']')) {
          continuingCData_ = 1;
          return SuspendText(n);
        }
        --pendingBrackets_;
      }
      if (!AppendText(n, c)) {
        continuingCData_ = 1;
        return SuspendText(n);
      }
    }
    NextChar();
    if (Current() == kEndMark) return Error(PXP_ERROR_SYNTAX);
  }
  textBuffer_[n] = 0;
  textLength_ = n;
  // Must return to 0 here, or the next section would begin with two brackets already counted.
  pendingBrackets_ = 0;
  return true;
}

// ---- Processing instructions and DOCTYPE ----------------------------------------------------

bool PXP_Parser::ParseProcessingInstruction() noexcept {
  // With 0 as the start value "<?>" is not taken as complete; a later "?>" is needed. The content
  // is passed over and not stored.
  unsigned char previous = 0; // the "?" that opened the instruction does not count
  for (;;) {
    NextChar();
    const unsigned char c = Current();
    if (c == kEndMark) return Error(PXP_ERROR_SYNTAX);
    if (c == '>' && previous == '?') return true;
    previous = c;
  }
}

bool PXP_Parser::ParseDoctype() noexcept {
  // One DOCTYPE is accepted, and only before the root element.
  if (doctypeSeen_ || documentState_ != kStateProlog) return Error(PXP_ERROR_SYNTAX);
  // Entered on the "D", so the first step already moves to the "O". The comparison is
  // case-sensitive.
  for (const char* p = "OCTYPE"; *p != 0; ++p) {
    NextChar();
    if (Current() != static_cast<unsigned char>(*p)) return Error(PXP_ERROR_SYNTAX);
  }
  NextChar();
  if (!IsSpace(Current())) return Error(PXP_ERROR_SYNTAX);
  for (;;) {
    NextChar();
    const unsigned char c = Current();
    if (c == kEndMark) return Error(PXP_ERROR_SYNTAX);
    if (c == '>') {
      doctypeSeen_ = 1;
      return true;
    }
    // An internal subset follows; without one, the ">" above ends the declaration.
    if (c == '[') break;
  }
  // The internal subset is skipped unread up to the first "]".
  for (;;) {
    NextChar();
    const unsigned char c = Current();
    if (c == ']' || c == kEndMark) break;
  }
  // Moves off the "]" first, then over white space, so "]>" and "] >" both end the declaration.
  SkipWhitespace();
  if (Current() != '>') return Error(PXP_ERROR_SYNTAX);
  doctypeSeen_ = 1;
  return true;
}
