// The device agent's ink queries and the records handed to applications: the ink levels, the
// cartridge record decoded from its bit stream, and the ink information made of both.
#include "device/CPosAgent.h"

#include "device/CommandExchange.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace krv {

// The records cross the API: their layouts are fixed.
static_assert(sizeof(InkCartridgeRecord) == 60);
static_assert(offsetof(InkCartridgeRecord, field1) == 0 && offsetof(InkCartridgeRecord, field5) == 8);
static_assert(offsetof(InkCartridgeRecord, field6) == 12 && offsetof(InkCartridgeRecord, field7) == 16);
static_assert(offsetof(InkCartridgeRecord, field8) == 18 && offsetof(InkCartridgeRecord, field10) == 22);
static_assert(offsetof(InkCartridgeRecord, field11) == 24 && offsetof(InkCartridgeRecord, field12) == 25);
static_assert(offsetof(InkCartridgeRecord, date) == 26 && offsetof(InkCartridgeRecord, field14) == 37);
static_assert(offsetof(InkCartridgeRecord, field19) == 42 && offsetof(InkCartridgeRecord, cartridgeType) == 43);
static_assert(offsetof(InkCartridgeRecord, cartridgeText) == 44 && offsetof(InkCartridgeRecord, reserved3) == 54);
static_assert(sizeof(InkInformationRecord) == 71);
static_assert(offsetof(InkInformationRecord, code) == 1 && offsetof(InkInformationRecord, cartridgeType) == 6);
static_assert(offsetof(InkInformationRecord, modelName) == 7 && offsetof(InkInformationRecord, cartridgeText) == 39);

namespace {

constexpr std::size_t kCartridgeHexLength = 64;

int HexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0; // anything else counts as 0
}

// The cartridge's 256 bits, least significant first.
class BitStream {
public:
  explicit BitStream(const char* hex) {
    for (std::size_t k = 0; k < sizeof bytes_; ++k) {
      bytes_[k] = static_cast<std::uint8_t>(HexNibble(hex[2 * k]) << 4 | HexNibble(hex[2 * k + 1]));
    }
  }
  std::uint32_t Field(unsigned first, unsigned width) const {
    std::uint32_t value = 0;
    for (unsigned j = 0; j < width; ++j) value |= static_cast<std::uint32_t>(Bit(first + j)) << j;
    return value;
  }

private:
  unsigned Bit(unsigned p) const { return (bytes_[p / 8] >> (p % 8)) & 1u; }
  std::uint8_t bytes_[32] = {};
};

// Where each number of the cartridge record comes from in the bit stream.
struct CartridgeField {
  std::size_t offset;
  std::size_t size;
  unsigned first;
  unsigned width;
};
#define KRV_FIELD(member, first, width) {offsetof(InkCartridgeRecord, member), sizeof(InkCartridgeRecord::member), first, width}
constexpr CartridgeField kCartridgeFields[] = {
    KRV_FIELD(field1, 0, 13),    KRV_FIELD(field2, 13, 13),   KRV_FIELD(field3, 26, 13),   KRV_FIELD(field4, 39, 13),
    KRV_FIELD(field5, 52, 13),   KRV_FIELD(field6, 65, 1),    KRV_FIELD(field7, 66, 6),    KRV_FIELD(field8, 72, 9),
    KRV_FIELD(field9, 81, 9),    KRV_FIELD(field10, 90, 9),   KRV_FIELD(field11, 99, 5),   KRV_FIELD(field12, 104, 5),
    KRV_FIELD(field14, 136, 7),  KRV_FIELD(field15, 143, 4),  KRV_FIELD(field16, 147, 6),  KRV_FIELD(field17, 153, 6),
    KRV_FIELD(field18, 159, 6),  KRV_FIELD(field19, 165, 6),  KRV_FIELD(cartridgeType, 171, 4),
};
#undef KRV_FIELD

