// A small pull parser for XML documents held in memory.
//
// The client constructs a parser, calls Init with a configuration, gives it a byte stream with
// SetInput and then calls Next in a loop until it returns 0 (failure) or 2 (end of document),
// reading the current event's name, attributes or text after each call. Everything handed to
// the client is NUL-terminated UTF-8 whatever the input encoding (UTF-8, UTF-16 in either byte
// order, Shift_JIS or EUC-JP), and points into the parser's own buffers: it stays valid until
// the next call of Next. All buffers and record pools are allocated by Init; nothing is
// allocated while the document is parsed, and no operation throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/PXP_EncodeTranslater.h"
#include "xml/PXP_Object.h"

// The sizes every parser works with. Each constructor starts from kPxpDefaultConfig; Init takes
// the record to use for the document (the loaders pass g_PxpParserConfig).
struct PXP_ParserConfig {
  std::uint32_t textBufferSize;        // bytes of text, comment or CDATA content per event
  std::uint32_t maxAttributes;         // attribute records per start tag
  std::uint32_t maxElementDepth;       // entries of the open-element stack
  std::uint32_t inputChunkSize;        // bytes asked of the stream per refill
  std::uint32_t maxNamespaces;         // namespace declarations in scope
  std::uint32_t attributeNameStorage;  // bytes for all attribute names of a tag, NULs included
  std::uint32_t attributeValueStorage; // bytes for all attribute values of a tag, NULs included
  std::uint32_t maxEntities;           // entity records (reserved, never filled)
};

inline constexpr PXP_ParserConfig kPxpDefaultConfig = {8192, 32, 100, 4096, 32, 512, 1024, 10};

// The process-wide configuration record. It holds the defaults and is only ever read by the
// parser; a client that wants other sizes passes a record of its own to Init.
extern PXP_ParserConfig g_PxpParserConfig;

// Event kinds: the value Next returns and GetEventType reports.
enum PXP_EventType : int {
  PXP_EVENT_ERROR = 0,
  PXP_EVENT_XML_DECLARATION = 1,
  PXP_EVENT_END_DOCUMENT = 2,
  PXP_EVENT_START_ELEMENT = 3,
  PXP_EVENT_END_ELEMENT = 4, // also made up after an empty element "<x/>"
  PXP_EVENT_TEXT = 5,        // also the rest of a CDATA section that did not fit
  PXP_EVENT_PROCESSING_INSTRUCTION = 6,
  PXP_EVENT_COMMENT = 7,
  PXP_EVENT_CDATA = 8,
  PXP_EVENT_DOCTYPE = 9,
  PXP_EVENT_NONE = 10, // before the first Next
};

// Error codes (GetErrorCode); 0 while all is well.
enum PXP_ErrorCode : int {
  PXP_ERROR_NONE = 0,
  PXP_ERROR_SYNTAX = 1,   // syntax, bad character or reference, undeclared prefix, ...
  PXP_ERROR_ENCODING = 2, // encoding not supported or disagreeing with the detected one
  PXP_ERROR_NO_INPUT = 3, // stream missing or its first read failed
  PXP_ERROR_MEMORY = 5,   // an allocation of Init failed
  PXP_ERROR_LIMIT = 6,    // a fixed limit was exceeded
};

// Input encodings (the parser's input-encoding field).
enum PXP_InputEncoding : std::uint8_t {
  PXP_ENCODING_UTF8 = 0,
  PXP_ENCODING_UTF16LE = 1,
  PXP_ENCODING_UTF16BE = 2,
  PXP_ENCODING_SHIFT_JIS = 3,
  PXP_ENCODING_EUC_JP = 4,
  PXP_ENCODING_UNDETERMINED = 10,
};

// The byte source of a parser. Read copies at most `size` bytes into `buffer` and returns how
// many it delivered, 0 at the end of the data and -1 on error. The client owns the stream.
class PXP_InputStream {
public:
  virtual ~PXP_InputStream();
  virtual int Read(char* buffer, int size) = 0;
};

