// The device agent's mechanisms: the cash-drawer pulse, the paper presenter and the check stamp
// with its status gate.
#include "device/CPosAgent.h"

#include "device/CommandExchange.h"

namespace krv {
namespace {

// Upper limit of each of the two waits in StampImprint. With a poll every 100 ms that is about 50
// looks at the status per wait, and about 10 seconds for both together.
constexpr std::uint32_t kStampWaitMs = 5000;
constexpr std::uint32_t kStampPollMs = 100;
constexpr std::uint16_t kExtendedStampReady = 0x20;
// Stands for "no extended status yet". Its bits include 0x20, so without the check for it in
// StampImprint it would pass for a printer that is ready to stamp.
constexpr std::uint16_t kExtendedUnknown = 0xFFFF;

} // namespace

std::int32_t CPosAgent::OpenDrawer(std::uint8_t m, std::uint8_t t) {
  // Without a port or model data nothing is sent, and the call still counts as a success.
  if (Port() == 0 || ModelData() == nullptr) return KRV_SUCCESS;
  const VrcCmdParam pulse[] = {VrcCmdParam::Number("fn", 1), VrcCmdParam::Number("m", m), VrcCmdParam::Number("t", t)};
  if (IsCommandDefined(*this, "DLE_DC4", pulse, 3) == 0) return KRV_ERR_NOT_SUPPORT;
  // A real-time command: exclusive mode, straight to the port, also while the printer is busy.
  CommandSession session(*this, 1);
  if (session.Result() != KRV_SUCCESS) return session.Result();
  const VrcCmdParam enable[] = {VrcCmdParam::Number("a", 1), VrcCmdParam::Number("b", 1)};
  // Goes out before the pulse in the same session. A model without this command goes straight on
  // to the pulse, while a failed send ends the call with no pulse.
  const std::int32_t enabled = session.ExchangeIfDefined("GS_28h_D", enable, 2, CommandOptions::NoReply().Direct());
  if (enabled != KRV_SUCCESS) return enabled;
  return session.Exchange("DLE_DC4", pulse, 3, CommandOptions::NoReply().Direct());
}

std::int32_t CPosAgent::SetPresenterTimeOut(std::uint8_t n, std::uint8_t m) {
  // The three presenter operations share the key FS_28h_z and differ by fn: 2 here, 3 for moving
  // the sheet, 'd' for the paper change. The count passed on must match the array.
  const VrcCmdParam params[] = {VrcCmdParam::Number("fn", 2), VrcCmdParam::Number("n", n), VrcCmdParam::Number("m", m)};
  return RunCommand(*this, "FS_28h_z", params, 3, CommandOptions::NoReply());
}

std::int32_t CPosAgent::MovePresenterSheet(std::uint8_t n) {
  const VrcCmdParam params[] = {VrcCmdParam::Number("fn", 3), VrcCmdParam::Number("n", n)};
  return RunCommand(*this, "FS_28h_z", params, 2, CommandOptions::NoReply());
}

std::int32_t CPosAgent::PreparePaperChange() {
  const VrcCmdParam params[] = {VrcCmdParam::Number("fn", 'd')};
  return RunCommand(*this, "FS_28h_z", params, 1, CommandOptions::NoReply());
}

void CPosAgent::StoreExtendedStatus(std::uint16_t extended) {
  // The lock keeps this write apart from other users of the agent's state.
  platform::CriticalSectionGuard guard(lock_);
  extendedStatus_ = extended;
}

std::int32_t CPosAgent::StampImprint() {
  if (Port() == 0 || ModelData() == nullptr) return KRV_SUCCESS;
  const VrcCmdParam query[] = {VrcCmdParam::Number("n", 0), VrcCmdParam::Number("a", 1)};
  if (IsCommandDefined(*this, "DLE_EOT", query, 2) == 0) return KRV_ERR_NOT_SUPPORT;
  // The gate needs the extended status: read it now when no event has brought it yet.
  if (ExtendedStatus() == kExtendedUnknown) {
    std::uint16_t extended = 0;
    std::uint64_t length = 0;
    const std::uint32_t status =
        CPortHandlerInterface::Ioctl(Port(), kIoctlExtendedStatus, nullptr, 0, &extended, sizeof extended, &length);
    // A short answer fails like a failed call, so a partly filled value is never stored.
    if (status != kPmSuccess || length != sizeof extended) return KRV_ERR_ACCESS;
    StoreExtendedStatus(extended);
  }

  // Held until the method returns, so the query, the stamp commands and both waits run within one
  // session.
  CommandSession session(*this);
  if (session.Result() != KRV_SUCCESS) return session.Result();
  std::uint8_t stampStatus = 0;
  std::int32_t result = session.Exchange("DLE_EOT", query, 2, CommandOptions::WithReply().Raw(),
                                         [&](const std::uint8_t* reply, std::uint32_t length) {
                                           // An empty reply has no first byte to read, so it ends
                                           // the call before the gate.
                                           if (length < 1) return KRV_ERR_ACCESS;
                                           stampStatus = reply[0];
                                           return KRV_SUCCESS;
                                         });
  if (result != KRV_SUCCESS) return result;

  // The gate, on the status as it stands now.
  const std::uint32_t status = StatusWord();
  const std::uint16_t extended = ExtendedStatus();
  // Either bit of 0x600000 is enough: status 0x200000 with stamp status 0x08 is refused, with
  // stamp status 0x00 it passes.
  if ((status & 0x600000) != 0 && (stampStatus & 0x08) != 0) return KRV_ERR_STAMP_REFUSED;
  if ((status & 0x1000000) != 0 && (extended & 0x1) != 0) return KRV_ERR_STAMP_REFUSED;
  // Status 0x1000000 with extended 0 sends the side command, as does extended 0x20 alone. With
  // both 0 it is skipped.
  if ((status & 0x1000000) != 0 || (extended & kExtendedStampReady) != 0) {
    const VrcCmdParam side[] = {VrcCmdParam::Number("fn", '0'), VrcCmdParam::Number("m", 4)};
    if (IsCommandDefined(*this, "GS_28h_G", side, 2) == 0) return KRV_ERR_NOT_SUPPORT;
    result = session.Exchange("GS_28h_G", side, 2, CommandOptions::NoReply().Mechanical());
    if (result != KRV_SUCCESS) return result;
  }

  // The stamp moves once the printer is no longer ready for it, and is done when it is again.
  std::uint32_t start = platform::TickCount();
  // Ends when the ready bit clears or the time is up, and goes on to ESC_o either way.
  while ((ExtendedStatus() & kExtendedStampReady) != 0 && platform::TicksSince(start) < kStampWaitMs) {
    platform::SleepMs(kStampPollMs);
  }
  if (IsCommandDefined(*this, "ESC_o", nullptr, 0) == 0) return KRV_ERR_NOT_SUPPORT;
  result = session.Exchange("ESC_o", nullptr, 0, CommandOptions::NoReply().Mechanical());
  if (result != KRV_SUCCESS) return result;
  const VrcCmdParam done[] = {VrcCmdParam::Number("fn", '0'), VrcCmdParam::Number("m", 'D')};
  if (IsCommandDefined(*this, "GS_28h_G", done, 2) == 0) return KRV_ERR_NOT_SUPPORT;
  result = session.Exchange("GS_28h_G", done, 2, CommandOptions::NoReply().Mechanical());
  if (result != KRV_SUCCESS) return result;
  // Taken afresh, so the second wait has its full 5000 ms whatever the first one used.
  start = platform::TickCount();
  while ((ExtendedStatus() & kExtendedStampReady) == 0 && platform::TicksSince(start) < kStampWaitMs) {
    platform::SleepMs(kStampPollMs);
  }
  return KRV_SUCCESS;
}

} // namespace krv
