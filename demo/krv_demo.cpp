// The demonstration: an application that uses KrvStmApi against simulated printers. It sets up
// its printers (a spooler queue per printer, a simulated printer behind each), then runs each
// step, showing the calls it makes, their results and the trace lines the library wrote.
#include "demo.h"

#include <iostream>

int main() {
  std::cout << "KrvStmApi demonstration against simulated printers\n";
  demo::SetUpPrinters();
  demo::OpenAndClose();
  demo::StatusAndNotifications();
  demo::CheckReading();
  demo::ScanningACheck();
  demo::DeviceControl();
  return 0;
}
