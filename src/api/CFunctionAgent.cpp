// The printer object: construction, open, close, teardown, the method frame's pieces, the
// busy waits over the check-read and scan flags, and the lock and unlock methods.
#include "api/CFunctionAgent.h"

#include "api/NameResolution.h"

namespace krv {
namespace {

constexpr std::uint32_t kBusyWaitMs = 500;
constexpr std::uint32_t kBusyPollMs = 10;

} // namespace

// Both events start signalled, since no call runs and no scan is starting yet. The code that uses
// them also copes with an event that could not be made.
CFunctionAgent::CFunctionAgent()
    : callsEnded_(platform::Event::Create(true, true)), scanData_(std::make_shared<CExScanData>()),
      scanStartEvent_(platform::Event::Create(true, true)) {}

CFunctionAgent::~CFunctionAgent() { Shutdown(); }

void CFunctionAgent::SetRegistration(int handle, XscnSettings* settings) {
  // Stored before the handle, so a thread that sees the new handle also finds its settings.
  xscn_.store(settings);
  handle_.store(handle);
}

std::shared_ptr<CPosAgent> CFunctionAgent::Device() const {
  platform::CriticalSectionGuard guard(deviceLock_);
  return device_;
}

// The agent stays local until the steps that can refuse the open have passed, so a failed open
// leaves device_ and portName_ untouched.
std::int32_t CFunctionAgent::Open(WChar (&driverName)[kMaxPath], const WChar* portName) {
  auto device = std::make_shared<CPosAgent>(this);
  WChar target[kMaxPath] = {};
  ResolveTargetName(target, kMaxPath, portName);
  const std::int32_t result = device->Open(driverName, target);
  if (result != KRV_SUCCESS) return result; // the agent goes with `device`
  std::string portName8;
  if (!platform::WideToAnsi(portName, portName8)) {
    device->Close();
    return KRV_ERR_NO_MEMORY;
  }
  portName_ = std::move(portName8);
  {
    platform::CriticalSectionGuard guard(deviceLock_);
    device_ = std::move(device);
  }
  opened_.store(1);
  (void)scanData_->Initialize();
  return KRV_SUCCESS;
}

std::int32_t CFunctionAgent::Close() {
  std::int32_t result = KRV_SUCCESS;
  if (const std::shared_ptr<CPosAgent> device = Device()) {
    // A port is never closed locked: the port locks of pending reads go back first, the reads
    // staying pending. A refused close locks the port again for each read still pending.
    struct Parked {
      CExScanData::Read read;
      CExScanData::Ticket ticket = 0;
      std::uint32_t mode = 0;
    } parked[] = {{CExScanData::Read::Micr}, {CExScanData::Read::Scan}};
    for (Parked& p : parked) {
      // The mode is saved before the lock object ends with this statement, which gives the port
      // back; locking again after a refused close needs it.
      if (std::unique_ptr<CParkedLock> lock = scanData_->TakeParkedLock(p.read, &p.ticket)) p.mode = lock->Mode();
    }
    result = device->Close();
    if (result != KRV_SUCCESS) {
      for (const Parked& p : parked) {
        if (p.ticket == 0) continue;
        // Should another client have taken the port meanwhile, the read goes on without it.
        auto lock = std::make_unique<CPortLock>(device->Port(), p.mode);
        if (lock->IsLocked()) scanData_->ParkLock(p.read, p.ticket, std::move(lock));
      }
    } else {
      scanData_->Release();
      opened_.store(0);
      platform::CriticalSectionGuard guard(deviceLock_);
      // Drops the member's reference only: the local `device` still holds the agent, so it is not
      // destroyed under deviceLock_.
      device_.reset();
    }
  }
  dataFiles_.Clear();
  return result;
}

void CFunctionAgent::CountCallLocked() {
  if (calls_++ == 0 && callsEnded_) callsEnded_->Reset();
}

bool CFunctionAgent::EnterCall() {
  platform::CriticalSectionGuard guard(callsLock_);
  // Tested and counted under one lock: a call is either refused or already counted when BeginClose
  // returns, so WaitForCalls cannot miss it.
  if (closing_) return false;
  CountCallLocked();
  return true;
}

// closing_ is not tested here: the call will still do its LeaveCall, and without this count the
// unsigned calls_ would wrap below 0.
void CFunctionAgent::ResumeCall() {
  platform::CriticalSectionGuard guard(callsLock_);
  CountCallLocked();
}

void CFunctionAgent::LeaveCall() {
  platform::CriticalSectionGuard guard(callsLock_);
  if (--calls_ == 0 && callsEnded_) callsEnded_->Set();
}

bool CFunctionAgent::BeginClose() {
  platform::CriticalSectionGuard guard(callsLock_);
  if (closing_) return false;
  closing_ = true;
  return true;
}

void CFunctionAgent::EndClose() {
  platform::CriticalSectionGuard guard(callsLock_);
  closing_ = false;
}

void CFunctionAgent::WaitForCalls() {
  for (;;) {
    {
      platform::CriticalSectionGuard guard(callsLock_);
      // The count decides, not the event: a call that resumed after the wake-up is seen here and
      // waited for again.
      if (calls_ == 0) return;
    }
    if (callsEnded_) {
      callsEnded_->Wait(platform::kInfinite);
    } else {
      platform::SleepMs(1); // no event could be made: polled
    }
  }
}

void CFunctionAgent::FinishStopped(const std::shared_ptr<CCallback>& stopped) {
  if (!stopped) return;
  // Uncounted for the wait: a target that closes the printer waits for the counted calls, and
  // would otherwise wait for this one while this one waits for the target.
  const DeliveryWait waiting(*this);
  stopped->Finish();
}

void CFunctionAgent::Shutdown(ShutdownAt at) {
  std::shared_ptr<CPosAgent> device;
  {
    platform::CriticalSectionGuard guard(deviceLock_);
    // Moved out under the lock but released after it, so an agent destroyed here does not run its
    // destructor under deviceLock_.
    device = std::move(device_);
  }
  device.reset();
  // In slot order; each stopped first, then waited for, so they end together.
  const std::vector<std::shared_ptr<CCallback>> stopped = notifications_.StopAll();
  for (const std::shared_ptr<CCallback>& notification : stopped) {
    notification->Finish(at == ShutdownAt::Close ? platform::kInfinite : 0);
  }
  scanData_->Release();
}

bool CFunctionAgent::IsScanStartIdle() const {
  return scanStartEvent_ == nullptr || scanStartEvent_->Wait(0) == platform::WaitResult::Signalled;
}

std::int32_t CFunctionAgent::RefusedEntry(ResetRule rule) const {
  if (rule == ResetRule::ReportsReset && resetInProgress_.load() != 0) return KRV_ERR_RESET;
  return KRV_ERR_EXEC_FUNCTION;
}

std::int32_t CFunctionAgent::CheckCapability(const CPosAgent& device, const char* capability) {
  if (capability == nullptr) return KRV_SUCCESS;
  const CPosModelData* model = device.ModelData();
  if (model == nullptr || model->IsFunctionSupported(capability) == 0) return KRV_ERR_NOT_SUPPORT;
  return KRV_SUCCESS;
}

bool CFunctionAgent::WaitWhileBusy(CExScanData::Read read) const {
  bool busy = scanData_->IsBusy(read);
  const std::uint32_t start = platform::TickCount();
  while (busy) {
    platform::SleepMs(kBusyPollMs);
    busy = scanData_->IsBusy(read);
    // The flag is read before the time, so the last poll still counts. The limit must be exceeded:
    // with polls exactly 10 ms apart, the one at 500 ms goes on and the one at 510 ms ends the
    // loop.
    if (platform::TicksSince(start) > kBusyWaitMs) break;
  }
  return busy;
}

bool CFunctionAgent::IsMicrBusy() const { return WaitWhileBusy(CExScanData::Read::Micr); }
bool CFunctionAgent::IsScanBusy() const { return WaitWhileBusy(CExScanData::Read::Scan); }

// lock_ is declared before result_ and so is built first, which result_ needs as it reads from it.
// A refused lock still gives an object, so callers must test Result.
CFunctionAgent::CFunctionLock::CFunctionLock(CPosAgent& device)
    : lock_(std::make_unique<CPortLock>(device.Port(), 0)), result_(lock_->Result()) {}

CFunctionAgent::CFunctionLock::~CFunctionLock() = default;

std::int32_t CFunctionAgent::LockPrinter(int timeout) {
  // Unlocked, because a lock taken by the frame would end with the method, while this one must
  // outlast it until UnlockPrinter. A negative timeout becomes a large unsigned one: -1 is passed
  // as 4294967295.
  return RunMethod("BiLockPrinter", ResetRule::ReportsReset, PortRule::Unlocked, [&](CPosAgent& device) {
    const std::uint32_t status = CPortHandlerInterface::Lock(device.Port(), static_cast<std::uint32_t>(timeout));
    if (status == kPmSuccess) return KRV_SUCCESS;
    return status == kPmEntryPointMissing ? KRV_ERR_NO_PORT_MANAGER : KRV_ERR_LOCKED;
  });
}

std::int32_t CFunctionAgent::UnlockPrinter() {
  return RunMethod("BiUnlockPrinter", ResetRule::ReportsReset, PortRule::Unlocked, [&](CPosAgent& device) {
    const std::uint32_t status = CPortHandlerInterface::Unlock(device.Port());
    if (status == kPmSuccess) return KRV_SUCCESS;
    // Any failure but a missing entry point is reported as KRV_ERR_LOCKED, for unlocking as for
    // locking.
    return status == kPmEntryPointMissing ? KRV_ERR_NO_PORT_MANAGER : KRV_ERR_LOCKED;
  });
}

} // namespace krv
