// The window stand-in of the Linux side: windows as small records, messages as direct calls of
// their procedure.
#include "platform/posix/window_standin.h"

#include <atomic>

namespace krv::platform::window {
namespace {

// Windows are heap records, and a handle is the record's address. Calls that read a window turn
// its handle back into a record through Find, which answers null for a null handle or a wrong
// mark; the caller then gives null or 0, or does nothing. A message goes straight from
// SendMessageW into the installed procedure, so its result is ready when the call returns.
constexpr std::uint32_t kWindowMark = 0x574E4457; // "WDNW": a record made by CreateWindow

struct Window {
  std::atomic<std::uint32_t> mark{kWindowMark};
  Window* parent = nullptr;
  int id = 0;
  std::atomic<standin::Procedure> procedure{nullptr};
  std::atomic<void*> userData{nullptr};
};

Window* Find(Handle handle) {
  auto* window = static_cast<Window*>(handle);
  return window != nullptr && window->mark.load() == kWindowMark ? window : nullptr;
}

} // namespace

Handle GetParent(Handle handle) {
  const Window* window = Find(handle);
  return window != nullptr ? window->parent : nullptr;
}

int GetDlgCtrlID(Handle handle) {
  const Window* window = Find(handle);
  return window != nullptr ? window->id : 0;
}

std::intptr_t SendMessageW(Handle handle, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  const Window* window = Find(handle);
  if (window == nullptr) return 0;
  const standin::Procedure procedure = window->procedure.load();
  return procedure != nullptr ? procedure(handle, message, wParam, lParam, window->userData.load()) : 0;
}

std::uint32_t ThreadOf(Handle /*window*/) { return 0; }

namespace standin {

Handle CreateWindow(Handle parent, int id) {
  auto* window = new Window();
  // A parent handle that Find refuses yields a window without a parent.
  window->parent = Find(parent);
  window->id = id;
  return window;
}

void SetWindowProcedure(Handle handle, Procedure procedure, void* userData) {
  Window* window = Find(handle);
  if (window == nullptr) return;
  // The user data goes in before the procedure, so a sender that picks up the new procedure finds
  // its data already there.
  window->userData.store(userData);
  window->procedure.store(procedure);
}

void DestroyWindow(Handle handle) {
  Window* window = Find(handle);
  if (window == nullptr) return;
  window->mark.store(0);
  delete window;
}

} // namespace standin
} // namespace krv::platform::window
