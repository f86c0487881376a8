// The power-off watchdog: one thread per agent, started at the first power-off report, that
// waits each report's time-out unless a later report disarms or restarts it, and is stopped and
// joined when the agent closes.
#include "device/PowerOffWatchdog.h"

#include "trace/CLogLibraryWrapper.h"

namespace krv {

PowerOffWatchdog::PowerOffWatchdog(std::function<std::uint32_t()> timeout, std::function<void()> expired)
    : timeout_(std::move(timeout)), expired_(std::move(expired)), wake_(platform::Event::Create(false, false)) {}

PowerOffWatchdog::~PowerOffWatchdog() { Stop(); }

void PowerOffWatchdog::Arm() {
  platform::CriticalSectionGuard guard(lock_);
  if (stopping_ || !wake_) return;
  armed_ = ++generation_;
  if (!thread_) {
    int error = 0;
    thread_ = platform::Thread::Start(Run, this, &error);
    if (!thread_) {
      KRV_TRACE_ERROR("CreateThread,0,0,%p,%p,0,0,<%.8X> at %d in %S", reinterpret_cast<void*>(&Run),
                      static_cast<void*>(this), error);
      armed_ = 0;
      return;
    }
  }
  wake_->Set();
}

void PowerOffWatchdog::Disarm() {
  platform::CriticalSectionGuard guard(lock_);
  if (armed_ == 0) return;
  armed_ = 0;
  if (wake_) wake_->Set();
}

void PowerOffWatchdog::Pause() {
  work_.Enter();
  paused_ = true;
}

void PowerOffWatchdog::Resume() {
  if (!paused_) return;
  paused_ = false;
  work_.Leave();
}

void PowerOffWatchdog::Stop() {
  std::unique_ptr<platform::Thread> thread;
  {
    platform::CriticalSectionGuard guard(lock_);
    stopping_ = true;
    armed_ = 0;
    thread = std::move(thread_);
    if (wake_) wake_->Set();
  }
  Resume(); // the thread, let through, sees the stop before it does anything
  if (thread) thread->Join(platform::kInfinite);
  platform::CriticalSectionGuard guard(lock_);
  stopping_ = false;
}

unsigned PowerOffWatchdog::Run(void* self) {
  static_cast<PowerOffWatchdog*>(self)->Loop();
  return 0;
}

void PowerOffWatchdog::Loop() {
  for (;;) {
    std::uint64_t waiting = 0;
    {
      platform::CriticalSectionGuard guard(lock_);
      if (stopping_) return;
      waiting = armed_;
    }
    if (waiting == 0) {
      wake_->Wait(platform::kInfinite);
      continue;
    }
    // The printer's own time-out, read for each wait.
    std::uint32_t timeout = 0;
    {
      platform::CriticalSectionGuard work(work_);
      {
        platform::CriticalSectionGuard guard(lock_);
        if (stopping_) return;
        if (armed_ != waiting) continue;
      }
      timeout = timeout_();
    }
    const std::uint32_t start = platform::TickCount();
    bool expired = false;
    for (;;) {
      const std::uint32_t elapsed = platform::TicksSince(start);
      if (elapsed >= timeout) {
        expired = true;
        break;
      }
      wake_->Wait(timeout - elapsed);
      platform::CriticalSectionGuard guard(lock_);
      if (stopping_ || armed_ != waiting) break; // stopped, disarmed or restarted
    }
    if (!expired) continue;
    platform::CriticalSectionGuard work(work_);
    {
      platform::CriticalSectionGuard guard(lock_);
      if (stopping_ || armed_ != waiting) continue;
      armed_ = 0;
    }
    expired_();
  }
}

} // namespace krv
