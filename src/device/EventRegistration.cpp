// Callbacks registered for the length of one device operation, and the contexts kept alive when
// the port manager would not unregister them.
#include "device/EventRegistration.h"

#include "device/CPortHandlerInterface.h"

#include <mutex>
#include <vector>

namespace krv {
namespace {

// Contexts whose registration the port manager kept: a late callback may still use them.
void KeepAlive(std::shared_ptr<void> context) {
  static std::mutex lock;
  static std::vector<std::shared_ptr<void>> kept;
  std::lock_guard guard(lock);
  kept.push_back(std::move(context));
}

} // namespace

EventRegistration::EventRegistration(PortHandle port, std::uint32_t eventCode, PortManagerEventProc proc,
                                     std::shared_ptr<void> context)
    : port_(port), eventCode_(eventCode), proc_(proc), context_(std::move(context)) {
  const std::uint32_t status = CPortHandlerInterface::RegisterCallback(port_, eventCode_, proc_, context_.get());
  registered_ = status == kPmSuccess;
  result_ = MapPortResult(status);
}

EventRegistration::~EventRegistration() { (void)Unregister(); }

std::int32_t EventRegistration::Unregister() {
  if (!registered_) return 0;
  registered_ = false;
  const std::uint32_t status = CPortHandlerInterface::UnRegisterCallback(port_, eventCode_, proc_, context_.get());
  if (status != kPmSuccess) KeepAlive(context_);
  return MapPortResult(status);
}

} // namespace krv
