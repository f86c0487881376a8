// The six notification slots of a printer object. Producers (the device agent's event handler,
// the spooler watcher, a registration's first value) post under the slot lock, and a slot is
// cleared and its object stopped under it too, so no post ever reaches an object that is being
// stopped. Lock order: the device agent's lock, then this one, then an object's queue lock.
// A slot may also be lent for a while to an object of the library's own (a re-read's), while
// the registered object waits aside.
#pragma once

#include "api/CCallback.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace krv {

class CCallbackSlots {
public:
  // In the order the printer object stops them.
  enum class Kind : std::uint8_t { Status, InkStatus, BatteryStatus, Presenter, Scanner, Micr };
  static constexpr std::size_t kKinds = 6;

  enum class FillResult : std::uint8_t { Filled, Taken, Closed };

  bool IsFilled(Kind kind) const;
  // Puts a started object into the slot of its kind: Taken when the slot holds one already,
  // Closed once StopAll ran (the printer object is shutting down).
  FillResult Fill(Kind kind, std::shared_ptr<CCallback> object);
  // Takes the object out of its slot and stops it; null when the slot is empty. The caller
  // then finishes it (CCallback::Finish) outside every lock.
  std::shared_ptr<CCallback> Stop(Kind kind);
  // Stops every object in slot order and refuses every later Fill; the caller finishes them. A
  // lent slot's object is stopped but left to its borrower, who finishes it; the registered
  // object waiting aside is stopped and handed out with the others.
  std::vector<std::shared_ptr<CCallback>> StopAll();

  // Lends the slot of `kind` to a started `object`: the registered one (if any) waits aside,
  // untouched, until GiveBack. Closed once StopAll ran, Taken while the slot is lent already.
  FillResult Lend(Kind kind, std::shared_ptr<CCallback> object);
  // Ends the lend of `kind`: the borrowed object is taken out and stopped, the registered one
  // goes back (unless StopAll ran meanwhile); the borrowed object is returned for the caller
  // to finish.
  std::shared_ptr<CCallback> GiveBack(Kind kind);

  // Calls post(T&) with the object in the slot, under the slot lock; false when it is empty.
  template <typename T, typename Post>
  bool With(Kind kind, Post&& post) {
    platform::CriticalSectionGuard guard(lock_);
    CCallback* object = slots_[static_cast<std::size_t>(kind)].get();
    if (object == nullptr) return false;
    post(static_cast<T&>(*object));
    return true;
  }

private:
  mutable platform::CriticalSection lock_;
  std::shared_ptr<CCallback> slots_[kKinds];
  std::shared_ptr<CCallback> aside_[kKinds]; // registered objects waiting while their slot is lent
  bool lent_[kKinds] = {};
  bool closed_ = false;
};

} // namespace krv