// Maximum lengths of the fixed-size name buffers below.
inline constexpr std::size_t kPxpMaxElementName = 64;
inline constexpr std::size_t kPxpMaxPrefix = 16;
inline constexpr std::size_t kPxpMaxNamespaceUri = 128;
inline constexpr std::size_t kPxpMaxVersion = 8;
inline constexpr std::size_t kPxpMaxEncodingName = 12;

struct PXP_NamespaceInfo;

// One entry of the open-element stack.
struct PXP_ElementInfo : PXP_Object {
  char name[kPxpMaxElementName + 6] = {}; // local part, NUL-terminated
  std::uint32_t declarationCount = 0;     // namespace declarations made on this start tag
  PXP_NamespaceInfo* nameSpace = nullptr; // what the element's prefix (or default) resolved to
};

// One attribute of the current start tag.
struct PXP_AttributeInfo : PXP_Object {
  char* name = nullptr;  // into the attribute-name storage; the local part once resolved
  char* value = nullptr; // into the attribute-value storage
  std::uint8_t prefixed = 0;
  PXP_NamespaceInfo* nameSpace = nullptr;
};

// One namespace declaration in scope.
struct PXP_NamespaceInfo : PXP_Object {
  char* prefix = nullptr; // null for a default-namespace declaration
  char* uri = nullptr;
  char prefixBuffer[kPxpMaxPrefix + 6] = {};
  char uriBuffer[kPxpMaxNamespaceUri + 6] = {};
};

// A declared entity. The pool exists but no input ever adds one: entity references other than
// the five predefined ones stay literal text.
struct PXP_EntityInfo : PXP_Object {
  char* name = nullptr;
  char* replacement = nullptr;
  const char* returnPosition = nullptr;
  std::uint8_t inUse = 0;
};

class PXP_Parser : public PXP_Object {
public:
  PXP_Parser() noexcept;
  ~PXP_Parser() override;
  PXP_Parser(const PXP_Parser&) = delete;
  PXP_Parser& operator=(const PXP_Parser&) = delete;

  // Prepares the parser for one document with the sizes of `config` (the parser's own copy
  // when null). False with error 5 when an allocation fails or a size cannot be worked with.
  bool Init(const PXP_ParserConfig* config) noexcept;
  // Reads the first bytes of `stream` and sets up decoding; error 3 when there is no stream or
  // its first read fails (error 5 when Init has not succeeded).
  void SetInput(PXP_InputStream* stream) noexcept;
  // Advances to the next event and returns its kind; 0 on failure (GetErrorCode says why).
  // After 2 every call returns 2, after 0 every call returns 0.
  int Next() noexcept;

  int GetEventType() const noexcept { return eventType_; }
  int GetErrorCode() const noexcept { return errorCode_; }
  // Events 3 and 4: the innermost open element's local name (for 4 the element being closed).
  const char* GetName() const noexcept;
  // Event 3: the number of attributes, namespace declarations included; else -1.
  int GetAttributeCount() const noexcept;
  // Event 3 and 0 <= index < count: the name (local part when prefixed) and the value of
  // attribute `index` in document order; else null.
  const char* GetAttributeName(int index) const noexcept;
  const char* GetAttributeValue(int index) const noexcept;
  // Events 5, 7 and 8: this event's text, comment or CDATA content; else null.
  const char* GetText() const noexcept;
  // Events 5, 7 and 8: true when the content is only space, tab, CR and LF (or empty).
  bool IsWhitespace() const noexcept;

private:
  // Input (encoding detection, declaration, refill).
  int DetectEncoding(int count) noexcept;
  bool ParseXmlDeclaration() noexcept;
  bool ParseDeclarationValue(char* buffer, std::size_t limit) noexcept;
  bool SetEncodingName(const char* name) noexcept;
  bool SetupTranslator(const unsigned char* from, const unsigned char* to) noexcept;
  void FillBuffer() noexcept;
  int ReadStream(char* buffer, int size) noexcept;
  void CheckUtf8(unsigned char* from, unsigned char* to) noexcept;
  static void ReplaceZeroBytes(unsigned char* from, unsigned char* to) noexcept;
  void SwitchToUtf8() noexcept;
  void NextChar() noexcept {
    if (++cursor_ == end_) FillBuffer();
  }
  unsigned char Current() const noexcept { return *cursor_; }

