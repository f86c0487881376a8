// The command table and the command factory. At module start the command-definition document
// is read into g_VrcCommandMap: for every command key an ordered list of prototypes, each a
// recipe of literal bytes and parameter slots with the parameter values it applies to and the
// kind of reply the printer gives. CreateCommand picks the prototype the caller's parameters
// fit best and fills them in. The table is written only at module start and stop; in between
// any number of threads build commands from it without a lock.
#pragma once

#include "definitions/VrcCommand.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace krv {

// One item of a send list; also a reply field and a parameter definition.
struct VrcSendItem {
  enum Kind : std::uint32_t { Literal = 0, Length = 1, Bit = 2, Byte = 3, Word = 4, ByteArray = 5 };
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  std::uint32_t kind = Literal;
  std::uint8_t literal = 0;
  std::string name;
  std::uint32_t size = kNone;     // byte count of a byte array; kNone: the parameter's own length
  std::uint32_t index = kNone;    // byte position (reply fields, bit items)
  std::uint32_t bitIndex = kNone; // bit position (reply fields, bit items)

  static VrcSendItem MakeLiteral(std::uint8_t byte) {
    VrcSendItem item;
    item.literal = byte;
    return item;
  }
  static VrcSendItem MakeLength() {
    VrcSendItem item;
    item.kind = Length;
    return item;
  }
};

// Attributes of one element, name -> value text, in ascending name order.
using VrcAttributeMap = std::map<std::string, std::string, std::less<>>;

// The parameter definition of one "def_param" element.
VrcSendItem ParseDefParam(const VrcAttributeMap& attributes);

class CVrcCmdPrototype {
public:
  struct Range {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
  };
  using ConstraintMap = std::map<std::string, Range, std::less<>>;
  using RecvFieldMap = std::map<std::string, VrcSendItem, std::less<>>;

  CVrcCmdPrototype() = default;
  // One constraint per attribute: "a-b" gives [a, b], a single value v gives [v, v].
  explicit CVrcCmdPrototype(const VrcAttributeMap& attributes);

  void AddConstraint(const std::string& name, std::uint32_t min, std::uint32_t max);
  void AddRecvField(const VrcSendItem& item);
  void AddSendItem(VrcSendItem item) { sendList_.push_back(std::move(item)); }
  void SetReplyKind(std::uint32_t kind) { replyKind_ = kind; }

  // Fitness for the parameters: the number of parameters inside a constraint of their name,
  // or -1 when fewer than the prototype's constraints are met.
  std::int32_t Score(const VrcCmdParam* params, std::uint32_t count) const;
  // The command bytes for the parameters; false when a parameter the send list names is
  // missing or of the wrong kind, a byte array is shorter than its item, a bit item lies
  // beyond the bytes built so far, or the length field cannot hold the length.
  bool Build(const VrcCmdParam* params, std::uint32_t count, std::vector<std::uint8_t>& out) const;

  const std::vector<VrcSendItem>& SendList() const { return sendList_; }
  const ConstraintMap& Constraints() const { return constraints_; }
  const RecvFieldMap& RecvFields() const { return recvFields_; }
  std::uint32_t ReplyKind() const { return replyKind_; }

private:
  friend class CVrcCmdFactory;
  template <typename Output>
  bool BuildInto(const VrcCmdParam* params, std::uint32_t count, Output& out) const;

  // The constraints again, flat, for the score: a few names compared in place.
  struct FlatConstraint {
    std::string name;
    Range range;
  };

  std::vector<VrcSendItem> sendList_;
  ConstraintMap constraints_;
  std::vector<FlatConstraint> flatConstraints_;
  RecvFieldMap recvFields_;
  std::uint32_t replyKind_ = 0;
};

// Command key -> prototypes in document order. The table owns its prototypes.
using VrcPrototypeList = std::vector<std::unique_ptr<CVrcCmdPrototype>>;
using VrcCommandMap = std::map<std::string, VrcPrototypeList, std::less<>>;

class CVrcCmdFactory {
public:
  CVrcCmdFactory() = default;
  virtual ~CVrcCmdFactory();
  CVrcCmdFactory(const CVrcCmdFactory&) = delete;
  CVrcCmdFactory& operator=(const CVrcCmdFactory&) = delete;

  // Reads the command-definition document into the table: 0 when loaded (or already loaded),
  // 1168 without the resource library or its "LoadVrcResource", that export's own nonzero
  // result, 13 when the document fails to parse (the definitions completed before the failure
  // stay in the table), 8 when memory runs out.
  static std::uint32_t LoadCommands();
  // Empties the table; always 0.
  static std::uint32_t UnloadCommands();

  // The command for the key and parameters, or null when the key is unknown, no prototype fits
  // or the bytes cannot be built. Takes no lock.
  static VrcCommand* CreateCommand(const char* key, const VrcCmdParam* params, std::uint32_t count);
  // Frees a command from CreateCommand; null does nothing. The reply buffer is left alone.
  static void ReleaseCommand(VrcCommand* command);
};

extern CVrcCmdFactory g_VrcCmdFactory;
extern VrcCommandMap g_VrcCommandMap;
// 1 after a complete load, 0 otherwise.
extern std::uint32_t g_VrcCommandsLoaded;

} // namespace krv
