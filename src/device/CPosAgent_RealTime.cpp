// The real-time status: the printer asked past its command queue, with the port in exclusive
// mode, for its four-byte status or for its real-time status bytes, which the status fold
// turns into a status word.
#include "device/CPosAgent.h"

#include "KrvStmApi.h"
#include "device/ByteLoads.h"
#include "device/CommandExchange.h"
#include "device/StatusFold.h"

#include <iterator>

namespace krv {

// One real-time status byte query: "n", "a" (kNoA: none) and the byte of the 13-byte status
// array its answer goes to.
struct DleEotQuery {
  std::uint8_t n;
  std::uint8_t a;
  std::uint8_t index;
};

namespace {

// Marks a row without "a"; such a row goes out with "n" as its single parameter.
constexpr std::uint8_t kNoA = 0xFF;
constexpr std::uint32_t kFirstQueryTimeoutMs = 10000;
constexpr std::uint32_t kLaterQueryTimeoutMs = 3000;
constexpr std::uint32_t kStatusTimeoutMs = 10000;

// Fills bytes 0 to 5 and 12 of the status array; bytes 6 to 11 are not asked for and stay 0.
constexpr DleEotQuery DleEotQueryList[] = {
    {1, kNoA, 0}, {2, kNoA, 1}, {3, kNoA, 2}, {4, kNoA, 3}, {5, kNoA, 4}, {6, kNoA, 5}, {8, 3, 12},
};

// Also asks for bytes 6 and 10, which leaves 7, 8, 9 and 11 at 0.
constexpr DleEotQuery DleEotQueryListCustom[] = {
    {1, kNoA, 0}, {2, kNoA, 1}, {3, kNoA, 2}, {4, kNoA, 3},  {5, kNoA, 4},
    {6, kNoA, 5}, {0, 1, 6},    {8, 1, 10},   {8, 3, 12},
};

} // namespace

// Prefers the four-byte form when the model defines it, and otherwise gathers single bytes and
// folds them. Without a port or a model it succeeds and leaves *status as it was; *status is
// written only after the whole query has succeeded.
std::int32_t CPosAgent::GetRealStatus(std::uint32_t* status) {
  if (Port() == 0 || ModelData() == nullptr) return KRV_SUCCESS;
  const VrcCmdParam fourByteQuery[] = {VrcCmdParam::Number("fn", 7)};
  const bool fourBytes = IsCommandDefined(*this, "DLE_DC4", fourByteQuery, 1) != 0;
  if (!fourBytes) {
    bool any = false;
    // One defined query among n = 1 to 6 is enough to go on. The test runs before the session
    // opens, so a model with neither form is refused without entering exclusive mode.
    for (std::uint8_t n = 1; n <= 6 && !any; ++n) {
      const VrcCmdParam query[] = {VrcCmdParam::Number("n", n)};
      any = IsCommandDefined(*this, "DLE_EOT", query, 1) != 0;
    }
    if (!any) return KRV_ERR_NOT_SUPPORT;
  }

  CommandSession session(*this, 1); // exclusive mode: the printer answers whatever its state
  if (session.Result() != KRV_SUCCESS) return session.Result();

  const std::int32_t selected = session.ExchangeIfDefined("ESC_3Dh", nullptr, 0, CommandOptions::NoReply().Direct());
  if (selected != KRV_SUCCESS) return selected;

  const std::uint32_t mask = ModelData()->StatusMask();
  if (fourBytes) {
    const VrcCmdParam query[] = {VrcCmdParam::Number("fn", 7), VrcCmdParam::Number("m", 1)};
    return session.Exchange("DLE_DC4", query, 2, CommandOptions::WithReply(kStatusTimeoutMs).Direct(),
                            [&](const std::uint8_t* reply, std::uint32_t length) {
                              // A reply of any other length, longer ones included, is an error and
                              // leaves *status alone.
                              if (length != 4) return KRV_ERR_ACCESS;
                              *status = LoadU32(reply) & mask;
                              return KRV_SUCCESS;
                            });
  }

  // Zeroed because rows the model does not define are skipped: their bytes reach the fold as 0.
  std::uint8_t array[kStatusArraySize] = {};
  const bool custom = ModelData()->CustomBitCount() != 0;
  const std::int32_t collected = custom ? CollectDleEotStatusCustom(session, array) : CollectDleEotStatus(session, array);
  if (collected != KRV_SUCCESS) return collected;
  *status = FoldStatusBytes(array, 0, custom) & mask;
  return KRV_SUCCESS;
}

std::int32_t CPosAgent::CollectDleEotStatus(CommandSession& session, std::uint8_t (&array)[13]) {
  return CollectDleEotRows(session, DleEotQueryList, std::size(DleEotQueryList), array);
}

std::int32_t CPosAgent::CollectDleEotStatusCustom(CommandSession& session, std::uint8_t (&array)[13]) {
  return CollectDleEotRows(session, DleEotQueryListCustom, std::size(DleEotQueryListCustom), array);
}

std::int32_t CPosAgent::CollectDleEotRows(CommandSession& session, const DleEotQuery* rows, std::size_t count,
                                          std::uint8_t (&array)[13]) {
  bool answered = false;
  for (std::size_t i = 0; i < count; ++i) {
    const DleEotQuery& row = rows[i];
    const VrcCmdParam query[] = {VrcCmdParam::Number("n", row.n), VrcCmdParam::Number("a", row.a)};
    // The count decides whether "a" is sent: {1, kNoA, 0} passes n = 1 alone, while {8, 3, 12}
    // passes n = 8 and a = 3 and stores the answer in byte 12.
    const std::uint32_t params = row.a == kNoA ? 1 : 2;
    if (IsCommandDefined(*this, "DLE_EOT", query, params) == 0) continue;
    // The long limit holds until one query has been answered; skipped rows do not use it up.
    const std::uint32_t timeout = answered ? kLaterQueryTimeoutMs : kFirstQueryTimeoutMs;
    const std::int32_t result = session.Exchange("DLE_EOT", query, params, CommandOptions::WithReply(timeout).Direct(),
                                                 [&](const std::uint8_t* reply, std::uint32_t length) {
                                                   if (length == 0) return KRV_ERR_ACCESS; // no byte to take
                                                   array[row.index] = reply[0];
                                                   return KRV_SUCCESS;
                                                 });
    // The first failure ends the collection. The array may be half filled by then, but
    // GetRealStatus returns the error without folding it.
    if (result != KRV_SUCCESS) return result;
    answered = true;
  }
  return answered ? KRV_SUCCESS : KRV_ERR_NOT_SUPPORT;
}

} // namespace krv