// A decimal number of up to three characters (leading blanks and a sign allowed, digits up to
// the first other character), cut to 8 bits.
std::uint8_t GroupValue(const std::uint8_t* text) {
  std::size_t i = 0;
  while (i < 3 && text[i] == ' ') ++i;
  bool negative = false;
  if (i < 3 && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int value = 0;
  for (; i < 3 && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  return static_cast<std::uint8_t>((negative ? -value : value) & 0xFF);
}

const char* ModelNameOf(std::uint8_t cartridgeType) {
  switch (cartridgeType) {
  case 1: return "ZNC22B(K)";
  case 4: return "ZNC21B";
  default: return "";
  }
}

} // namespace

void DecodeInkCartridgeRecord(const char* hex, InkCartridgeRecord* record) {
  const BitStream bits(hex);
  auto* out = reinterpret_cast<std::uint8_t*>(record);
  // The numbers, little-endian, each from its bits.
  for (const CartridgeField& f : kCartridgeFields) {
    const std::uint32_t value = bits.Field(f.first, f.width);
    for (std::size_t i = 0; i < f.size; ++i) out[f.offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  // Five numbers as two digits each. The first has 7 bits: from 100 on only its last two digits
  // are printed, so the text always fits its 11 bytes.
  char date[16];
  std::snprintf(date, sizeof date, "%02u%02u%02u%02u%02u", bits.Field(109, 7) % 100, bits.Field(116, 4), bits.Field(120, 5),
                bits.Field(125, 5), bits.Field(130, 6));
  std::memcpy(record->date, date, sizeof record->date - 1);
  record->date[sizeof record->date - 1] = 0;
  for (unsigned c = 0; c < sizeof record->cartridgeText; ++c) {
    record->cartridgeText[c] = static_cast<char>(bits.Field(175 + 8 * c, 8));
  }
}

std::int32_t CPosAgent::GetInkStatus(std::uint8_t* values, std::uint32_t* count, std::uint8_t n) {
  const VrcCmdParam params[] = {VrcCmdParam::Number("n", n)};
  return RunCommand(*this, "GS_r", params, 1, CommandOptions::WithReply().ReadyWait(5000),
                    [&](const std::uint8_t* reply, std::uint32_t length) {
                      if (length < 1) return KRV_ERR_ACCESS;
                      const std::uint32_t number = reply[0] >= '0' && reply[0] <= '9' ? reply[0] - '0' : 0;
                      if (number > *count) {
                        *count = number;
                        return KRV_ERR_BUFFER_OVERFLOW;
                      }
                      // A count digit, then a group of four characters per value: three digits
                      // and one not read. A reply too short for its groups is no answer.
                      if (number != 0 && length < 4 * number) return KRV_ERR_ACCESS;
                      for (std::uint32_t i = 0; i < number; ++i) values[i] = GroupValue(reply + 1 + 4 * i);
                      *count = number;
                      return KRV_SUCCESS;
                    });
}

std::int32_t CPosAgent::GetInkCartridgeInfo(InkCartridgeRecord* record) {
  if (ModelData() == nullptr) return KRV_SUCCESS;
  const VrcCmdParam params[] = {VrcCmdParam::Number("n", '"')};
  if (IsCommandDefined(*this, "GS_I", params, 1) == 0) return KRV_ERR_NOT_SUPPORT;
  CommandSession session(*this);
  if (session.Result() != KRV_SUCCESS) return session.Result();
  return session.Exchange("GS_I", params, 1, CommandOptions::WithReply(), [&](const std::uint8_t* reply, std::uint32_t length) {
    // A header byte, then the 64 hexadecimal characters.
    if (length < 1 + kCartridgeHexLength) return KRV_ERR_ACCESS;
    char hex[kCartridgeHexLength];
    std::memcpy(hex, reply + 1, sizeof hex);
    DecodeInkCartridgeRecord(hex, record);
    return KRV_SUCCESS;
  });
}

std::int32_t GetInkInformationBody(CPosAgent& agent, InkInformationRecord* out) {
  const bool ready = agent.Port() != 0 && agent.ModelData() != nullptr;
  std::uint8_t values[4] = {};
  std::uint32_t count = sizeof values;
  std::int32_t result = ready ? agent.GetInkStatus(values, &count, 'Q') : KRV_SUCCESS;
  // The lowest level the printer reported; slots it did not fill are no level.
  std::uint8_t level = 0xFF;
  if (result == KRV_SUCCESS && ready) {
    for (std::uint32_t i = 0; i < count; ++i) level = values[i] < level ? values[i] : level;
  }
  values[0] = values[1] = 0;
  count = 2;
  if (result == KRV_SUCCESS && ready) {
    result = agent.GetInkStatus(values, &count, 'R');
    if (result == KRV_SUCCESS) {
      for (std::uint32_t i = 0; i < count; ++i) level = values[i] < level ? values[i] : level;
    }
  }
  if (result != KRV_SUCCESS) return result;

  InkCartridgeRecord cartridge;
  std::memset(&cartridge, 0, sizeof cartridge);
  if (agent.Port() != 0) {
    result = agent.GetInkCartridgeInfo(&cartridge);
    if (result != KRV_SUCCESS) return result;
  }

  InkInformationRecord info;
  std::memset(&info, 0, sizeof info);
  info.inkLevel = level;
  std::memcpy(info.code, cartridge.date, 4);
  info.code[4] = 0;
  info.cartridgeType = cartridge.cartridgeType;
  std::snprintf(info.modelName, sizeof info.modelName, "%s", ModelNameOf(cartridge.cartridgeType));
  // The record is zeroed beyond the ten characters, so the text ends at the latest there.
  std::memcpy(info.cartridgeText, cartridge.cartridgeText, sizeof cartridge.cartridgeText);
  for (std::size_t i = 0; i < sizeof cartridge.cartridgeText; ++i) {
    if (info.cartridgeText[i] == 0) {
      std::memset(info.cartridgeText + i, 0, sizeof info.cartridgeText - i);
      break;
    }
  }
  *out = info;
  return KRV_SUCCESS;
}

} // namespace krv
