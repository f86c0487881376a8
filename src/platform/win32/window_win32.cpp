// The application's windows on the Windows side: the system's own calls.
#include "platform/platform.h"

#include <windows.h>

namespace krv::platform::window {

// Passes window queries and messages on to the Win32 functions, turning the opaque handle into an
// HWND; a null handle never reaches the system and gives null or 0 instead.
Handle GetParent(Handle window) { return window != nullptr ? ::GetParent(static_cast<HWND>(window)) : nullptr; }

int GetDlgCtrlID(Handle window) { return window != nullptr ? ::GetDlgCtrlID(static_cast<HWND>(window)) : 0; }

std::intptr_t SendMessageW(Handle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (window == nullptr) return 0;
  return static_cast<std::intptr_t>(
      ::SendMessageW(static_cast<HWND>(window), message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)));
}

std::uint32_t ThreadOf(Handle window) {
  // The null second argument means the process id is not wanted.
  return window != nullptr ? ::GetWindowThreadProcessId(static_cast<HWND>(window), nullptr) : 0;
}

} // namespace krv::platform::window
