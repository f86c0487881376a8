// The window stand-in on Linux: just enough of the Windows windowing for the window form of
// the notifications. A window has a parent, a control identifier and a window procedure with a
// user value, both installed by the application; SendMessageW calls the procedure on the
// sending thread and returns its result. There is no message queue and no window thread.
//
// A handle is the address of the window's record, so that every copy of the platform layer in
// a process (the library, and a test program that links the library's objects) reads the same
// window. Handles come only from CreateWindow and stay valid until DestroyWindow.
#pragma once

#include "platform/platform.h"

#include <cstdint>

namespace krv::platform::window::standin {

using Procedure = std::intptr_t (*)(Handle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                                    void* userData);

// A new window under `parent` (null for a top-level window) with the control identifier `id`.
Handle CreateWindow(Handle parent, int id);
// Installs the procedure that SendMessageW to this window calls (null: messages get 0).
void SetWindowProcedure(Handle window, Procedure procedure, void* userData);
void DestroyWindow(Handle window);

} // namespace krv::platform::window::standin
