// The device agent's power operations: switching the printer off once it confirmed, and its
// automatic power-off time.
#include "device/CPosAgent.h"

#include "device/CommandExchange.h"
#include "device/EventRegistration.h"

#include <cstring>

namespace krv {
namespace {

constexpr std::uint32_t kEventProcessId = 0x50016;
constexpr std::uint32_t kPowerOffConfirmMs = 5000;
constexpr std::uint8_t kAutoPowerOffItem = 't';

} // namespace

void CPosAgent::PowerOffProcessIdCallback(void* context, std::uint32_t eventCode, const void* data, std::uint64_t size) {
  if (context == nullptr || eventCode != kEventProcessId || size != 4 || data == nullptr) return;
  if (std::memcmp(data, "POFF", 4) != 0) return;
  // The context is the event's handle: the owner of the event.
  const auto& event = *static_cast<const std::unique_ptr<platform::Event>*>(context);
  if (event) event->Set();
}

std::int32_t CPosAgent::PowerOff() {
  if (Port() == 0 || ModelData() == nullptr) return KRV_SUCCESS;
  const VrcCmdParam off[] = {VrcCmdParam::Number("fn", 2), VrcCmdParam::Number("a", 1), VrcCmdParam::Number("b", 8)};
  if (IsCommandDefined(*this, "DLE_DC4", off, 3) == 0) return KRV_ERR_NOT_SUPPORT;
  CommandSession session(*this);
  if (session.Result() != KRV_SUCCESS) return session.Result();

  const VrcCmdParam enable[] = {VrcCmdParam::Number("a", 2), VrcCmdParam::Number("b", 1)};
  const std::int32_t enabled = session.ExchangeIfDefined("GS_28h_D", enable, 2, CommandOptions::NoReply());
  if (enabled != KRV_SUCCESS) return enabled;

  // The printer confirms with "POFF" before it may be switched off. Manual reset: a
  // confirmation that comes before the wait begins is kept.
  auto confirmed = std::make_shared<std::unique_ptr<platform::Event>>(platform::Event::Create(true, false));
  if (!*confirmed) return KRV_ERR_NO_MEMORY;
  EventRegistration confirmation(Port(), kEventProcessId, PowerOffProcessIdCallback, confirmed);
  if (confirmation.Result() != KRV_SUCCESS) return confirmation.Result();
  const VrcCmdParam ask[] = {VrcCmdParam::Number("fn", '0')};
  std::int32_t result = session.Exchange("GS_28h_H", ask, 1, CommandOptions::NoReply());
  if (result == KRV_SUCCESS && (*confirmed)->Wait(kPowerOffConfirmMs) != platform::WaitResult::Signalled) {
    result = KRV_ERR_TIMEOUT;
  }
  // Unregistered while the event is still there: no confirmation can come late into a
  // closed event.
  const std::int32_t unregistered = confirmation.Unregister();
  if (result == KRV_SUCCESS) result = unregistered;
  if (result == KRV_SUCCESS) result = session.Exchange("DLE_DC4", off, 3, CommandOptions::NoReply());
  return result;
}

std::int32_t CPosAgent::GetAutoPowerOffTime(std::uint8_t* minutes) {
  const VrcCmdParam params[] = {VrcCmdParam::Number("fn", 6), VrcCmdParam::Number("a", kAutoPowerOffItem)};
  return RunCommand(*this, "GS_28h_E", params, 2, CommandOptions::WithReply(), [&](const std::uint8_t* reply, std::uint32_t length) {
    if (length != 8) return KRV_ERR_ACCESS;
    *minutes = reply[4];
    return KRV_SUCCESS;
  });
}

std::int32_t CPosAgent::SetAutoPowerOffTime(std::uint8_t minutes) {
  if (Port() == 0 || ModelData() == nullptr) return KRV_SUCCESS;
  const VrcCmdParam item[] = {VrcCmdParam::Number("fn", 5), VrcCmdParam::Number("a", kAutoPowerOffItem),
                              VrcCmdParam::Number("n", minutes)};
  if (IsCommandDefined(*this, "GS_28h_E", item, 2) == 0) return KRV_ERR_NOT_SUPPORT;
  CommandSession session(*this);
  if (session.Result() != KRV_SUCCESS) return session.Result();
  // Into the setting mode and out of it again, where the model has them.
  const VrcCmdParam enter[] = {VrcCmdParam::Number("fn", 1)};
  const VrcCmdParam leave[] = {VrcCmdParam::Number("fn", 2)};
  std::int32_t result = session.ExchangeIfDefined("GS_28h_E", enter, 1, CommandOptions::NoReply());
  if (result != KRV_SUCCESS) return result;
  result = session.Exchange("GS_28h_E", item, 3, CommandOptions::NoReply());
  if (result != KRV_SUCCESS) return result;
  return session.ExchangeIfDefined("GS_28h_E", leave, 1, CommandOptions::NoReply());
}

} // namespace krv
