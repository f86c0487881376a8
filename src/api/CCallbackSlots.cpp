// The notification slots: filling, stopping and the stop of them all.
#include "api/CCallbackSlots.h"

namespace krv {

bool CCallbackSlots::IsFilled(Kind kind) const {
  platform::CriticalSectionGuard guard(lock_);
  return slots_[static_cast<std::size_t>(kind)] != nullptr;
}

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
  for (std::shared_ptr<CCallback>& slot : slots_) {
    if (!slot) continue;
    slot->Stop();
    stopped.push_back(std::move(slot));
  }
  return stopped;
}

} // namespace krv
