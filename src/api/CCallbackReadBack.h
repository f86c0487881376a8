// The base of the notifications that deliver read data (check reader, scanner): their one
// target, a function without arguments, a function given the name copy, or a window whose
// parent is sent WM_COMMAND.
#pragma once

#include "KrvStmApi.h"
#include "api/CCallback.h"

#include <cstdint>
#include <string>

namespace krv {

// Exactly one of the three is set.
struct ReadBackTarget {
  ReadBackTarget(KrvReadBackProc function) : fn(function) {}
  ReadBackTarget(KrvReadBackProcEx function) : fnEx(function) {}
  ReadBackTarget(platform::window::Handle handle) : window(handle) {}

  KrvReadBackProc fn = nullptr;
  KrvReadBackProcEx fnEx = nullptr;
  platform::window::Handle window = nullptr;
};

class CCallbackReadBack : public CCallback {
protected:
  CCallbackReadBack(int handle, std::string portName, const ReadBackTarget& target)
      : CCallback(handle, std::move(portName)), target_(target) {}

  // Calls the target: its result, or -130 when there is none (a window form without a window).
  std::intptr_t CallTarget();

private:
  const ReadBackTarget target_;
};

} // namespace krv
