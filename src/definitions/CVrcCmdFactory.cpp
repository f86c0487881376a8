/*
 * Turns a command-definition document into prototypes and builds printer commands from them.
 * LoadCommands runs a CommandDocumentReader, which collects the parameter definitions and
 * prototypes of one command at a time and moves the finished list into g_VrcCommandMap.
 * CreateCommand looks up the key, lets each prototype score the caller's parameters, and has the
 * best one write its send list into a byte buffer that is then copied into a single allocated
 * block. ReleaseCommand is the counterpart that takes such a block apart. Loading and unloading
 * change the shared table without a lock, so neither may overlap with CreateCommand.
 */
#include "definitions/CVrcCmdFactory.h"

#include "definitions/CKrvStmPosDataInterface.h"
#include "definitions/DocumentNumber.h"

#include <cstring>
#include <new>

namespace krv {

std::uint32_t g_VrcCommandsLoaded = 0;

CVrcCmdFactory::~CVrcCmdFactory() = default;

// ---- Parameter definitions and prototypes ---------------------------------------------------

VrcSendItem ParseDefParam(const VrcAttributeMap& attributes) {
  VrcSendItem item;
  // A missing or unknown type counts as a byte.
  std::uint32_t type = VrcSendItem::Byte;
  if (auto it = attributes.find("type"); it != attributes.end()) {
    const std::string& t = it->second;
    if (t == "bit") type = VrcSendItem::Bit;
    else if (t == "byte") type = VrcSendItem::Byte;
    else if (t == "word") type = VrcSendItem::Word;
    else if (t == "byte_array") type = VrcSendItem::ByteArray;
  }
  std::uint32_t size = VrcSendItem::kNone;
  // Only the low eight bits are kept, so a size of 300 becomes 44, and an explicit size can never
  // equal kNone.
  if (auto it = attributes.find("size"); it != attributes.end()) size = ReadDocumentNumber(it->second) & 0xFFu;
  auto name = attributes.find("name");
  // Without a name the result is a default item: a literal 0 with an empty name, whatever type and
  // size were given.
  if (name == attributes.end()) return item;
  item.kind = type;
  item.name = name->second;
  item.size = size;
  return item;
}

CVrcCmdPrototype::CVrcCmdPrototype(const VrcAttributeMap& attributes) {
  for (const auto& [name, value] : attributes) {
    // The split is at the first dash. A range whose lower bound exceeds its upper one admits no
    // value, so its prototype can never be chosen.
    const std::size_t dash = value.find('-');
    if (dash == std::string::npos) {
      const std::uint32_t v = ReadDocumentNumber(value);
      AddConstraint(name, v, v);
    } else {
      AddConstraint(name, ReadDocumentNumber(std::string_view(value).substr(0, dash)),
                    ReadDocumentNumber(std::string_view(value).substr(dash + 1)));
    }
  }
}

void CVrcCmdPrototype::AddConstraint(const std::string& name, std::uint32_t min, std::uint32_t max) {
  // The first constraint of a name stands. The flat list is rebuilt from the map after each
  // insertion, so both hold the same constraints in the same order.
  if (!constraints_.emplace(name, Range{min, max}).second) return;
  flatConstraints_.clear();
  for (const auto& [n, r] : constraints_) flatConstraints_.push_back(FlatConstraint{n, r});
}

// Fields are keyed by name; a second field of the same name is dropped.
void CVrcCmdPrototype::AddRecvField(const VrcSendItem& item) { recvFields_.emplace(item.name, item); }

// With the constraints a in [1, 3] and b in [0, 0], the parameters a=2, b=0 score 2, while a=5,
// b=0 meets one of two and gives -1. Parameters without a constraint neither help nor hurt, so a
// prototype with no constraints scores 0 and acts as a fallback.
std::int32_t CVrcCmdPrototype::Score(const VrcCmdParam* params, std::uint32_t count) const {
  const std::size_t c = constraints_.size();
  if (count == 0 || params == nullptr) return c > 0 ? -1 : 0;
  std::size_t s = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const VrcCmdParam& p = params[i];
    // A byte array has no number and meets no constraint.
    if (p.name == nullptr || !p.IsNumber()) continue;
    for (const FlatConstraint& constraint : flatConstraints_) {
      if (constraint.name[0] != p.name[0] || std::strcmp(constraint.name.c_str(), p.name) != 0) continue;
      const std::uint32_t value = p.number;
      if (constraint.range.min <= value && value <= constraint.range.max) ++s;
      // Names in the flat list are unique, so no later constraint can apply to this parameter.
      break;
    }
  }
  return s < c ? -1 : static_cast<std::int32_t>(s);
}

