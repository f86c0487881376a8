// Step: opening a printer by its queue name and by its port name, locking and unlocking its
// port, and closing it.
#include "demo.h"

#include <iostream>

namespace demo {

void OpenAndClose() {
  Step("Opening by queue name, locking, unlocking, closing");
  const int handle = Show("BiOpenMonPrinter(KRV_TYPE_PRINTER, \"Receipt\")", BiOpenMonPrinter(KRV_TYPE_PRINTER, "Receipt"));
  Show("BiLockPrinter(handle, 1000)", BiLockPrinter(handle, 1000));
  Show("BiUnlockPrinter(handle)", BiUnlockPrinter(handle));
  Show("BiCloseMonPrinter(handle)", BiCloseMonPrinter(handle));
  ShowTrace();

  Step("Opening by port name (usb002 is looked up as USB002)");
  const int byPort = Show("BiOpenMonPrinter(KRV_TYPE_PORT, \"usb002\")", BiOpenMonPrinter(KRV_TYPE_PORT, "usb002"));
  Show("BiOpenMonPrinter(KRV_TYPE_PRINTER, \"Receipt\") again on this thread",
       BiOpenMonPrinter(KRV_TYPE_PRINTER, "Receipt"));
  Show("BiCloseMonPrinter(handle)", BiCloseMonPrinter(byPort));
  Show("BiOpenMonPrinter(KRV_TYPE_PRINTER, \"Nobody\")", BiOpenMonPrinter(KRV_TYPE_PRINTER, "Nobody"));
  ShowTrace();
}

} // namespace demo
