// The device agent's reset, forced reset and error recovery: the port manager's reset with the
// wait for the printer to come back, and the real-time recovery request.
#include "device/CPosAgent.h"

#include "device/CommandExchange.h"

namespace krv {
namespace {

constexpr std::uint32_t kResetWaitMs = 15000;

} // namespace

std::int32_t CPosAgent::ResetPrinter() { return Reset(kIoctlResetLocked, true); }

std::int32_t CPosAgent::ForceResetPrinter() { return Reset(kIoctlResetUnlocked, false); }

std::int32_t CPosAgent::Reset(std::uint32_t code, bool underLock) {
  // Armed before the reset is asked for: a completion that comes before the wait below begins
  // is not lost.
  ArmResetComplete();
  std::int32_t result = KRV_SUCCESS;
  if (underLock) {
    CommandSession session(*this);
    if (session.Result() != KRV_SUCCESS) return session.Result();
    result = session.Control(code);
  } else {
    result = MapPortResult(CPortHandlerInterface::Ioctl(Port(), code, nullptr, 0, nullptr, 0, nullptr));
  }
  // The port is unlocked again while the printer restarts; how the wait ends does not count.
  if (result == KRV_SUCCESS) (void)WaitResetComplete(kResetWaitMs);
  return result;
}

std::int32_t CPosAgent::CancelError() {
  if (Port() == 0 || ModelData() == nullptr) return KRV_SUCCESS;
  VrcCmdParam params[] = {VrcCmdParam::Number("n", 1)};
  if (IsCommandDefined(*this, "DLE_ENQ", params, 1) == 0) {
    params[0] = VrcCmdParam::Number("n", 2);
    if (IsCommandDefined(*this, "DLE_ENQ", params, 1) == 0) return KRV_ERR_NOT_SUPPORT;
  }
  CommandSession session(*this, 1);
  if (session.Result() != KRV_SUCCESS) return session.Result();
  return session.Exchange("DLE_ENQ", params, 1, CommandOptions::NoReply().Direct());
}

} // namespace krv
