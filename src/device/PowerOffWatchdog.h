// The power-off watchdog of one device agent. When the printer reports that it is switching
// off, the watchdog waits the printer's power-off time-out; when no later power report ends the
// wait, the agent counts the printer as gone (`expired` runs on the watchdog's thread). Only the
// last power-off report counts: each one restarts the full time-out.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace krv {

class PowerOffWatchdog {
public:
  // `timeout` gives the wait of each power-off report in milliseconds; `expired` runs when a
  // wait ran out. Both run on the watchdog's thread.
  PowerOffWatchdog(std::function<std::uint32_t()> timeout, std::function<void()> expired);
  ~PowerOffWatchdog(); // Stop()
  PowerOffWatchdog(const PowerOffWatchdog&) = delete;
  PowerOffWatchdog& operator=(const PowerOffWatchdog&) = delete;

  // A power-off report: (re)starts the wait with the printer's time-out, read anew.
  void Arm();
  // Any other power report: a running wait ends without effect.
  void Disarm();
  // Ends the watchdog and waits for its thread; nothing runs after it returns. A later
  // power-off report starts it again.
  void Stop();
  // Holds back what the watchdog does with the port (reading its time-out, the expiry) for as
  // long as the agent's port closes, after waiting for such work running now; its wait goes on.
  // Then either Stop (the port closed) or Resume (it stays open: an expiry that came meanwhile
  // takes effect now). Pause and the call after it are made on one thread.
  void Pause();
  void Resume();

  // The wait when the printer gives no time-out of its own, milliseconds.
  static constexpr std::uint32_t kDefaultTimeoutMs = 10000;

private:
  static unsigned Run(void* self);
  void Loop();

  const std::function<std::uint32_t()> timeout_;
  const std::function<void()> expired_;
  // Held by the thread while it reads the time-out or runs the expiry, and by a pause.
  platform::CriticalSection work_;
  bool paused_ = false; // set and read by the pausing thread only
  platform::CriticalSection lock_; // guards the fields below
  std::uint64_t armed_ = 0;        // the generation of the running wait, 0 when none
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
  std::unique_ptr<platform::Event> wake_; // auto reset: a change for the thread to look at
  std::unique_ptr<platform::Thread> thread_;
};

} // namespace krv