namespace {

// Command bytes while they are built: the first bytes in place, more on the heap.
class SmallBytes {
public:
  std::size_t size() const { return size_; }
  // An empty heap_ means that the bytes are still in inline_. Both accessors and both writers rely
  // on that test, so bytes must never be split between the two places.
  std::uint8_t& operator[](std::size_t i) { return heap_.empty() ? inline_[i] : heap_[i]; }
  const std::uint8_t* data() const { return heap_.empty() ? inline_ : heap_.data(); }
  void push_back(std::uint8_t byte) {
    if (heap_.empty() && size_ < sizeof inline_) {
      inline_[size_++] = byte;
      return;
    }
    Spill();
    heap_.push_back(byte);
    ++size_;
  }
  void append(const std::uint8_t* bytes, std::size_t n) {
    // With 190 bytes held, 5 more would make 195 and pass the 192 in place, so everything moves to
    // the heap. The test for 0 below keeps a null pointer away from memcpy.
    if (heap_.empty() && size_ + n <= sizeof inline_) {
      if (n != 0) std::memcpy(inline_ + size_, bytes, n);
      size_ += n;
      return;
    }
    Spill();
    heap_.insert(heap_.end(), bytes, bytes + n);
    size_ += n;
  }

private:
  // Copies only on the first overflow; once heap_ holds bytes it is the sole store and the call
  // does nothing.
  void Spill() {
    if (heap_.empty()) heap_.assign(inline_, inline_ + size_);
  }
  std::uint8_t inline_[192];
  std::size_t size_ = 0;
  std::vector<std::uint8_t> heap_;
};

// Gives a caller's vector the same four operations as SmallBytes, so that BuildInto serves Build
// and CreateCommand alike. The vector must outlive it.
class VectorBytes {
public:
  explicit VectorBytes(std::vector<std::uint8_t>& v) : v_(v) {}
  std::size_t size() const { return v_.size(); }
  std::uint8_t& operator[](std::size_t i) { return v_[i]; }
  void push_back(std::uint8_t byte) { v_.push_back(byte); }
  void append(const std::uint8_t* bytes, std::size_t n) { v_.insert(v_.end(), bytes, bytes + n); }

private:
  std::vector<std::uint8_t>& v_;
};

bool SameName(const std::string& name, const char* other) {
  // Comparing the first characters skips most strcmp calls. An empty name is fine here, because
  // name[0] is then the terminating zero.
  return other != nullptr && name[0] == other[0] && std::strcmp(name.c_str(), other) == 0;
}

// The first parameter of that name, or null.
const VrcCmdParam* FindParam(const VrcCmdParam* params, std::uint32_t count, const std::string& name) {
  // Numbers and byte arrays are both returned, so the caller has to check the kind.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (SameName(name, params[i].name)) return &params[i];
  }
  return nullptr;
}

} // namespace

