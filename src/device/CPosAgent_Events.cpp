// The device agent's device events: each event code with the size its data must have, the
// status words they keep current, and the posts to the printer object's notifications.
#include "device/CPosAgent.h"

#include "device/ByteLoads.h"
#include "device/StatusFold.h"
#include "trace/CLogLibraryWrapper.h"

namespace krv {
namespace {

constexpr std::uint32_t kEventCheckText = 0x50013;
constexpr std::uint32_t kEventScanData = 0x2004A;

} // namespace

void CPosAgent::OnDeviceEvent(std::uint32_t eventCode, const void* data, std::uint64_t size) {
  using Handler = void (CPosAgent::*)(const std::uint8_t* data);
  struct EventRow {
    std::uint32_t code;
    std::uint64_t size;
    Handler handle;
  };
  // Every event the agent registers for, with the one size its data has.
  static constexpr EventRow kEvents[] = {
      {0x50001, 4, &CPosAgent::OnStatusEvent},          // ASB
      {0x50002, 2, &CPosAgent::OnInkStatusEvent},       // ASB_INK
      {0x50003, 2, &CPosAgent::OnExtendedStatusEvent},  // ASB_EXTENDED
      {0x50004, 1, &CPosAgent::OnPresenterEvent},       // ASB_PRESENTER
      {0x50005, 2, &CPosAgent::OnBatteryStatusEvent},   // ASB_BATTERY
      {0x50021, 1, &CPosAgent::OnOfflineResponseByte},  // OFFLINE_RESPONSE_DATA
      {0x50022, 5, &CPosAgent::OnOfflineResponseBits},  // OFFLINE_RESPONSE_BIT
      {0x10002, 4, &CPosAgent::OnOneShotEvent},         // the one-shot condition
      {0x40002, 4, &CPosAgent::OnConnectionStateEvent}, // connection state
      {0x60001, 4, &CPosAgent::OnPowerReport},          // power report
  };
  // Check-reader text and scan data come in any size.
  if (eventCode == kEventCheckText) {
    OnCheckTextEvent(data, size);
    return;
  }
  if (eventCode == kEventScanData) {
    OnScanDataEvent(data, size);
    return;
  }
  for (const EventRow& row : kEvents) {
    if (row.code != eventCode) continue;
    if (size == row.size && data != nullptr) {
      (this->*row.handle)(static_cast<const std::uint8_t*>(data));
      return;
    }
    break;
  }
  // An unknown code, or data of another size than its code has: nothing changes.
  KRV_TRACE_ERROR("DeviceEvent,%.8X,%p,%d at %d in %S", eventCode, data, size);
}

void CPosAgent::OnStatusEvent(const std::uint8_t* data) {
  const std::uint32_t masked = LoadU32(data) & model_->StatusMask();
  platform::CriticalSectionGuard guard(lock_);
  const std::uint32_t before = VisibleStatusLocked();
  statusWord_ = (statusWord_ & kStatusSpoolerStopped) | masked;
  if (VisibleStatusLocked() != before) NotifyStatus();
}

void CPosAgent::OnInkStatusEvent(const std::uint8_t* data) {
  const std::uint16_t ink = FoldInkStatus(LoadU16(data), model_->InkStatusMask());
  platform::CriticalSectionGuard guard(lock_);
  if (ink == inkStatus_) return;
  inkStatus_ = ink;
  if (owner_ != nullptr) owner_->PostInkStatus(ink);
}

void CPosAgent::OnExtendedStatusEvent(const std::uint8_t* data) {
  platform::CriticalSectionGuard guard(lock_);
  extendedStatus_ = LoadU16(data);
  if (comSuspend_ != 0) {
    // The printer answers again: commands go while offline as before.
    comSuspend_ = 0;
    offlineCommand_.store(1);
  }
}

void CPosAgent::OnPresenterEvent(const std::uint8_t* data) {
  if (owner_ == nullptr) return;
  owner_->PostPresenterEvent(data[0]);
}

void CPosAgent::OnBatteryStatusEvent(const std::uint8_t* data) {
  platform::CriticalSectionGuard guard(lock_);
  batteryStatus_[0] = data[0];
  batteryStatus_[1] = data[1];
  if (owner_ != nullptr) owner_->PostBatteryStatus(data[0], data[1]);
}

void CPosAgent::OnOfflineResponseByte(const std::uint8_t* data) {
  platform::CriticalSectionGuard guard(lock_);
  offlineCode_ = data[0];
  offlineCodeByte_ = 0;
}

void CPosAgent::OnOfflineResponseBits(const std::uint8_t* data) {
  platform::CriticalSectionGuard guard(lock_);
  offlineCode_ = LoadU32(data);
  offlineCodeByte_ = data[4];
}

void CPosAgent::OnOneShotEvent(const std::uint8_t* data) {
  const std::uint32_t value = LoadU32(data);
  platform::CriticalSectionGuard guard(lock_);
  const std::uint32_t before = oneShot_;
  if (value == 1 || value == 3) {
    oneShot_ = 0;
  } else if (value == 2) {
    oneShot_ = 1;
  }
  if (oneShot_ != before) NotifyStatus();
}

void CPosAgent::OnConnectionStateEvent(const std::uint8_t* data) {
  const std::uint32_t state = LoadU32(data);
  {
    platform::CriticalSectionGuard guard(lock_);
    connectionState_ = state;
  }
  if (state == 1) ReadOfflineCommandFlag();
  UpdateConnectionState(state);
  // A printer that stopped responding will not finish its pending reads: they end, with their
  // port locks given back. Outside the agent lock, so a delivery running now never waits for
  // it while this polls.
  if (state == kConnectionNotResponding) AbortPendingRequests();
}

void CPosAgent::UpdateConnectionState(std::uint32_t state) {
  platform::CriticalSectionGuard guard(lock_);
  const std::uint32_t before = VisibleStatusLocked();
  if (powerOnPending_ != 0 && (state == 1 || state == 3)) {
    statusWord_ &= ~kStatusNotResponding;
    powerOnPending_ = 0;
  }
  if (state == kConnectionNotResponding) {
    statusWord_ |= kStatusNotResponding;
    if (offlineCommand_.load() != 0 && IsSerialPort()) {
      // A serial printer that does not answer would hold every command sent while offline.
      offlineCommand_.store(0);
      comSuspend_ = 1;
    }
  } else if ((state == 1 || state == 2 || state == 7) && resetComplete_) {
    resetComplete_->Set();
  }
  if (VisibleStatusLocked() != before) NotifyStatus();
}

void CPosAgent::OnPowerReport(const std::uint8_t* data) {
  const std::uint32_t power = LoadU32(data);
  // A printer switching itself off (low two bits 3) is marked only once its power-off time has
  // passed without another report: the watchdog waits that time, restarted by each such report.
  if ((power & 3) == 3) {
    watchdog_->Arm();
    return;
  }
  watchdog_->Disarm();
  platform::CriticalSectionGuard guard(lock_);
  const std::uint32_t before = VisibleStatusLocked();
  if (connectionState_ == 3 || connectionState_ == 1) {
    statusWord_ &= ~kStatusNotResponding;
    powerOnPending_ = 0;
  } else if (power == 0) {
    powerOnPending_ = 1;
  }
  if (VisibleStatusLocked() != before) NotifyStatus();
}

void CPosAgent::OnScanDataEvent(const void* data, std::uint64_t size) {
  if (size > 0xFFFFFFFFu) {
    KRV_TRACE_ERROR("PHE_PACKAGED_SCAN_READ,%p,%d at %d in %S", data, size);
    size = 0xFFFFFFFFu;
  }
  CAgentOwner* const owner = owner_;
  if (owner == nullptr) return;
  // An image that comes when no scan or re-read waits for it is dropped at once; one that comes
  // while its scan's start resolves waits for that only.
  if (!owner->ScanData().AwaitStart(CExScanData::Read::Scan)) return;
  // The eject counts as a call on the printer object: a close waits for it rather than close the
  // port while it holds the lock, and once a close has begun the block goes without it.
  if (owner->EnterCall()) {
    (void)EjectPaper();
    owner->LeaveCall();
  }
  owner->DeliverScannerBlock(static_cast<const std::uint8_t*>(data), size);
}

bool CPosAgent::IsSerialPort() const {
  std::uint32_t type = kPortOther;
  return GetPortType(&type) == KRV_SUCCESS && type == kPortCom;
}

void CPosAgent::NotifyStatus() {
  if (owner_ == nullptr) return;
  platform::CriticalSectionGuard guard(lock_);
  owner_->PostStatus([&](CStatusPost& notification) {
    const std::uint32_t status = TakeStatus();
    notification.Post(status);
    // The one-shot bit is seen once: the status follows without it.
    if ((status & kStatusOneShot) != 0) notification.Post(TakeStatus());
  });
}

void CPosAgent::OnServiceStatus(std::int32_t running) {
  platform::CriticalSectionGuard guard(lock_);
  const std::uint32_t before = VisibleStatusLocked();
  if (running != 0) {
    statusWord_ &= ~kStatusSpoolerStopped;
  } else {
    statusWord_ |= kStatusSpoolerStopped;
  }
  if (VisibleStatusLocked() != before) NotifyStatus();
}

void CPosAgent::ArmResetComplete() {
  if (resetComplete_) resetComplete_->Reset();
}

bool CPosAgent::WaitResetComplete(std::uint32_t milliseconds) {
  return resetComplete_ && resetComplete_->Wait(milliseconds) == platform::WaitResult::Signalled;
}

} // namespace krv
