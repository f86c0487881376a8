// Step: the printer's status without polling. A status function is registered, the simulated
// printer's cover opens and its paper runs out; the function gives way to a window (the window
// stand-in on Linux, a real window on Windows), and both are put right; the cached and the
// real-time status are read.
#include "demo.h"

#include "support/TestWindows.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace demo {
namespace {

// What the targets saw, printed by the step once it came.
std::mutex g_seenLock;
std::vector<std::string> g_seen;

void Seen(const std::string& line) {
  std::lock_guard lock(g_seenLock);
  g_seen.push_back(line);
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

int KRV_CALLBACK StatusFunction(std::uint32_t status) {
  Seen("status function: " + Hex(status));
  return 0;
}

std::uint32_t g_windowStatus = 0;

std::intptr_t WindowProcedure(std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
  if (message == 0x0111) Seen("window: WM_COMMAND from control " + std::to_string(wParam & 0xFFFF) + ", status " + Hex(g_windowStatus));
  return 0;
}

// Waits until the target told of the change, then prints what it saw.
void ShowDeliveries(std::size_t count) {
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(g_seenLock);
      if (g_seen.size() >= count) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(g_seenLock);
  for (const std::string& line : g_seen) std::cout << "    " << line << "\n";
  g_seen.clear();
}

void Change(const std::string& what, std::uint32_t status) {
  std::cout << "  the printer: " << what << "\n";
  Simulator().SetStatus(u"pipe://RP/USB002", status);
  ShowDeliveries(1);
}

} // namespace

void StatusAndNotifications() {
  Step("Status notifications to a function and a window, the cached and the real-time status");
  // A window with a button (control 7), whose WM_COMMAND messages reach WindowProcedure.
  krv::test::TestWindows windows(7, &WindowProcedure);
  void* button = windows.Child();

  const int handle = Show("BiOpenMonPrinter(KRV_TYPE_PRINTER, \"Receipt\")", BiOpenMonPrinter(KRV_TYPE_PRINTER, "Receipt"));
  Show("BiSetStatusBackFunction(handle, StatusFunction)", BiSetStatusBackFunction(handle, StatusFunction));
  ShowDeliveries(1); // the present status first
  Change("the cover opens (offline, cover open)", 0x00000028);
  Change("the paper runs out as well", 0x000C0028);
  // One status target per handle: the window takes the function's place.
  Show("BiSetStatusBackWnd(handle, button, &status) while the function is registered",
       BiSetStatusBackWnd(handle, button, &g_windowStatus));
  Show("BiCancelStatusBack(handle)", BiCancelStatusBack(handle));
  Show("BiSetStatusBackWnd(handle, button, &status)", BiSetStatusBackWnd(handle, button, &g_windowStatus));
  ShowDeliveries(1);
  Change("paper replaced, cover closed", 0x00000000);

  std::uint32_t status = 0;
  Show("BiGetStatus(handle, &status), no printer traffic", BiGetStatus(handle, &status));
  std::cout << "    status " << Hex(status) << "\n";
  // The printer's real-time status bytes: offline (byte 0) because its cover is open (byte 1).
  Simulator().SetStatusArray(u"pipe://RP/USB002", {0x08, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Show("BiGetRealStatus(handle, &status), asked of the printer now", BiGetRealStatus(handle, &status));
  std::cout << "    status " << Hex(status) << "\n";
  Simulator().SetStatusArray(u"pipe://RP/USB002", {});

  // A reset: the printer goes through connection state 4 and comes back (state 1), which the
  // reset waits for; the window is told of the status on the way.
  Show("BiResetPrinter(handle)", BiResetPrinter(handle));
  ShowDeliveries(0);

  Show("BiCancelStatusBack(handle)", BiCancelStatusBack(handle));
  Show("BiCloseMonPrinter(handle)", BiCloseMonPrinter(handle));
  ShowTrace();
}

} // namespace demo