// Walks the send list in order and appends to out. Positions are counted from the start of out, so
// it must be empty on entry. On false it may hold part of a command, which the callers discard.
template <typename Output>
bool CVrcCmdPrototype::BuildInto(const VrcCmdParam* params, std::uint32_t count, Output& out) const {
  if (params == nullptr) count = 0;
  std::size_t lengthPosition = 0;
  bool haveLength = false;
  for (const VrcSendItem& item : sendList_) {
    switch (item.kind) {
    case VrcSendItem::Literal:
      out.push_back(item.literal);
      break;
    case VrcSendItem::Length:
      // The length is known only after the last item, so two zero bytes hold its place until the
      // loop is done.
      lengthPosition = out.size();
      haveLength = true;
      out.push_back(0);
      out.push_back(0);
      break;
    case VrcSendItem::Bit: {
      const VrcCmdParam* p = FindParam(params, count, item.name);
      if (p == nullptr || !p->IsNumber()) return false;
      if (item.index > out.size()) return false;
      if (item.index == out.size()) out.push_back(0);
      // The remainder keeps the shift below 32, where it is defined. Bits that leave the byte are
      // cut off: the number 3 shifted by 7 is 0x180 and adds only 0x80.
      const std::uint32_t shift = item.bitIndex % 32u;
      const std::uint32_t bits = (static_cast<std::uint32_t>(p->number & 0xFFu) << shift) & 0xFFu;
      out[item.index] = static_cast<std::uint8_t>(out[item.index] | bits);
      break;
    }
    case VrcSendItem::Byte: {
      const VrcCmdParam* p = FindParam(params, count, item.name);
      if (p == nullptr || !p->IsNumber()) return false;
      out.push_back(static_cast<std::uint8_t>(p->number & 0xFFu));
      break;
    }
    case VrcSendItem::Word: {
      const VrcCmdParam* p = FindParam(params, count, item.name);
      if (p == nullptr || !p->IsNumber()) return false;
      // Low byte first: 0x1234 is sent as 0x34, 0x12.
      out.push_back(static_cast<std::uint8_t>(p->number & 0xFFu));
      out.push_back(static_cast<std::uint8_t>(p->number >> 8));
      break;
    }
    case VrcSendItem::ByteArray: {
      const VrcCmdParam* p = FindParam(params, count, item.name);
      if (p == nullptr || p->IsNumber()) return false;
      // A fixed size takes that many bytes from the front and leaves the rest of a longer array
      // unsent.
      const std::uint32_t n = item.size == VrcSendItem::kNone ? p->length : item.size;
      // Never more than the caller's own bytes.
      if (n > p->length || (n != 0 && p->bytes == nullptr)) return false;
      out.append(p->bytes, n);
      break;
    }
    default:
      break;
    }
  }
  if (haveLength) {
    // Counts only what follows the field: with the field at position 3 and 9 bytes in all, the
    // length is 9 - 3 - 2 = 4, stored as 4, 0.
    const std::size_t length = out.size() - lengthPosition - 2;
    // A length the 16-bit field cannot hold would frame a different command.
    if (length > 0xFFFFu) return false;
    out[lengthPosition] = static_cast<std::uint8_t>(length & 0xFFu);
    out[lengthPosition + 1] = static_cast<std::uint8_t>((length >> 8) & 0xFFu);
  }
  return true;
}

bool CVrcCmdPrototype::Build(const VrcCmdParam* params, std::uint32_t count, std::vector<std::uint8_t>& out) const {
  out.clear();
  VectorBytes sink(out);
  if (BuildInto(params, count, sink)) return true;
  // A failed build leaves an empty vector, not the first part of a command.
  out.clear();
  return false;
}

// ---- The factory ------------------------------------------------------------------------------

