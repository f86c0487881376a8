// The device agent's answer to a printer that switched off and stayed off: the power-off
// time-out, marking the printer as not responding, and the abort of its pending check read and
// scan with their empty results.
#include "device/CPosAgent.h"

#include "KrvStmApi.h"

#include <cstring>

namespace krv {
namespace {

constexpr std::uint32_t kReadWaitMs = 500;
constexpr std::uint32_t kReadPollMs = 10;

// Whether a read of `kind` is still busy after up to 500 ms.
bool StaysBusy(const CExScanData& scan, CExScanData::Read kind) {
  const std::uint32_t start = platform::TickCount();
  while (scan.IsBusy(kind)) {
    if (platform::TicksSince(start) > kReadWaitMs) return true;
    platform::SleepMs(kReadPollMs);
  }
  return false;
}

} // namespace

std::uint32_t CPosAgent::PowerOffTimeoutMs() const {
  std::uint32_t value = 0;
  std::uint64_t length = 0;
  const std::uint32_t status = ReadNumberValue(KRV_W("/Control.TimeoutPowerOff"), value, length);
  return status == kPmSuccess && length == sizeof value && value != 0 ? value : PowerOffWatchdog::kDefaultTimeoutMs;
}

void CPosAgent::OnPowerOffTimeout() {
  bool changed = false;
  {
    platform::CriticalSectionGuard guard(lock_);
    const std::uint32_t before = VisibleStatusLocked();
    statusWord_ |= kStatusNotResponding;
    changed = VisibleStatusLocked() != before;
  }
  if (offlineCommand_.load() != 0 && IsSerialPort()) {
    offlineCommand_.store(0);
    platform::CriticalSectionGuard guard(lock_);
    comSuspend_ = 1;
  }
  // The reads are ended outside the agent lock: their deliveries, which may be running now,
  // never wait for it while the abort polls.
  AbortPendingRequests();
  if (changed) NotifyStatus();
}

void CPosAgent::AbortPendingRequests() {
  CAgentOwner* const owner = owner_;
  if (owner == nullptr) return;
  CExScanData& scan = owner->ScanData();

  if (StaysBusy(scan, CExScanData::Read::Micr)) owner->AbortPendingRead(CExScanData::Read::Micr, MicrReadMode());
  if (!owner->IsScanStartIdle()) return; // a scan being started is left alone
  if (StaysBusy(scan, CExScanData::Read::Scan)) owner->AbortPendingRead(CExScanData::Read::Scan, MicrReadMode());
}

} // namespace krv
