// A test's windows: the window stand-in on Linux, real windows with a message thread on Windows.
#include "support/TestWindows.h"

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>

#include <future>
#include <thread>
#else
#include "platform/posix/window_standin.h"
#endif

namespace krv::test {

#ifdef _WIN32

struct TestWindows::Impl {
  Handler handler;
  HWND parent = nullptr;
  HWND child = nullptr;
  std::thread thread;

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The pointer is stored only after CreateWindowExW returns, so it is null for the messages
    // sent during creation; those take the default path below.
    auto* self = reinterpret_cast<Impl*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_COMMAND && self != nullptr) return self->handler(message, wParam, lParam);
    // Puts WM_QUIT in this thread's queue, which makes GetMessageW return 0 and ends the loop in
    // Run; without it the destructor's join would wait forever.
    if (message == WM_DESTROY) ::PostQuitMessage(0);
    return ::DefWindowProcW(window, message, wParam, lParam);
  }

  // Must run on the window thread: a window's messages go to the queue of the thread that created
  // it, so creation and message loop belong together.
  void Run(int controlId, std::promise<void>& ready) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &Procedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KrvTestParent";
    ::RegisterClassW(&windowClass); // a second registration fails harmlessly
    parent = ::CreateWindowExW(0, L"KrvTestParent", L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                               windowClass.hInstance, nullptr);
    ::SetWindowLongPtrW(parent, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // For a child window the menu argument carries the control identifier, hence the cast of
    // controlId to HMENU.
    child = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 1, 1, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId)), windowClass.hInstance, nullptr);
    // Both handles are written before this point, so the constructor's wait makes them readable
    // from the test's thread.
    ready.set_value();
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
};

TestWindows::TestWindows(int controlId, Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  std::promise<void> ready;
  std::future<void> started = ready.get_future();
  impl_->thread = std::thread([this, controlId, &ready] { impl_->Run(controlId, ready); });
  // Child() and Parent() would return null if the constructor came back before the windows
  // existed.
  started.wait();
}

// Posts instead of destroying directly, because only the owning thread may destroy a window. The
// default handling of WM_CLOSE destroys the parent and its child there, and WM_DESTROY then ends
// the loop.
TestWindows::~TestWindows() {
  ::PostMessageW(impl_->parent, WM_CLOSE, 0, 0);
  impl_->thread.join();
}

void* TestWindows::Child() const { return impl_->child; }
void* TestWindows::Parent() const { return impl_->parent; }

#else

struct TestWindows::Impl {
  Handler handler;
  platform::window::Handle parent = nullptr;
  platform::window::Handle child = nullptr;

  static std::intptr_t Procedure(platform::window::Handle, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                                 void* userData) {
    return static_cast<Impl*>(userData)->handler(message, wParam, lParam);
  }
};

TestWindows::TestWindows(int controlId, Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->parent = platform::window::standin::CreateWindow(nullptr, 0);
  impl_->child = platform::window::standin::CreateWindow(impl_->parent, controlId);
  // Installed after the handler is stored. The user data is the heap-allocated Impl, which lives
  // until the destructor has destroyed both windows.
  platform::window::standin::SetWindowProcedure(impl_->parent, &Impl::Procedure, impl_.get());
}

TestWindows::~TestWindows() {
  platform::window::standin::DestroyWindow(impl_->child);
  platform::window::standin::DestroyWindow(impl_->parent);
}

void* TestWindows::Child() const { return impl_->child; }
void* TestWindows::Parent() const { return impl_->parent; }

#endif

} // namespace krv::test
