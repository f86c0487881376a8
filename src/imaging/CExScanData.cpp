// The scan-data state of a printer: its defaults, its events, and the busy-flag protocol with
// the parked port locks.
#include "imaging/CExScanData.h"

#include "KrvStmApi.h"

namespace krv {

CExScanData::~CExScanData() { Release(); }

std::int32_t CExScanData::Initialize() {
  scanUnit_ = '0';
  {
    platform::CriticalSectionGuard guard(lock_);
    micr_.busy = false;
    scan_.busy = false;
  }
  scanGate_ = platform::Event::Create(true, true);
  if (!scanGate_) return KRV_ERR_NO_MEMORY;
  micrGate_ = platform::Event::Create(true, true);
  if (!micrGate_) return KRV_ERR_NO_MEMORY;
  responseEvent_ = platform::Event::Create(false, false);
  if (!responseEvent_) return KRV_ERR_NO_MEMORY;
  return KRV_SUCCESS;
}

void CExScanData::Release() {
  for (auto* event : {scanGate_.get(), micrGate_.get(), responseEvent_.get()}) {
    if (event != nullptr) event->Set();
  }
  SetBusy(Read::Micr, false);
  SetBusy(Read::Scan, false);
}

void CExScanData::SetBusy(Read read, bool busy, std::unique_ptr<CPortLock> lock) {
  std::unique_ptr<CPortLock> released;
  {
    platform::CriticalSectionGuard guard(lock_);
    ReadState& state = StateOf(read);
    state.busy = busy;
    if (!busy) {
      released = std::move(state.parked);
    } else if (lock) {
      released = std::move(state.parked); // never overwritten unreleased
      state.parked = std::move(lock);
    }
  }
  // `released` gives the port back here, outside the lock.
}

bool CExScanData::IsBusy(Read read) const {
  platform::CriticalSectionGuard guard(lock_);
  return StateOf(read).busy;
}

} // namespace krv
