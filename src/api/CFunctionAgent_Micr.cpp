// The printer object's check-reader methods behind the check-reader exports, and the posting of
// results to the check-reader notification.
#include "api/CFunctionAgent.h"

#include "api/CCallbackMicr.h"
#include "device/CheckReaderGates.h"

namespace krv {
namespace {

using Kind = CCallbackSlots::Kind;
using Read = CExScanData::Read;

// A wait time of 255 makes MICRReadCheck skip the prepare command; any other value, 0 included, is
// sent to the printer first.
constexpr std::uint8_t kNoWaitTime = 255;

// Fills the last argument of Register with an empty body, so registering a check-reader
// notification posts no result of its own.
void NoFirstValue(CCallbackMicr&, CPosAgent&) {}

} // namespace

// Runs PostEvent on the notification found in the Micr slot and passes back what With returns.
// PostReadEnded ignores that value, so a reset or abort goes on whether or not the result was
// delivered.
bool CFunctionAgent::PostMicrResult(std::uint64_t ticket, std::uint8_t length, const std::uint8_t* text, std::uint8_t status,
                                    std::uint8_t detail) {
  return Notifications().With<CCallbackMicr>(Kind::Micr, [&](CCallbackMicr& notification) {
    notification.PostEvent(ticket, length, text, status, detail);
  });
}

bool CFunctionAgent::PostReadEnded(CExScanData::Read read, CExScanData::Ticket ticket, std::uint8_t micrMode) {
  if (ticket == 0) return false;
  try {
    if (read == Read::Micr) {
      const std::uint8_t nothing[255] = {};
      return PostMicrResult(ticket, 0, nothing, static_cast<std::uint8_t>(micrMode | 0x30), 0);
    }
    std::uint8_t block[46] = {};
    block[4] = 0x30;
    block[5] = 0x48;
    return PostScannerBlock(ticket, block, sizeof block);
  } catch (...) {
    return false; // not posted: the read ends here
  }
}

bool CFunctionAgent::AbortPendingReadLocked(CExScanData::Read read, std::uint8_t micrMode) {
  const CExScanData::Ticket aborted = scanData_->AbortRead(read);
  if (aborted == 0) return false;
  // Its delivery ends it once the target returned; with nobody to tell it ends now.
  if (!PostReadEnded(read, aborted, micrMode)) scanData_->EndRead(read, aborted);
  return true;
}

void CFunctionAgent::EndReadsForReset(std::uint8_t micrMode) {
  for (const Read read : {Read::Micr, Read::Scan}) {
    platform::CriticalSectionGuard guard(resultLock_);
    if (!AbortPendingReadLocked(read, micrMode)) scanData_->EndAnyRead(read);
  }
}

void CFunctionAgent::AbortPendingRead(CExScanData::Read read, std::uint8_t micrMode) {
  platform::CriticalSectionGuard guard(resultLock_);
  (void)AbortPendingReadLocked(read, micrMode);
}

// The three registration methods fill the same Micr slot and differ only in the target they pass
// on. The factory captures the parameters by reference, so Register must call it before returning.
std::int32_t CFunctionAgent::MICRSetReadBackFunction(KrvReadBackProc function, const CCallbackMicrVariables& variables) {
  return Register(
      "BiMICRSetReadBackFunction", Kind::Micr,
      [&] { return std::make_shared<CCallbackMicr>(Handle(), PortName(), function, variables, SharedScanData()); },
      NoFirstValue);
}

std::int32_t CFunctionAgent::MICRSetReadBackFunctionEx(KrvReadBackProcEx function, const CCallbackMicrVariables& variables) {
  return Register(
      "BiMICRSetReadBackFunctionEx", Kind::Micr,
      [&] { return std::make_shared<CCallbackMicr>(Handle(), PortName(), function, variables, SharedScanData()); },
      NoFirstValue);
}

std::int32_t CFunctionAgent::MICRSetReadBackWnd(platform::window::Handle window, const CCallbackMicrVariables& variables) {
  return Register(
      "BiMICRSetReadBackWnd", Kind::Micr,
      [&] { return std::make_shared<CCallbackMicr>(Handle(), PortName(), window, variables, SharedScanData()); },
      NoFirstValue);
}

std::int32_t CFunctionAgent::MICRSelectDataHandling(std::uint8_t switch0, std::uint8_t switch1, std::uint8_t switch2) {
  return RunMethod("BiMICRSelectDataHandling", ResetRule::ReportsReset, PortRule::Locked,
                   [&](CPosAgent& device) { return device.MICRSelectDataHandling(switch0, switch1, switch2); });
}

std::int32_t CFunctionAgent::MICRReadCheck(std::uint8_t mode, std::uint8_t waitTime, CExScanData::Ticket ticket) {
  return RunMethod("BiMICRReadCheck", ResetRule::ReportsReset, PortRule::Locked, [&](CPosAgent& device) -> std::int32_t {
    if (!notifications_.IsFilled(Kind::Micr)) return KRV_ERR_NO_BACK_PROC; // nobody to tell: nothing is sent
    // A failed prepare returns here, before the read command is sent and with the ticket not
    // accepted.
    if (waitTime != kNoWaitTime) {
      if (const std::int32_t prepared = device.MICRPrepareReadCheck(waitTime); prepared != KRV_SUCCESS) return prepared;
    }
    const std::int32_t result = device.MICRReadCheck(mode, ScanData(), ticket);
    // The ticket is accepted only once the device has taken the command, so a failed start leaves
    // no accepted read behind.
    if (result == KRV_SUCCESS) ScanData().Accept(Read::Micr, ticket);
    return result;
  });
}

std::int32_t CFunctionAgent::MICRCancelWaitCheckInsertion() {
  return RunMethod("BiMICRCancelWaitCheckInsertion", ResetRule::ReportsReset, PortRule::Locked, [&](CPosAgent& device) {
    const CExScanData::Ticket pending = ScanData().CurrentTicket(Read::Micr);
    bool cancelled = false;
    const std::int32_t result = GatedMicrCancelWaitCheckInsertion(device, ScanData(), cancelled);
    // The printer waits no more: the read that was pending ends, its port lock goes back, also
    // when switching status back on failed afterwards (that failure is the result).
    if (cancelled) ScanData().EndRead(Read::Micr, pending);
    return result;
  });
}

std::int32_t CFunctionAgent::MICRCancelReadBack() {
  // The export waited for any pending read to end first; a read busy now is another call's
  // start on this handle, which is its own to end.
  return Cancel("BiMICRCancelReadBack", Kind::Micr);
}

std::int32_t CFunctionAgent::MICRRetransmissionCheckData(std::uint8_t* size, std::uint8_t* buffer, std::uint8_t* status,
                                                         std::uint8_t* detail, std::uint32_t timeout) {
  // The result comes as the command's reply; no check read is pending (the export waited for
  // none), so no check-text event reaches the registered notification meanwhile.
  return RunMethod("BiMICRRetransmissionCheckData", ResetRule::ReportsReset, PortRule::Locked, [&](CPosAgent& device) {
    return device.MICRRetransmissionCheckData(size, buffer, status, detail, timeout);
  });
}

// Status and eject go through gate functions that also receive the scan data, whereas loading and
// cleaning below call the device directly.
std::int32_t CFunctionAgent::MICRGetStatus(std::uint8_t* status) {
  return RunMethod("BiMICRGetStatus", ResetRule::ReportsReset, PortRule::Locked,
                   [&](CPosAgent& device) { return GatedMicrGetStatus(device, ScanData(), status); });
}

std::int32_t CFunctionAgent::MICREjectCheck() {
  return RunMethod("BiMICREjectCheck", ResetRule::ReportsReset, PortRule::Locked,
                   [&](CPosAgent& device) { return GatedMicrEjectCheck(device, ScanData()); });
}

std::int32_t CFunctionAgent::MICRLoadCheck() {
  return RunMethod("BiMICRLoadCheck", ResetRule::ReportsReset, PortRule::Locked,
                   [&](CPosAgent& device) { return device.MICRLoadCheck(); });
}

std::int32_t CFunctionAgent::MICRCleaning() {
  return RunMethod("BiMICRCleaning", ResetRule::ReportsReset, PortRule::Locked,
                   [&](CPosAgent& device) { return device.MICRCleaning(); });
}

} // namespace krv
