// The scan-data state of a printer: its defaults, its events, the busy-flag protocol with the
// parked port locks, the scanner's image list with the request in progress, and the re-read's
// wait for its image.
#include "imaging/CExScanData.h"

#include "KrvStmApi.h"

namespace krv {

// Tracks a check read and a scan by ticket, from BeginRead through Accept, ParkLock and
// BeginDelivery to EndRead or an abort. For a scan, SetPendingRequest leaves a request that
// TakeDelivery fills and may move into the image list. TakeDelivery, or the end of the read, then
// wakes a thread blocked in AwaitResponse, which ArmResponse must have prepared. Read states,
// request, list and wait share lock_; port locks and images taken out under it are held in locals
// that outlive the guard, so they are destroyed after it is left.
CExScanData::~CExScanData() { Release(); }

// Reads left from earlier use are ended before the events are replaced. The events are made in a
// fixed order, and the first failure returns at once, leaving the later ones as they were.
std::int32_t CExScanData::Initialize() {
  scanUnit_ = '0';
  ResetImageState();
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
  // An event is null when Initialize did not run or stopped early, and the destructor calls
  // Release in that case too.
  for (auto* event : {scanGate_.get(), micrGate_.get(), responseEvent_.get()}) {
    if (event != nullptr) event->Set();
  }
  ReleaseImageState();
  EndAnyRead(Read::Micr);
  EndAnyRead(Read::Scan);
  ClearScanImages();
}

namespace {

// The longest a block or check line waits for the start of the read it may answer: the reply
// wait of a command, so a start that never resolves cannot hold the port manager's thread.
constexpr std::uint32_t kStartWaitMs = 5000;
constexpr std::uint32_t kStartPollMs = 1; // without a settle event

} // namespace

void CExScanData::DropRequestLocked(const ReadState& state) {
  if (&state != &scan_ || state.ticket == 0) return;
  if (pendingTicket_ == state.ticket) {
    pending_.reset();
    pendingTicket_ = 0;
  }
  RespondLocked(state.ticket, Response::Ended);
}

void CExScanData::SettleLocked(ReadState& state) {
  state.sending = false;
  if (state.settled) state.settled->Set();
}

std::unique_ptr<CParkedLock> CExScanData::EndLocked(ReadState& state) {
  DropRequestLocked(state);
  SettleLocked(state);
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
  state.sending = false;
  state.accepted = false;
  state.delivering = false;
  return state.ticket;
}

void CExScanData::Sending(Read read, Ticket ticket) {
  platform::CriticalSectionGuard guard(lock_);
  ReadState& state = StateOf(read);
  if (ticket == 0 || state.ticket != ticket || state.accepted) return;
  state.sending = true;
  if (state.settled) state.settled->Reset();
}

void CExScanData::Accept(Read read, Ticket ticket) {
  platform::CriticalSectionGuard guard(lock_);
  ReadState& state = StateOf(read);
  if (ticket == 0 || state.ticket != ticket) return;
  state.accepted = true;
  SettleLocked(state);
}

void CExScanData::ParkLock(Read read, Ticket ticket, std::unique_ptr<CParkedLock> lock) {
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

bool CExScanData::AwaitStart(Read read) {
  const std::uint32_t start = platform::TickCount();
  for (;;) {
    platform::Event* settled = nullptr;
    {
      platform::CriticalSectionGuard guard(lock_);
      const ReadState& state = StateOf(read);
      if (state.ticket == 0 || state.delivering) return false;
      if (state.accepted) return true;
      if (!state.sending) return false; // its command has not gone: this is not its answer
      settled = state.settled.get();
    }
    const std::uint32_t waited = platform::TicksSince(start);
    if (waited >= kStartWaitMs) return false;
    // Set by the start's resolution after the look above, the event lets the wait end at once.
    if (settled != nullptr) {
      (void)settled->Wait(kStartWaitMs - waited);
    } else {
      platform::SleepMs(kStartPollMs);
    }
  }
}

CExScanData::Ticket CExScanData::BeginDelivery(Read read) {
  platform::CriticalSectionGuard guard(lock_);
  ReadState& state = StateOf(read);
  if (state.ticket == 0 || !state.accepted || state.delivering) return 0;
  state.delivering = true;
  return state.ticket;
}

void CExScanData::CancelDelivery(Read read, Ticket ticket) {
  platform::CriticalSectionGuard guard(lock_);
  ReadState& state = StateOf(read);
  if (ticket != 0 && state.ticket == ticket) state.delivering = false;
}

bool CExScanData::EndRead(Read read, Ticket ticket) {
  std::unique_ptr<CParkedLock> released;
  {
    platform::CriticalSectionGuard guard(lock_);
    ReadState& state = StateOf(read);
    if (ticket == 0 || state.ticket != ticket) return false;
    released = EndLocked(state);
  }
  return true; // `released` gives the port back here, outside the lock
}

CExScanData::Ticket CExScanData::AbortRead(Read read) {
  std::unique_ptr<CParkedLock> released;
  Ticket aborted = 0;
  {
    platform::CriticalSectionGuard guard(lock_);
    ReadState& state = StateOf(read);
    if (state.ticket == 0 || !state.accepted || state.delivering) return 0;
    aborted = state.ticket;
    state.delivering = true;
    DropRequestLocked(state);
    released = std::move(state.parked);
  }
  return aborted; // `released` gives the port back here, outside the lock
}

CExScanData::Ticket CExScanData::EndAnyRead(Read read) {
  std::unique_ptr<CParkedLock> released;
  Ticket ended = 0;
  {
    platform::CriticalSectionGuard guard(lock_);
    ReadState& state = StateOf(read);
    ended = state.ticket;
    released = EndLocked(state);
  }
  return ended;
}

std::unique_ptr<CParkedLock> CExScanData::TakeParkedLock(Read read, Ticket* ticket) {
  platform::CriticalSectionGuard guard(lock_);
  ReadState& state = StateOf(read);
  *ticket = state.parked ? state.ticket : 0;
  return std::move(state.parked);
}

bool CExScanData::IsBusy(Read read) const {
  platform::CriticalSectionGuard guard(lock_);
  return StateOf(read).ticket != 0;
}

CExScanData::Ticket CExScanData::CurrentTicket(Read read) const {
  platform::CriticalSectionGuard guard(lock_);
  return StateOf(read).ticket;
}

// ---- The image list and the request in progress ----------------------------------------------

void CExScanData::SetPendingRequest(Ticket ticket, std::uint32_t id, std::uint32_t requestKind) {
  // The request is built before the lock is taken, and the one it replaces is freed after the lock
  // is left, since `replaced` is declared ahead of the guard.
  auto request = std::make_unique<ScanImage>();
  request->id = id;
  request->requestKind = requestKind;
  std::unique_ptr<ScanImage> replaced;
  platform::CriticalSectionGuard guard(lock_);
  replaced = std::move(pending_);
  pending_ = std::move(request);
  pendingTicket_ = ticket;
}

void CExScanData::TakeDelivery(Ticket ticket, const ScanBlock& block) {
  if (ticket == 0) return;
  std::unique_ptr<ScanImage> request;
  {
    platform::CriticalSectionGuard guard(lock_);
    if (pendingTicket_ == ticket) {
      request = std::move(pending_);
      pendingTicket_ = 0;
    }
  }
  if (request && block.whole) {
    // The image is copied outside the lock; only the list's own change is made under it.
    if (request->requestKind == '0') {
      request->data.assign(block.image, block.image + block.imageLength);
      request->value = block.value;
      request->status = block.status & ~kScanStatusCut & 0xFFu;
      request->detail = block.detail;
    }
    std::unique_ptr<ScanImage> replaced;
    platform::CriticalSectionGuard guard(lock_);
    for (auto it = images_.begin(); it != images_.end(); ++it) {
      if ((*it)->id == request->id) {
        replaced = std::move(*it);
        images_.erase(it);
        break;
      }
    }
    // A cut image is never kept as a whole one: a re-read asks the printer for it again.
    if (request->requestKind == '0' && !block.Short()) images_.push_back(std::move(request));
  }
  platform::CriticalSectionGuard guard(lock_);
  RespondLocked(ticket, block.whole ? Response::Came : Response::Ended);
}

void CExScanData::AddScanImage(std::unique_ptr<ScanImage> image) {
  if (!image) return;
  platform::CriticalSectionGuard guard(lock_);
  images_.push_back(std::move(image));
}

std::int32_t CExScanData::DeleteScanImage(std::uint16_t id) {
  // Declared before the guard, so the image's memory is freed only after lock_ is left.
  std::unique_ptr<ScanImage> removed;
  platform::CriticalSectionGuard guard(lock_);
  for (auto it = images_.begin(); it != images_.end(); ++it) {
    if ((*it)->id == id) {
      removed = std::move(*it);
      images_.erase(it);
      return KRV_SUCCESS;
    }
  }
  return KRV_ERR_PARAM;
}

void CExScanData::ClearScanImages() {
  std::vector<std::unique_ptr<ScanImage>> removed;
  platform::CriticalSectionGuard guard(lock_);
  // The swap empties the list in one short step; the images are destroyed after the guard is gone.
  removed.swap(images_);
}

// The reference is good only until `read` returns, as another thread may then erase the image. A
// slow `read` holds up the other calls that need lock_.
bool CExScanData::ReadScanImage(std::uint16_t id, const std::function<void(const ScanImage&)>& read) const {
  platform::CriticalSectionGuard guard(lock_);
  for (const auto& image : images_) {
    if (image->id == id) {
      read(*image);
      return true;
    }
  }
  return false;
}

std::size_t CExScanData::ScanImageCount() const {
  platform::CriticalSectionGuard guard(lock_);
  return images_.size();
}

// ---- The re-read's wait ----------------------------------------------------------------------

void CExScanData::RespondLocked(Ticket ticket, Response response) {
  // The first answer wins: once response_ is Came, the Ended sent when the same read closes is
  // dropped. Ticket 0 is refused because a disarmed wait also holds 0.
  if (ticket == 0 || waitingTicket_ != ticket || response_ != Response::Waiting) return;
  response_ = response;
  if (responseEvent_) responseEvent_->Set();
}

// Call this after BeginRead, with the scan's ticket; any other ticket counts as an ended read and
// is answered at once.
void CExScanData::ArmResponse(Ticket ticket, std::uint32_t timeoutMs) {
  platform::CriticalSectionGuard guard(lock_);
  waitingTicket_ = ticket;
  responseTimeout_ = timeoutMs;
  response_ = Response::Waiting;
  if (responseEvent_) responseEvent_->Reset();
  // A read that ended before its wait was armed has nothing more to wait for.
  if (scan_.ticket != ticket) RespondLocked(ticket, Response::Ended);
}

// The time-out is copied under the lock but the wait runs outside it, because the delivering
// thread needs lock_ to answer.
std::int32_t CExScanData::AwaitResponse() {
  std::uint32_t timeout = 0;
  {
    platform::CriticalSectionGuard guard(lock_);
    timeout = responseTimeout_;
  }
  // The event lives as long as this object; only Release sets it for good, and it stays.
  platform::Event* const event = responseEvent_.get();
  if (event == nullptr || event->Wait(timeout) != platform::WaitResult::Signalled) return KRV_ERR_TIMEOUT;
  platform::CriticalSectionGuard guard(lock_);
  // A wake-up by Release can find response_ still at Waiting; that also counts as no image.
  return response_ == Response::Came ? KRV_SUCCESS : KRV_ERR_ACCESS;
}

// With the ticket back at 0, a late delivery no longer matches in RespondLocked and does not set
// the event.
void CExScanData::DisarmResponse() {
  platform::CriticalSectionGuard guard(lock_);
  waitingTicket_ = 0;
  responseTimeout_ = 0;
  response_ = Response::Waiting;
}

bool CExScanData::IsWaiting() const {
  platform::CriticalSectionGuard guard(lock_);
  return waitingTicket_ != 0;
}

std::uint32_t CExScanData::ResponseTimeout() const {
  platform::CriticalSectionGuard guard(lock_);
  return responseTimeout_;
}

} // namespace krv
