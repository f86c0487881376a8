// The records shared by the command factory, the model data and every device operation: a named
// command parameter, a built command, and the reply kinds the command-definition document names.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace krv {

// One named command parameter. A number parameter carries an 8- or 16-bit value; a byte-array
// parameter carries a pointer to its bytes and their count. The kind tells the two apart, so a
// number is never read as a pointer nor a pointer as a number.
struct VrcCmdParam {
  enum class Kind : std::uint8_t { Number = 0, Bytes = 1 };

  const char* name = nullptr;
  std::uint16_t number = 0;          // the value of a number parameter
  const std::uint8_t* bytes = nullptr; // the data of a byte-array parameter
  std::uint32_t length = 0;          // byte count of a byte-array parameter; 0 for numbers
  Kind kind = Kind::Number;

  static constexpr VrcCmdParam Number(const char* name, std::uint16_t value) {
    VrcCmdParam p;
    p.name = name;
    p.number = value;
    return p;
  }
  static constexpr VrcCmdParam Bytes(const char* name, const std::uint8_t* data, std::uint32_t length) {
    VrcCmdParam p;
    p.name = name;
    p.bytes = data;
    p.length = data == nullptr ? 0 : length;
    p.kind = Kind::Bytes;
    return p;
  }
  bool IsNumber() const { return kind == Kind::Number; }
};

// Position of one field in a command's reply, as the document describes it.
struct VrcReplyField {
  std::uint32_t index = 0xFFFFFFFFu;
  std::uint32_t bitIndex = 0xFFFFFFFFu;
};
using VrcReplyFieldMap = std::map<std::string, VrcReplyField>;

// A built command. The factory allocates it and CVrcCmdFactory::ReleaseCommand frees it; the
// reply buffer is the caller's and is never freed with the command.
struct VrcCommand {
  std::uint8_t* bytes = nullptr; // exactly `length` bytes, owned by the record
  std::uint32_t length = 0;
  std::uint32_t replyKind = 0;   // the chosen prototype's reply kind; 0 when it names none
  VrcReplyFieldMap replyFields;
  std::uint8_t* replyBuffer = nullptr; // set by the caller after the exchange
  std::uint32_t replyLength = 0;       // set by the caller after the exchange
  std::uint16_t flags = 0;             // bit 0: accepted while offline; bit 2: mechanical command
};

// Added to a reply kind when the caller wants the raw reply bytes.
inline constexpr std::uint32_t kReplyKindRaw = 0x100;

struct VrcReplyType {
  const char* name;
  std::uint32_t code;
};
inline constexpr std::size_t kVrcReplyTypeCount = 80;
// The reply kinds, in table order.
extern const VrcReplyType VrcReplyTypeTable[kVrcReplyTypeCount];

// The code of the first row named exactly `name` (case matters); 0 when none is.
std::uint32_t VrcReplyTypeFromName(const char* name);

} // namespace krv
