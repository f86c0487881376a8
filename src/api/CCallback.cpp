// The notification base: start and stop of the delivery thread, posting, the delivery loop, and
// the reaping of delivery threads that ended on their own.
#include "api/CCallback.h"

#include "KrvStmApi.h"
#include "trace/CLogLibraryWrapper.h"

#include <cstring>

namespace krv {
namespace {

// Set for the life of a delivery thread. Plain data: no thread-exit work.
thread_local bool t_delivering = false;

std::atomic<CCallback::DeliveryPause> g_deliveryPause{nullptr};

// Takes ownership of a thread that can't be joined now, so that a later ReapDeliveryThreads can
// join it.
void ParkDeliveryThread(std::unique_ptr<platform::Thread> thread) {
  if (!thread) return;
  platform::CriticalSectionGuard guard(g_DeliveryThreadsLock);
  g_FinishedDeliveryThreads.push_back(std::move(thread));
}

} // namespace

CCallback::CCallback(int handle, std::string portName) : portName_(std::move(portName)), handle_(handle) {}

CCallback::~CCallback() { ClearEvents(); }

bool CCallback::OnDeliveryThread() { return t_delivering; }

void CCallback::SetDeliveryPause(DeliveryPause pause) { g_deliveryPause.store(pause); }

// True on the delivery thread of another object as well: if two targets each finished the other's
// object and waited, neither delivery could end.
bool CCallback::CalledFromDelivery() const {
  if (OnDeliveryThread()) return true;
  const std::uint32_t windowThread = windowThread_.load();
  return windowThread != 0 && windowThread == platform::CurrentThreadId();
}

int CCallback::Start() {
  if (event_) return 1;
  std::unique_ptr<platform::Event> event = platform::Event::Create(false, false);
  std::unique_ptr<platform::Event> ended = event ? platform::Event::Create(true, false) : nullptr;
  if (!event || !ended) {
    KRV_TRACE_ERROR("CreateEvent,0,0,0,0,<%.8X> at %d in %S", platform::LastError());
    return 0;
  }
  // Both events and running_ must be in place before the thread starts, since it uses them at
  // once.
  event_ = std::move(event);
  ended_ = std::move(ended);
  running_.store(1);
  // A heap copy carries shared ownership through the void pointer; ThreadProc deletes it, or the
  // failure path below if no thread took it.
  auto* reference = new std::shared_ptr<CCallback>(shared_from_this());
  int error = 0;
  thread_ = platform::Thread::Start(&CCallback::ThreadProc, reference, &error);
  if (!thread_) {
    delete reference;
    KRV_TRACE_ERROR("_beginthreadex,0,0,%p,%p,0,0,<%.8X> at %d in %S", &CCallback::ThreadProc, this, error);
    event_.reset();
    ended_.reset();
    return 0;
  }
  return 1;
}

int CCallback::Stop() {
  // The flag goes first: a thread woken before it changed could find the queue empty and go back
  // to an endless wait.
  running_.store(0);
  if (event_ && !event_->Set()) {
    KRV_TRACE_ERROR("SetEvent,%x,<%.8X> at %d in %S", event_->NativeHandle(), platform::LastError());
  }
  return 1;
}

void CCallback::Finish(std::uint32_t joinMs) {
  if (!thread_) return; // never started: nothing runs
  if (CalledFromDelivery()) {
    // The move leaves thread_ null, so a later Finish returns at once.
    ParkDeliveryThread(std::move(thread_));
    return;
  }
  // The running delivery may be inside SendMessageW to a window of this very thread; a wait that
  // took no sent messages would then deadlock.
  ended_->WaitTakingSentMessages(platform::kInfinite);
  if (thread_->Join(joinMs) != platform::WaitResult::Signalled) ParkDeliveryThread(std::move(thread_));
  thread_.reset();
  ReapDeliveryThreads(0);
}

void CCallback::FinishOwn() {
  if (!thread_) return;
  ended_->Wait(platform::kInfinite);
  if (thread_->Join(platform::kInfinite) != platform::WaitResult::Signalled) ParkDeliveryThread(std::move(thread_));
  thread_.reset();
}

void CCallback::ClearEvents() {
  // Swapping into a local means the records are destroyed after the lock is released.
  std::deque<std::unique_ptr<CEvent>> records;
  {
    platform::CriticalSectionGuard guard(queueLock_);
    records.swap(queue_);
  }
}

bool CCallback::Post(std::unique_ptr<CEvent> record) {
  if (!event_) return false; // not started: nothing would ever take it
  {
    platform::CriticalSectionGuard guard(queueLock_);
    queue_.push_back(std::move(record));
  }
  // Several posts may collapse into one wake-up of the auto-reset event; none is lost, because the
  // loop drains the whole queue each time.
  return event_->Set();
}

std::intptr_t CCallback::SendCommand(platform::window::Handle window) {
  const platform::window::Handle parent = platform::window::GetParent(window);
  // The mask keeps the high word of wParam zero: an identifier of -1 becomes 0xFFFF, and 0x12345
  // becomes 0x2345.
  const auto id = static_cast<std::uintptr_t>(static_cast<std::uint32_t>(platform::window::GetDlgCtrlID(window)) & 0xFFFFu);
  // Stored before the send, because the target runs inside it and may call Finish from the
  // window's thread.
  windowThread_.store(platform::window::ThreadOf(parent));
  const std::intptr_t result =
      platform::window::SendMessageW(parent, platform::window::kCommandMessage, id, reinterpret_cast<std::intptr_t>(window));
  windowThread_.store(0);
  return result;
}

unsigned CCallback::ThreadProc(void* reference) {
  auto* held = static_cast<std::shared_ptr<CCallback>*>(reference);
  const std::shared_ptr<CCallback> self = std::move(*held);
  delete held;
  t_delivering = true;
  self->DeliverUntilStopped();
  self->ClearEvents();
  self->ended_->Set();
  return 0;
}

void CCallback::DeliverUntilStopped() {
  while (running_.load() != 0) {
    if (event_->Wait(platform::kInfinite) != platform::WaitResult::Signalled) return;
    if (const DeliveryPause pause = g_deliveryPause.load()) pause();
    if (running_.load() == 0) return;
    queueLock_.Enter();
    while (!queue_.empty() && running_.load() != 0) {
      std::unique_ptr<CEvent> record = std::move(queue_.front());
      queue_.pop_front();
      queueLock_.Leave();
      std::strncpy(name_, portName_.c_str(), kMaxPath - 1);
      name_[kMaxPath - 1] = 0;
      try {
        Notify(*record);
      } catch (...) {
        // Nothing a delivery throws may end the thread; the next record is delivered as usual.
      }
      record.reset();
      queueLock_.Enter();
    }
    queueLock_.Leave();
  }
}

void ReapDeliveryThreads(std::uint32_t milliseconds) {
  std::vector<std::unique_ptr<platform::Thread>> threads;
  {
    platform::CriticalSectionGuard guard(g_DeliveryThreadsLock);
    threads.swap(g_FinishedDeliveryThreads);
  }
  const std::uint32_t start = platform::TickCount();
  std::vector<std::unique_ptr<platform::Thread>> running;
  for (std::unique_ptr<platform::Thread>& thread : threads) {
    const std::uint32_t elapsed = platform::TicksSince(start);
    // The limit is shared by all threads: with 1000 ms, a first join taking 700 leaves 300 for the
    // next, and once it is used up the rest are only polled with 0.
    const std::uint32_t left = elapsed >= milliseconds ? 0 : milliseconds - elapsed;
    if (thread->Join(left) != platform::WaitResult::Signalled) running.push_back(std::move(thread));
  }
  if (milliseconds != 0) return; // at module stop: what still runs is let go (detached)
  platform::CriticalSectionGuard guard(g_DeliveryThreadsLock);
  // Appended, not assigned, since other threads may have been parked while the joins ran unlocked.
  for (std::unique_ptr<platform::Thread>& thread : running) g_FinishedDeliveryThreads.push_back(std::move(thread));
}

} // namespace krv
