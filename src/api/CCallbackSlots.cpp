// The notification slots: filling, stopping, the stop of them all, and lending a slot.
#include "api/CCallbackSlots.h"

namespace krv {

// Keeps one table of notification objects under a single lock. Fill and Lend put started objects
// in; Stop, StopAll and GiveBack take them out stopped but not finished, so the caller waits for a
// delivery thread only after the lock is released. StopAll sets closed_, which is never cleared,
// so later fills and lends are refused.
bool CCallbackSlots::IsFilled(Kind kind) const {
  platform::CriticalSectionGuard guard(lock_);
  return slots_[static_cast<std::size_t>(kind)] != nullptr;
}

// A refused object is not stopped here: the caller that started it must stop and finish it, as
// Register does.
CCallbackSlots::FillResult CCallbackSlots::Fill(Kind kind, std::shared_ptr<CCallback> object) {
  platform::CriticalSectionGuard guard(lock_);
  if (closed_) return FillResult::Closed;
  std::shared_ptr<CCallback>& slot = slots_[static_cast<std::size_t>(kind)];
  if (slot) return FillResult::Taken;
  slot = std::move(object);
  return FillResult::Filled;
}

std::shared_ptr<CCallback> CCallbackSlots::Stop(Kind kind) {
  platform::CriticalSectionGuard guard(lock_);
  std::shared_ptr<CCallback> object = std::move(slots_[static_cast<std::size_t>(kind)]);
  if (object) object->Stop();
  return object;
}

std::vector<std::shared_ptr<CCallback>> CCallbackSlots::StopAll() {
  std::vector<std::shared_ptr<CCallback>> stopped;
  platform::CriticalSectionGuard guard(lock_);
  closed_ = true;
  for (std::size_t i = 0; i < kKinds; ++i) {
    if (lent_[i]) {
      if (slots_[i]) slots_[i]->Stop(); // its borrower finishes it
      if (aside_[i]) {
        aside_[i]->Stop();
        stopped.push_back(std::move(aside_[i]));
      }
      // The slot and lent_ stay as they are, so the borrower's GiveBack still finds its object.
      continue;
    }
    std::shared_ptr<CCallback>& slot = slots_[i];
    if (!slot) continue;
    slot->Stop();
    stopped.push_back(std::move(slot));
  }
  return stopped;
}

CCallbackSlots::FillResult CCallbackSlots::Lend(Kind kind, std::shared_ptr<CCallback> object) {
  const auto i = static_cast<std::size_t>(kind);
  platform::CriticalSectionGuard guard(lock_);
  if (closed_) return FillResult::Closed;
  if (lent_[i]) return FillResult::Taken;
  // With nothing registered, null waits aside, and GiveBack leaves the slot empty again.
  aside_[i] = std::move(slots_[i]);
  slots_[i] = std::move(object);
  lent_[i] = true;
  return FillResult::Filled;
}

std::shared_ptr<CCallback> CCallbackSlots::GiveBack(Kind kind) {
  const auto i = static_cast<std::size_t>(kind);
  platform::CriticalSectionGuard guard(lock_);
  if (!lent_[i]) return nullptr;
  std::shared_ptr<CCallback> borrowed = std::move(slots_[i]);
  if (borrowed) borrowed->Stop();
  // After StopAll the slot stays empty; the object aside was already handed out there.
  if (!closed_) slots_[i] = std::move(aside_[i]);
  aside_[i].reset();
  lent_[i] = false;
  return borrowed;
}

} // namespace krv
