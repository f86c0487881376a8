// The printer object's scanning methods behind the scanning exports, and the hand-over of
// scanner data blocks to the scanner notification.
#include "api/CFunctionAgent.h"

#include "api/CCallbackScanner.h"
#include "device/ScannerBodies.h"

namespace krv {
namespace {

using Kind = CCallbackSlots::Kind;
using Read = CExScanData::Read;

constexpr std::uint8_t kModeFixedUnit = 16;
constexpr std::uint32_t kLongestWait = 0xFFFFFFFEu;

void NoFirstValue(CCallbackScanner&, CPosAgent&) {}

// The target of a re-read's own notification: the image reaches the caller's variables, and
// nothing else is called.
int KRV_CALLBACK NoTarget() { return 0; }

// The feeder unit '0' scans in modes 1, 2 and 32; the fixed unit '1' only in mode 16.
bool UnitTakesMode(std::uint32_t unit, std::uint8_t mode) {
  return unit == '1' ? mode == kModeFixedUnit : mode != kModeFixedUnit;
}

// Resets the scan-start event for the time a scan is being started, and signals it again on
// every path.
class ScanStarting {
public:
  explicit ScanStarting(platform::Event* event) : event_(event) {
    if (event_ != nullptr) event_->Reset();
  }
  ~ScanStarting() {
    if (event_ != nullptr) event_->Set();
  }
  ScanStarting(const ScanStarting&) = delete;
  ScanStarting& operator=(const ScanStarting&) = delete;

private:
  platform::Event* event_;
};

} // namespace

// ---- Scanner data blocks ---------------------------------------------------------------------

bool CFunctionAgent::PostScannerBlock(std::uint64_t ticket, const std::uint8_t* block, std::uint64_t size) {
  return Notifications().With<CCallbackScanner>(Kind::Scanner, [&](CCallbackScanner& notification) {
    notification.PostEvent(ticket, block, size);
  });
}

void CFunctionAgent::DeliverScannerBlock(const std::uint8_t* block, std::uint64_t size) {
  platform::CriticalSectionGuard guard(resultLock_);
  const CExScanData::Ticket ticket = scanData_->BeginDelivery(Read::Scan);
  if (ticket == 0) return;
  bool posted = false;
  try {
    posted = PostScannerBlock(ticket, block, size);
  } catch (...) {
    // Nothing is thrown onto the port manager's thread: the block is treated as not taken.
  }
  if (!posted) scanData_->CancelDelivery(Read::Scan, ticket); // nobody took it: the scan stays pending
}

// ---- Registration and cancellation -----------------------------------------------------------

std::int32_t CFunctionAgent::SCNSetReadBackFunction(KrvReadBackProc function, const CCallbackScannerVariables& variables) {
  return Register(
      "BiSCNSetReadBackFunction", Kind::Scanner,
      [&] { return std::make_shared<CCallbackScanner>(Handle(), PortName(), function, variables, SharedScanData(), Xscn()); },
      NoFirstValue);
}

std::int32_t CFunctionAgent::SCNSetReadBackFunctionEx(KrvReadBackProcEx function, const CCallbackScannerVariables& variables) {
  return Register(
      "BiSCNSetReadBackFunctionEx", Kind::Scanner,
      [&] { return std::make_shared<CCallbackScanner>(Handle(), PortName(), function, variables, SharedScanData(), Xscn()); },
      NoFirstValue);
}

std::int32_t CFunctionAgent::SCNSetReadBackWnd(platform::window::Handle window, const CCallbackScannerVariables& variables) {
  return Register(
      "BiSCNSetReadBackWnd", Kind::Scanner,
      [&] { return std::make_shared<CCallbackScanner>(Handle(), PortName(), window, variables, SharedScanData(), Xscn()); },
      NoFirstValue);
}

std::int32_t CFunctionAgent::SCNCancelReadBack() {
  // The export waited for a pending scan to end first: this never ends one.
  std::shared_ptr<CCallback> stopped;
  const std::int32_t result = RunMethod("BiSCNCancelReadBack", ResetRule::BusyOnly, PortRule::Locked, [&](CPosAgent& device) {
    const std::int32_t ejected = device.EjectPaper();
    if (ejected != KRV_SUCCESS) return ejected; // the notification stays registered
    stopped = notifications_.Stop(Kind::Scanner);
    return KRV_SUCCESS;
  });
  // Its delivery is waited for with the port given back: a close may run meanwhile.
  FinishStopped(stopped);
  return result;
}

// ---- Scans and re-reads ----------------------------------------------------------------------

std::int32_t CFunctionAgent::SCNReadImage(std::uint16_t id, std::uint8_t mode, std::uint8_t waitSeconds,
                                          std::uint8_t extraLength, const std::uint8_t* extraData, std::uint8_t storeOption,
                                          CExScanData::Ticket ticket) {
  // The mode is checked against the remembered unit once the port is locked, before the
  // capability is asked.
  bool ran = false;
  const std::int32_t outcome = RunMethod(nullptr, ResetRule::ReportsReset, PortRule::Locked, [&](CPosAgent& device) {
    ran = true;
    if (!UnitTakesMode(ScanData().ScanUnit(), mode)) return KRV_ERR_PARAM;
    if (const std::int32_t supported = CheckCapability(device, "BiSCNReadImage"); supported != KRV_SUCCESS) return supported;
    if (!notifications_.IsFilled(Kind::Scanner)) return KRV_ERR_NO_BACK_PROC; // nobody to tell: nothing is sent
    // While it is being started the scan is left alone by an abort, so the lock being parked
    // for it is never taken away meanwhile.
    const ScanStarting starting(scanStartEvent_.get());
    const std::int32_t result =
        ScnReadImageBody(device, ScanData(), ticket, id, mode, waitSeconds, extraLength, extraData, storeOption);
    if (result == KRV_SUCCESS) ScanData().Accept(Read::Scan, ticket);
    return result;
  });
  // A printer closed meanwhile (the frame's 0 without its work) scans nothing: no result will
  // come, so no success is reported.
  return outcome == KRV_SUCCESS && !ran ? KRV_ERR_HANDLE : outcome;
}

std::int32_t CFunctionAgent::LendScannerSlot(const std::shared_ptr<CCallbackScanner>& temporary) {
  if (temporary->Start() == 0) return KRV_ERR_NO_MEMORY;
  CCallbackSlots::FillResult lent = CCallbackSlots::FillResult::Closed;
  {
    platform::CriticalSectionGuard guard(resultLock_);
    lent = notifications_.Lend(Kind::Scanner, temporary);
  }
  if (lent == CCallbackSlots::FillResult::Filled) return KRV_SUCCESS;
  temporary->Stop();
  temporary->FinishOwn();
  return KRV_ERR_HANDLE; // the printer is being closed
}

void CFunctionAgent::GiveBackScannerSlot(CExScanData::Ticket ticket) {
  std::shared_ptr<CCallback> borrowed;
  {
    // The re-read ends before the registered notification is back, so nothing of it can reach
    // that one: a late image finds no read busy, a printer that stops responding no read to end.
    platform::CriticalSectionGuard guard(resultLock_);
    scanData_->EndRead(Read::Scan, ticket);
    borrowed = notifications_.GiveBack(Kind::Scanner);
  }
  // A delivery of the re-read's own notification still running finishes first: nothing is
  // written into the caller's variables once the re-read has returned.
  if (borrowed) borrowed->FinishOwn();
}

std::int32_t CFunctionAgent::SCNRetransmissionImage(std::uint16_t id, const CCallbackScannerVariables& variables,
                                                    std::uint32_t timeout, CExScanData::Ticket ticket) {
  if (timeout == 0xFFFFFFFFu) timeout = kLongestWait;
  bool ran = false;
  const std::int32_t outcome = RunMethod("BiSCNRetransmissionImage", ResetRule::ReportsReset, PortRule::Locked,
                                         [&](CPosAgent& device) -> std::int32_t {
    ran = true;
    if (!notifications_.IsFilled(Kind::Scanner)) return KRV_ERR_NO_BACK_PROC;
    // An image the library does not hold comes from the printer, to a notification of the
    // re-read's own that writes the caller's variables.
    std::shared_ptr<CCallbackScanner> temporary;
    if (!ScanData().ReadScanImage(id, [](const CExScanData::ScanImage&) {})) {
      temporary =
          std::make_shared<CCallbackScanner>(Handle(), PortName(), &NoTarget, variables, SharedScanData(), Xscn());
      if (const std::int32_t lent = LendScannerSlot(temporary); lent != KRV_SUCCESS) return lent;
    }
    const std::int32_t result = ScnRetransmissionImageBody(device, ScanData(), ticket, id, variables.size, variables.buffer,
                                                           variables.value, variables.status, variables.detail, timeout);
    if (temporary) GiveBackScannerSlot(ticket);
    return result;
  });
  // A printer closed meanwhile (the frame's 0 without its work) sends no image: the re-read does
  // not succeed.
  return outcome == KRV_SUCCESS && !ran ? KRV_ERR_HANDLE : outcome;
}

// ---- The scanner's images, the pre-scan and the clamp ----------------------------------------

std::int32_t CFunctionAgent::SCNDeleteImage(std::uint16_t id) {
  return RunMethod("BiSCNDeleteImage", ResetRule::ReportsReset, PortRule::Locked, [&](CPosAgent& device) -> std::int32_t {
    if (const std::int32_t r = device.SCNSelectTarget(static_cast<std::uint8_t>(ScanData().ScanUnit())); r != KRV_SUCCESS) {
      return r;
    }
    if (id == 0) {
      ScanData().ClearScanImages();
      return device.SCNDeleteAllImages();
    }
    // Only an image the library holds a copy of is deleted on the printer.
    if (const std::int32_t r = ScanData().DeleteScanImage(id); r != KRV_SUCCESS) return r;
    return device.SCNDeleteImage(static_cast<std::uint8_t>(id & 0xFF));
  });
}

std::int32_t CFunctionAgent::SCNGetImageList(std::uint16_t* count, std::uint16_t* ids) {
  return RunMethod("BiSCNGetImageList", ResetRule::ReportsReset, PortRule::Locked,
                   [&](CPosAgent& device) { return ScnGetImageListBody(device, count, ids); });
}

std::int32_t CFunctionAgent::SCNGetImageRemainingCapacity(std::uint32_t* capacity) {
  return RunMethod("BiSCNGetImageRemainingCapacity", ResetRule::ReportsReset, PortRule::Locked,
                   [&](CPosAgent& device) { return device.SCNGetImageRemainingCapacity(capacity); });
}

std::int32_t CFunctionAgent::SCNPreScan(std::uint8_t* value1, std::int8_t* value2) {
  return RunMethod("BiSCNPreScan", ResetRule::ReportsReset, PortRule::Locked,
                   [&](CPosAgent& device) { return ScnPreScanBody(device, value1, value2); });
}

std::int32_t CFunctionAgent::SCNClumpPaper() {
  return RunMethod("BiSCNClumpPaper", ResetRule::ReportsReset, PortRule::Locked,
                   [&](CPosAgent& device) { return ScnClampPaperBody(device, ScanData()); });
}

} // namespace krv
