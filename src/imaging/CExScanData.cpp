// The scan-data state of a printer: its defaults, its events, and the busy-flag protocol with
// the parked port locks.
#include "imaging/CExScanData.h"

#include "KrvStmApi.h"

namespace krv {

CExScanData::~CExScanData() { Release(); }

std::int32_t CExScanData::Initialize() {
  scanUnit_ = '0';
  EndAnyRead(Read::Micr);
  EndAnyRead(Read::Scan);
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
  EndAnyRead(Read::Micr);
  EndAnyRead(Read::Scan);
}

std::unique_ptr<CPortLock> CExScanData::EndLocked(ReadState& state) {
  state.ticket = 0;
  state.accepted = false;
  state.delivering = false;
  return std::move(state.parked);
}

CExScanData::Ticket CExScanData::BeginRead(Read read) {
  platform::CriticalSectionGuard guard(lock_);
  ReadState& state = StateOf(read);
  if (state.ticket != 0) return 0;
  state.ticket = ++lastTicket_;
  state.accepted = false;
  state.delivering = false;
  return state.ticket;
}

void CExScanData::Accept(Read read, Ticket ticket) {
  platform::CriticalSectionGuard guard(lock_);
  ReadState& state = StateOf(read);
  if (ticket != 0 && state.ticket == ticket) state.accepted = true;
}

void CExScanData::ParkLock(Read read, Ticket ticket, std::unique_ptr<CPortLock> lock) {
  {
    platform::CriticalSectionGuard guard(lock_);
    ReadState& state = StateOf(read);
    if (ticket != 0 && state.ticket == ticket && !state.parked) {
      state.parked = std::move(lock);
      return;
    }
  }
  // `lock` is given back here, outside the lock: its read is over (or already parked one).
}

CExScanData::Ticket CExScanData::BeginDelivery(Read read) {
  platform::CriticalSectionGuard guard(lock_);
  ReadState& state = StateOf(read);
  if (state.ticket != 0) state.delivering = true;
  return state.ticket;
}

void CExScanData::CancelDelivery(Read read, Ticket ticket) {
  platform::CriticalSectionGuard guard(lock_);
  ReadState& state = StateOf(read);
  if (ticket != 0 && state.ticket == ticket) state.delivering = false;
}

bool CExScanData::EndRead(Read read, Ticket ticket) {
  std::unique_ptr<CPortLock> released;
  {
    platform::CriticalSectionGuard guard(lock_);
    ReadState& state = StateOf(read);
    if (ticket == 0 || state.ticket != ticket) return false;
    released = EndLocked(state);
  }
  return true; // `released` gives the port back here, outside the lock
}

CExScanData::Ticket CExScanData::AbortRead(Read read) {
  std::unique_ptr<CPortLock> released;
  Ticket ended = 0;
  {
    platform::CriticalSectionGuard guard(lock_);
    ReadState& state = StateOf(read);
    if (state.ticket == 0 || !state.accepted || state.delivering) return 0;
    ended = state.ticket;
    released = EndLocked(state);
  }
  return ended;
}

CExScanData::Ticket CExScanData::EndAnyRead(Read read) {
  std::unique_ptr<CPortLock> released;
  Ticket ended = 0;
  {
    platform::CriticalSectionGuard guard(lock_);
    ReadState& state = StateOf(read);
    ended = state.ticket;
    released = EndLocked(state);
  }
  return ended;
}

bool CExScanData::IsBusy(Read read) const {
  platform::CriticalSectionGuard guard(lock_);
  return StateOf(read).ticket != 0;
}

CExScanData::Ticket CExScanData::CurrentTicket(Read read) const {
  platform::CriticalSectionGuard guard(lock_);
  return StateOf(read).ticket;
}

} // namespace krv