  // Markup scanners.
  bool ParseStartTag() noexcept;
  bool ParseAttributes() noexcept;
  bool ResolveAttributeNamespaces() noexcept;
  PXP_NamespaceInfo* FindNamespace(const char* prefix) const noexcept;
  bool IsNewAttributeName(const char* name) const noexcept;
  bool ParseEndTag() noexcept;
  bool ParseText() noexcept;
  bool ResolveEntityRef(unsigned char stop, const char** replacement, std::size_t* length) noexcept;
  bool ResolveCharRef(std::size_t length) noexcept;
  bool ParseComment() noexcept;
  bool ParseCData() noexcept;
  bool ParseProcessingInstruction() noexcept;
  bool ParseDoctype() noexcept;
  void SkipWhitespace() noexcept;
  bool Spell(const char* text) noexcept;
  static int CompareText(const char* a, const char* b) noexcept;

  bool AppendText(std::size_t& length, unsigned char c) noexcept;
  bool SuspendText(std::size_t length) noexcept;
  bool Error(int error) noexcept {
    errorCode_ = error;
    return false;
  }
  int Fail(int error) noexcept;
  int Report(int event) noexcept;
  void FreeAll() noexcept;

  // Event and document state.
  int eventType_ = PXP_EVENT_NONE;
  int errorCode_ = PXP_ERROR_NONE;
  std::uint8_t doctypeSeen_ = 0;
  std::uint8_t markupPending_ = 0;
  std::uint8_t whitespaceOnly_ = 0;
  int documentState_ = 0;
  bool inputSet_ = false;
  bool initialised_ = false;

  // Input buffers. The cursor runs in [decoded buffer, end_); *end_ is always 0.
  char* rawBuffer_ = nullptr;     // input chunk + 6 bytes
  std::size_t rawCarry_ = 0;      // bytes of a split character kept at the front of rawBuffer_
  char* decodedBuffer_ = nullptr; // translated input (3 x input chunk + slack)
  unsigned char* bufferStart_ = nullptr;
  unsigned char* cursor_ = nullptr;
  unsigned char* end_ = nullptr;
  bool streamEnded_ = false;
  PXP_InputStream* stream_ = nullptr;
  std::uint8_t utf8State_ = 0;

  // The entity-reference scratch ("&" and up to 15 more) and one resolved character.
  char entityScratch_[20] = {};
  char replacementText_[8] = {};
  const char* pendingReplacement_ = nullptr;
  std::size_t pendingReplacementLength_ = 0;

  // XML declaration.
  char* version_ = nullptr;
  char versionBuffer_[kPxpMaxVersion + 6] = {};
  std::uint8_t inputEncoding_ = PXP_ENCODING_UNDETERMINED;
  char* encoding_ = nullptr;
  char encodingBuffer_[kPxpMaxEncodingName + 6] = {};

  // Namespaces, elements, attributes.
  PXP_NamespaceInfo* namespaces_ = nullptr;
  std::uint32_t namespaceCount_ = 0;
  std::uint8_t hasPrefixedAttributes_ = 0;
  std::uint8_t emptyElement_ = 0;
  PXP_ElementInfo* elements_ = nullptr;
  char prefixScratch_[kPxpMaxPrefix + 6] = {};
  bool elementHasPrefix_ = false;
  int depth_ = 0;
  PXP_AttributeInfo* attributes_ = nullptr;
  int attributeCount_ = 0;
  char* attributeNames_ = nullptr;
  int attributeNameFill_ = 0;
  char* attributeValues_ = nullptr;
  int attributeValueFill_ = 0;

  // Text, comment and CDATA content of the current event.
  char* textBuffer_ = nullptr;
  std::size_t textLength_ = 0;
  std::uint8_t continuation_ = 0;
  std::uint8_t continuingCData_ = 0;

  PXP_EntityInfo* entities_ = nullptr;
  int entityCount_ = 0;

  PXP_EncodeTranslater translaterStore_;
  PXP_EncodeTranslater* translater_ = nullptr; // null for UTF-8 input

  std::uint8_t pendingBrackets_ = 0;
  std::uint64_t pendingDashes_ = 0;

  PXP_ParserConfig config_ = kPxpDefaultConfig;
  std::size_t decodedSize_ = 0;
};
