// The device agent's identification and capability queries: the four type bytes of BiGetType
// and the printer-information blocks of BiGetPrnCapability, all from "GS_I" replies read
// within their lengths.
#include "device/CPosAgent.h"

#include "device/ByteLoads.h"
#include "device/CommandExchange.h"

#include <cstring>

namespace krv {
namespace {

constexpr std::uint32_t kInfoData = 0x50012;   // PRINTER_INFO_DATA: a header byte, then the block
constexpr std::uint32_t kInfoString = 0x50013; // PRINTER_INFO_STRING: a header byte, the text, a NUL

struct FontName {
  const WChar* name;
  std::uint8_t code;
};
// Compared in this order, exactly (the names are padded with blanks to 15 characters).
constexpr FontName MultiByteFontNames[] = {
    {KRV_W(""), 0},
    {KRV_W("KANJI JAPANESE "), 2},
    {KRV_W("CHINA GB2312   "), 3},
    {KRV_W("TAIWAN BIG-5   "), 4},
    {KRV_W("THAI 3 PASS    "), 5},
    {KRV_W("KOREA C-5601C  "), 6},
    {KRV_W("CHINA GB18030  "), 7},
};

constexpr std::uint8_t TypeVariantTable[] = {0x80, 0x84, 0x88, 0x90};

// Exchanges "GS_I" with "n" = n under a session of its own.
std::int32_t QueryInfo(CPosAgent& agent, std::uint8_t n, const ReplyParser& parse, const std::function<void()>& locked = {}) {
  const VrcCmdParam params[] = {VrcCmdParam::Number("n", n)};
  if (agent.Port() == 0 || agent.ModelData() == nullptr) return KRV_SUCCESS;
  if (IsCommandDefined(agent, "GS_I", params, 1) == 0) return KRV_ERR_NOT_SUPPORT;
  CommandSession session(agent);
  if (session.Result() != KRV_SUCCESS) return session.Result();
  if (locked) locked();
  return session.Exchange("GS_I", params, 1, CommandOptions::WithReply(), parse);
}

// Whether the UTF-16 text of a reply (up to its NUL unit, or its end) is exactly `name`. The
// reply is read unit by unit within its length; it need not be aligned.
bool ReplyTextIs(const std::uint8_t* reply, std::uint32_t length, const WChar* name) {
  const std::size_t units = length / sizeof(WChar);
  std::size_t i = 0;
  for (; i < units; ++i) {
    const WChar unit = static_cast<WChar>(LoadU16(reply + i * sizeof(WChar)));
    if (unit == 0) break;
    if (name[i] != unit) return false;
  }
  return name[i] == 0;
}

} // namespace

std::int32_t CPosAgent::GetTypeId(std::uint8_t* id, std::uint8_t* extra) {
  *id = 0;
  *extra = 0;
  if (Port() == 0 || ModelData() == nullptr) return KRV_SUCCESS;
  VrcCmdParam params[] = {VrcCmdParam::Number("n", 2)};
  if (IsCommandDefined(*this, "GS_I", params, 1) == 0) return KRV_ERR_NOT_SUPPORT;
  CommandSession session(*this);
  if (session.Result() != KRV_SUCCESS) return session.Result();
  std::int32_t result = session.Exchange("GS_I", params, 1, CommandOptions::WithReply(), [&](const std::uint8_t* reply, std::uint32_t length) {
    if (length != 1) return KRV_ERR_ACCESS;
    *id = reply[0];
    return KRV_SUCCESS;
  });
  if (result != KRV_SUCCESS) return result;
  // The extra type byte, from 's' where the model has it, else from 'p'.
  params[0] = VrcCmdParam::Number("n", 's');
  if (IsCommandDefined(*this, "GS_I", params, 1) == 0) {
    params[0] = VrcCmdParam::Number("n", 'p');
    if (IsCommandDefined(*this, "GS_I", params, 1) == 0) return KRV_SUCCESS;
  }
  return session.Exchange("GS_I", params, 1, CommandOptions::WithReply(), [&](const std::uint8_t* reply, std::uint32_t length) {
    if (length < 1) return KRV_ERR_ACCESS;
    *extra = reply[0];
    return KRV_SUCCESS;
  });
}

std::int32_t CPosAgent::GetTypeSpecial(std::uint8_t* value) {
  return QueryInfo(
      *this, '!',
      [&](const std::uint8_t* reply, std::uint32_t length) {
        if (length < 2) return KRV_ERR_ACCESS;
        *value = reply[1];
        return KRV_SUCCESS;
      },
      [&] { *value = 0; });
}

std::int32_t CPosAgent::GetMultiByteFont(std::uint8_t* code) {
  *code = 0;
  return QueryInfo(*this, 'E', [&](const std::uint8_t* reply, std::uint32_t length) {
    for (const FontName& font : MultiByteFontNames) {
      if (ReplyTextIs(reply, length, font.name)) {
        *code = font.code;
        break;
      }
    }
    return KRV_SUCCESS;
  });
}

std::int32_t CPosAgent::GetTypeVariant(std::uint8_t* index) {
  *index = 0;
  return QueryInfo(*this, 'r', [&](const std::uint8_t* reply, std::uint32_t length) {
    if (length < 1) return KRV_ERR_ACCESS;
    for (std::uint8_t i = 0; i < sizeof TypeVariantTable; ++i) {
      if (TypeVariantTable[i] == reply[0]) {
        *index = i;
        break;
      }
    }
    return KRV_SUCCESS;
  });
}

std::int32_t GetTypeBody(CPosAgent& agent, std::uint8_t* first, std::uint8_t* second, std::uint8_t* third,
                         std::uint8_t* fourth) {
  bool answered = false;
  std::int32_t result = agent.GetTypeId(first, fourth);
  answered = answered || result != KRV_ERR_NOT_SUPPORT;
  // A model with the special byte has it replace the extra byte in the fourth place.
  if (result == KRV_SUCCESS || result == KRV_ERR_NOT_SUPPORT) {
    result = agent.GetTypeSpecial(fourth);
    answered = answered || result != KRV_ERR_NOT_SUPPORT;
  }
  if (result == KRV_SUCCESS || result == KRV_ERR_NOT_SUPPORT) {
    result = agent.GetMultiByteFont(second);
    answered = answered || result != KRV_ERR_NOT_SUPPORT;
  }
  if (result != KRV_SUCCESS && result != KRV_ERR_NOT_SUPPORT) return result;
  result = agent.GetTypeVariant(third);
  if (result != KRV_ERR_NOT_SUPPORT) return result;
  return answered ? KRV_SUCCESS : KRV_ERR_NOT_SUPPORT;
}

std::int32_t CPosAgent::GetPrnCapability(std::uint8_t id, std::uint8_t* buffer, std::uint8_t* size) {
  if (Port() == 0 || ModelData() == nullptr) return KRV_SUCCESS;
  CommandSession session(*this);
  if (session.Result() != KRV_SUCCESS) return session.Result();
  const VrcCmdParam params[] = {VrcCmdParam::Number("n", id)};
  ExchangeCounts counts;
  bool parsed = false;
  const std::int32_t result = session.Exchange(
      "GS_I", params, 1, CommandOptions::WithReply().RawFor(kInfoString).IfUnbuildable(KRV_ERR_PARAM),
      [&](const std::uint8_t* reply, std::uint32_t length) {
        parsed = true;
        // The block without the header byte (and the text's NUL), counted in full width: a
        // reply too short for its header is no block at all.
        const std::uint32_t kind = counts.replyKind;
        const std::uint32_t header = kind == kInfoData || kind == kInfoString ? 1 : 0;
        const std::uint32_t trailer = kind == kInfoString ? 1 : 0;
        if (length < header + trailer) return KRV_ERR_ACCESS;
        const std::uint32_t blockLength = length - header - trailer;
        if (blockLength > *size) {
          std::memset(buffer, 0, *size);
          *size = static_cast<std::uint8_t>(blockLength > 0xFF ? 0xFF : blockLength);
          return KRV_ERR_BUFFER_OVERFLOW;
        }
        if (blockLength != 0) std::memcpy(buffer, reply + header, blockLength);
        *size = static_cast<std::uint8_t>(blockLength);
        return KRV_SUCCESS;
      },
      &counts);
  if (result != KRV_SUCCESS && result != KRV_ERR_PARAM && !(parsed && result == KRV_ERR_BUFFER_OVERFLOW)) {
    std::memset(buffer, 0, *size);
    *size = 0;
  }
  return result;
}

} // namespace krv