VrcCommand* CVrcCmdFactory::CreateCommand(const char* key, const VrcCmdParam* params, std::uint32_t count) {
  if (key == nullptr) return nullptr;
  auto entry = g_VrcCommandMap.find(std::string_view(key));
  if (entry == g_VrcCommandMap.end()) return nullptr;
  if (params == nullptr) count = 0;
  // Starting at -1 with a strict comparison rejects prototypes that do not fit and lets the
  // earlier one win a tie: scores of 1, 2, 2 choose the second prototype.
  std::int32_t best = -1;
  const CVrcCmdPrototype* chosen = nullptr;
  for (const auto& prototype : entry->second) {
    const std::int32_t s = prototype->Score(params, count);
    if (s > best) {
      best = s;
      chosen = prototype.get();
    }
  }
  if (chosen == nullptr) return nullptr;
  try {
    // The bytes are built before anything is allocated, because their number decides the size of
    // the block, and a failed build then has nothing to free.
    SmallBytes bytes;
    if (!chosen->BuildInto(params, count, bytes)) return nullptr;
    // One block holds the record and, behind it, its bytes.
    void* block = ::operator new(sizeof(VrcCommand) + bytes.size());
    VrcCommand* command = new (block) VrcCommand();
    // Points just behind the record in the same block; it must not be freed on its own.
    command->bytes = reinterpret_cast<std::uint8_t*>(command + 1);
    if (bytes.size() != 0) std::memcpy(command->bytes, bytes.data(), bytes.size());
    command->length = static_cast<std::uint32_t>(bytes.size());
    command->replyKind = chosen->ReplyKind();
    try {
      for (const auto& [name, field] : chosen->RecvFields()) command->replyFields.emplace(name, VrcReplyField{field.index, field.bitIndex});
    } catch (...) {
      // Only a raw pointer holds the block at this point, so it is released by hand. The rethrown
      // bad_alloc then reaches the outer handler, which returns null.
      ReleaseCommand(command);
      throw;
    }
    return command;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void CVrcCmdFactory::ReleaseCommand(VrcCommand* command) {
  if (command == nullptr) return;
  command->replyFields.clear();
  // The record was made by placement new in raw storage, so its destructor is called explicitly
  // and the whole block, bytes included, goes back through operator delete.
  command->~VrcCommand();
  ::operator delete(command);
}

// ---- The command-definition document -------------------------------------------------------

namespace {

// Expects each command as an element directly inside the region, with the command key as its name.
// Its def_param elements define parameters, and each prototype holds send and recv parts that
// refer to them by name. The state covers one command at a time.
class CommandDocumentReader : public ResourceDocumentHandler {
public:
  void OnEvent(const PXP_Parser& parser, int event) override {
    switch (event) {
    case PXP_EVENT_START_ELEMENT: StartElement(parser); break;
    case PXP_EVENT_END_ELEMENT: EndElement(parser); break;
    case PXP_EVENT_TEXT: Text(parser); break;
    default: break;
    }
  }

private:
  static bool IsRegion(const char* name) { return name != nullptr && std::strcmp(name, "VRCCMD") == 0; }

  static VrcAttributeMap Attributes(const PXP_Parser& parser) {
    VrcAttributeMap map;
    const int count = parser.GetAttributeCount();
    for (int i = 0; i < count; ++i) {
      const char* name = parser.GetAttributeName(i);
      const char* value = parser.GetAttributeValue(i);
      // A repeated attribute keeps its first value, and a missing value becomes an empty string.
      if (name != nullptr) map.emplace(name, value != nullptr ? value : "");
    }
    return map;
  }

  void StartElement(const PXP_Parser& parser) {
    const char* name = parser.GetName();
    if (name == nullptr) return;
    if (IsRegion(name)) {
      inside_ = true;
      return;
    }
    if (!inside_) return;
    // The region element is never pushed, so an empty stack means that this element is a command
    // key. Parameter definitions are cleared here and thus never carry over to the next command.
    if (stack_.empty()) {
      // A command definition begins.
      parameters_.clear();
      prototypes_.clear();
      stack_.emplace_back(name);
      return;
    }
    const VrcAttributeMap attributes = Attributes(parser);
    const std::string_view element(name);
    if (element == "def_param") {
      VrcSendItem definition = ParseDefParam(attributes);
      // The name is copied out first, since the definition it belongs to is moved in the next
      // call.
      std::string key = definition.name;
      parameters_.emplace(std::move(key), std::move(definition));
    } else if (element == "prototype") {
      // The newest prototype is the current one: send items, reply fields and the reply kind that
      // follow go to the last in the list.
      prototypes_.push_back(std::make_unique<CVrcCmdPrototype>(attributes));
    } else if (element == "recv") {
      auto type = attributes.find("type");
      if (!prototypes_.empty() && type != attributes.end()) prototypes_.back()->SetReplyKind(VrcReplyTypeFromName(type->second.c_str()));
    } else if (element == "param") {
      // Reset for each param, so that one without positions does not inherit those of the one
      // before.
      replyIndex_ = VrcSendItem::kNone;
      replyBitIndex_ = VrcSendItem::kNone;
      if (auto it = attributes.find("index"); it != attributes.end()) replyIndex_ = ReadDocumentNumber(it->second);
      if (auto it = attributes.find("bit_index"); it != attributes.end()) replyBitIndex_ = ReadDocumentNumber(it->second);
    } else if (element == "length") {
      if (!prototypes_.empty()) prototypes_.back()->AddSendItem(VrcSendItem::MakeLength());
    }
    // Elements of unknown name are pushed too, because EndElement pops one entry for each closing
    // tag.
    stack_.emplace_back(name);
  }

  void EndElement(const PXP_Parser& parser) {
    const char* name = parser.GetName();
    if (IsRegion(name)) {
      inside_ = false;
      return;
    }
    if (!inside_ || stack_.empty()) return;
    // The name is taken before the pop destroys it; it is used only when the outermost element
    // closes.
    std::string key = std::move(stack_.back());
    stack_.pop_back();
    if (!stack_.empty()) return;
    // A command definition ends; the first definition of a key wins, a later one is discarded.
    if (g_VrcCommandMap.find(key) == g_VrcCommandMap.end()) {
      g_VrcCommandMap.emplace(std::move(key), std::move(prototypes_));
    }
    // Destroys the prototypes of a discarded repeat and returns the moved-from list to a known
    // empty state.
    prototypes_.clear();
  }

  void Text(const PXP_Parser& parser) {
    if (!inside_ || stack_.empty() || prototypes_.empty() || parser.IsWhitespace()) return;
    const char* text = parser.GetText();
    if (text == nullptr) return;
    const std::string& parent = stack_.back();
    CVrcCmdPrototype& prototype = *prototypes_.back();
    if (parent == "send") {
      std::string_view rest(text);
      while (!rest.empty()) {
        // Each token between spaces becomes one literal, in text order; doubled spaces give empty
        // tokens, which are skipped.
        const std::size_t space = rest.find(' ');
        const std::string_view token = rest.substr(0, space);
        if (!token.empty()) prototype.AddSendItem(VrcSendItem::MakeLiteral(static_cast<std::uint8_t>(ReadDocumentNumber(token) & 0xFFu)));
        // Must come before the removal: npos + 1 wraps to 0, which would remove nothing and repeat
        // the last token forever.
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
      }
    } else if (parent == "param") {
      // The text must equal the defined name exactly, and the definition must come earlier in the
      // same command; otherwise the param is ignored.
      auto definition = parameters_.find(std::string_view(text));
      if (definition == parameters_.end()) return;
      if (stack_.size() < 2) return;
      // The top of the stack is the param itself, so the entry below it tells whether the text
      // belongs to the send or the recv part.
      const std::string& grandparent = stack_[stack_.size() - 2];
      if (grandparent == "send") {
        prototype.AddSendItem(definition->second);
      } else if (grandparent == "recv") {
        // Works on a copy, because the positions belong to this reply only and the definition may
        // be used again.
        VrcSendItem field = definition->second;
        field.index = replyIndex_;
        field.bitIndex = replyBitIndex_;
        prototype.AddRecvField(field);
      }
    }
  }

  bool inside_ = false;
  std::vector<std::string> stack_;
  std::map<std::string, VrcSendItem, std::less<>> parameters_;
  VrcPrototypeList prototypes_;
  std::uint32_t replyIndex_ = VrcSendItem::kNone;
  std::uint32_t replyBitIndex_ = VrcSendItem::kNone;
};

} // namespace

std::uint32_t CVrcCmdFactory::LoadCommands() {
  if (g_VrcCommandsLoaded == 1) return 0;
  try {
    CommandDocumentReader reader;
    const std::uint32_t result = ReadResourceDocument(ResourceRequest{}, reader);
    // Set only on success, so a later call after a failure reads the document again. Keys already
    // stored then keep their earlier definitions.
    if (result == 0) g_VrcCommandsLoaded = 1;
    return result;
  } catch (const std::bad_alloc&) {
    return kResultNoMemory;
  }
}

std::uint32_t CVrcCmdFactory::UnloadCommands() {
  if (g_VrcCommandsLoaded == 0) return 0;
  // Destroys the prototypes themselves. CreateCommand works with plain pointers to them, so a call
  // still running at this point would read freed memory.
  for (auto& [key, prototypes] : g_VrcCommandMap) {
    while (!prototypes.empty()) prototypes.pop_back();
  }
  g_VrcCommandMap.clear();
  g_VrcCommandsLoaded = 0;
  return 0;
}

} // namespace krv
