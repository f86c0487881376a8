// A lock that a check read or a scan keeps while it waits for the printer. The scan data holds it
// for the read, and dropping it gives it back; the device layer's port lock is one.
#pragma once

#include <cstdint>

namespace krv {

class CParkedLock {
public:
  virtual ~CParkedLock() = default;
  // The mode the lock was taken in, so that a close that was refused can take an equal one again.
  virtual std::uint32_t Mode() const = 0;
};

} // namespace krv
