// What the demonstration's steps share: the simulated printers it sets up, the trace it shows,
// and a few lines of output formatting.
#pragma once

#include "KrvStmApi.h"
#include "portmgr/pmsim_control.h"

#include <condition_variable>
#include <mutex>
#include <string>

namespace demo {

// The simulated port manager the library loaded, for setting up and driving its printers.
pmsim::Control& Simulator();

// The printers of the demonstration: one queue "Receipt" (an RP-Q300 on USB002), one
// "Presenter" (an RP-Q1200 on USB003) and one "Checks" (an RP-Q5400V on USB004).
void SetUpPrinters();

// A notification a step waits for: the application's function (on the library's thread) calls
// Arrived(), the step waits up to ten seconds for it.
class Notification {
public:
  void Arrived();
  void Wait();

private:
  std::mutex lock_;
  std::condition_variable arrived_;
  bool delivered_ = false;
};

// A heading for the next step.
void Step(const std::string& title);
// Prints one call and its result.
int Show(const std::string& call, int result);
// Prints the trace lines written since the last call.
void ShowTrace();

// The steps, in the order main runs them.
void OpenAndClose();
// Status notifications, the cached and the real-time status (status.cpp).
void StatusAndNotifications();
// A check read and its magnetic-ink line (check_reader.cpp).
void CheckReading();
// A scanned check, its front and magnetic-ink band stored as files (scanner.cpp).
void ScanningACheck();
void DeviceControl();

} // namespace demo
