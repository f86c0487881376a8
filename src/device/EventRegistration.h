// A port-manager callback that one device operation registers for its own length (the
// power-off confirmation, the replies of direct input and output). Its context lives on the
// heap, shared with the registration: should the port manager refuse to unregister it, the
// context is kept until the module ends, so a callback that still comes finds it alive.
#pragma once

#include "device/PortManager.h"

#include <cstdint>
#include <memory>

namespace krv {

class EventRegistration {
public:
  // Registers `proc` for `eventCode` with the context's address.
  EventRegistration(PortHandle port, std::uint32_t eventCode, PortManagerEventProc proc, std::shared_ptr<void> context);
  // Unregisters, when that has not been done.
  ~EventRegistration();
  EventRegistration(const EventRegistration&) = delete;
  EventRegistration& operator=(const EventRegistration&) = delete;

  // 0, or the mapped status of the registration.
  std::int32_t Result() const { return result_; }
  bool Registered() const { return registered_; }
  // Unregisters now: the mapped status (0 when it was not registered). After a 0 no callback
  // runs any more.
  std::int32_t Unregister();

private:
  PortHandle port_;
  std::uint32_t eventCode_;
  PortManagerEventProc proc_;
  std::shared_ptr<void> context_;
  bool registered_ = false;
  std::int32_t result_ = 0;
};

} // namespace krv
