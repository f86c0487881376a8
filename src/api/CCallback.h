// The base of every notification object: a queue of event records and one delivery thread that
// hands each record, in the order posted, to the application's target with no lock of the
// library held. Producers post on their own threads; a stop ends the thread after the delivery
// running at that moment.
#pragma once

#include "platform/platform.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace krv {

class CCallback : public std::enable_shared_from_this<CCallback> {
public:
  // One event's values, as a kind of notification records them.
  class CEvent {
  public:
    virtual ~CEvent() = default;
  };

  virtual ~CCallback();
  CCallback(const CCallback&) = delete;
  CCallback& operator=(const CCallback&) = delete;

  // Makes the wake-up event and starts the delivery thread: 1 when started (or already
  // started), 0 when the event or the thread could not be made (traced at level 0). The
  // object must be owned by a shared_ptr; the thread holds a reference until it ends.
  int Start();
  // Tells the thread to end: the delivery running now, if any, completes and nothing more is
  // delivered. Returns 1.
  int Stop();
  // After Stop, outside every lock of the library: waits until the thread delivers nothing
  // more, then up to `joinMs` for it to end (a thread not ended by then is reaped later, see
  // ReapDeliveryThreads). Called from a delivery (a target that cancels a notification or
  // closes its printer: a delivery thread, or the thread of the window this object's delivery
  // sends to) it waits for nothing, since the delivery it would wait for may be its own.
  void Finish(std::uint32_t joinMs = platform::kInfinite);
  // Finish for an object of the library's own whose deliveries never wait for the application
  // (no window, a target that returns at once): after Stop, waits until its thread has ended,
  // from any thread, a delivery thread included. Once this returns nothing of it runs.
  void FinishOwn();
  // Deletes every record still queued.
  void ClearEvents();

  int HandleNumber() const { return handle_; }

  // Test seam: called on every delivery thread after each wake-up, before it takes a record
  // (null, the library's own setting, calls nothing), to widen that window.
  using DeliveryPause = void (*)();
  static void SetDeliveryPause(DeliveryPause pause);

  // Whether the calling thread is a delivery thread (inside a target, or about to call one).
  static bool OnDeliveryThread();
  // Whether the calling thread runs a target of this object now: its delivery thread, or the
  // thread of the window its delivery sends to.
  bool CalledFromDelivery() const;

protected:
  // `portName` is this object's own copy of the printer object's port name.
  CCallback(int handle, std::string portName);

  // Appends a record at the back of the queue and wakes the thread.
  bool Post(std::unique_ptr<CEvent> record);
  // Delivers one record to the target: its result (the target's, or -130 when there is none).
  virtual std::intptr_t Notify(CEvent& record) = 0;

  // The name copy, refreshed before each delivery: the Ex targets receive it and the trace
  // lines print its first nine characters.
  char* Name() { return name_; }
  // The window form: WM_COMMAND to the window's parent, with the window's control identifier
  // in the low word of wParam and the window in lParam; the message's result.
  std::intptr_t SendCommand(platform::window::Handle window);

private:
  static unsigned ThreadProc(void* reference);
  void DeliverUntilStopped();

  const std::string portName_;
  char name_[kMaxPath] = {};
  std::unique_ptr<platform::Event> event_; // auto-reset: one wake-up per post or stop
  std::unique_ptr<platform::Event> ended_; // manual reset: set once nothing more is delivered
  platform::CriticalSection queueLock_;
  std::deque<std::unique_ptr<CEvent>> queue_;
  std::unique_ptr<platform::Thread> thread_;
  std::atomic<std::uint32_t> running_{1};
  // While a delivery sends to a window: the thread that takes its messages (where a target of
  // the window form runs on Windows, which waiting for this delivery would block for good).
  std::atomic<std::uint32_t> windowThread_{0};
  const int handle_;
};

// Delivery threads that were stopped from a delivery thread and could not be waited for then.
// Guarded by g_DeliveryThreadsLock.
extern platform::CriticalSection g_DeliveryThreadsLock;
extern std::vector<std::unique_ptr<platform::Thread>> g_FinishedDeliveryThreads;

// Joins the delivery threads left to end by themselves: those already ended at once, the others
// for up to `milliseconds` in all (at module stop); a thread still running then is let go.
void ReapDeliveryThreads(std::uint32_t milliseconds);

} // namespace krv
