// Windows of a test, as an application registers them for the window form of a notification:
// a parent window and one child window with a control identifier. The messages sent to the
// parent go to the test's handler. On Linux they are the platform layer's window stand-in (the
// handler runs on the sending thread); on Windows real windows owned by a thread of their own
// that takes messages (the handler runs on that thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace krv::test {

class TestWindows {
public:
  using Handler = std::function<std::intptr_t(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)>;

  TestWindows(int controlId, Handler handler);
  ~TestWindows();
  TestWindows(const TestWindows&) = delete;
  TestWindows& operator=(const TestWindows&) = delete;

  // The window to register (its parent receives the messages).
  void* Child() const;
  void* Parent() const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace krv::test
