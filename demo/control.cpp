// Step: what the till does all day besides printing: opening the drawer, reading the printer's
// type and a maintenance counter, sending a command of the shop's own data file, and reading
// the ink information of the printer with an ink cartridge.
#include "demo.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace demo {

void DeviceControl() {
  Step("At the till: the drawer, the printer's type and a counter, a data-file command");
  // The receipt printer has printed a while: its counter 20 stands at 1583; its paper sensor
  // answers 0x12 (nothing to report).
  Simulator().SetNumber(u"pipe://RP/USB002", u"Printer.Counter.20", 1583);
  Simulator().SetStatusArray(u"pipe://RP/USB002", {0, 0, 0, 0, 0x12, 0, 0, 0, 0, 0, 0, 0, 0});
  const int handle = Show("BiOpenMonPrinter(KRV_TYPE_PRINTER, \"Receipt\")", BiOpenMonPrinter(KRV_TYPE_PRINTER, "Receipt"));
  Show("BiOpenDrawer(handle, 1, 2)", BiOpenDrawer(handle, 1, 2));

  uint8_t typeId = 0, font = 0, variant = 0, special = 0;
  Show("BiGetType(handle, &typeId, &font, &variant, &special)", BiGetType(handle, &typeId, &font, &variant, &special));
  std::printf("    type id %u, font %u, variant %u, special %u\n", typeId, font, variant, special);
  uint32_t counter = 0;
  Show("BiGetCounter(handle, 20, &counter)", BiGetCounter(handle, 20, &counter));
  std::printf("    counter 20: %u\n", counter);

  // The shop keeps its own commands in a data file: one asks for the real-time status byte.
  const std::string path = (std::filesystem::temp_directory_path() / "krv-demo-commands.txt").string();
  std::ofstream(path) << "# the shop's own commands\nPAPER=10 04 04 # paper sensor status\n";
  Show("BiSendDataFile(handle, \"" + path + "\")", BiSendDataFile(handle, path.c_str()));
  uint8_t reply[4] = {};
  uint32_t size = sizeof reply;
  Show("BiDirectSendRead(handle, \"PAPER\", \"Realtime\", &size, reply, 1000, 0)",
       BiDirectSendRead(handle, "PAPER", "Realtime", &size, reply, 1000, 0));
  std::printf("    %u byte(s) back, the first 0x%02X\n", size, reply[0]);
  Show("BiCloseMonPrinter(handle)", BiCloseMonPrinter(handle));
  std::filesystem::remove(path);
  ShowTrace();

  Step("The ink of the check printer");
  const int checks = Show("BiOpenMonPrinter(KRV_TYPE_PRINTER, \"Checks\")", BiOpenMonPrinter(KRV_TYPE_PRINTER, "Checks"));
  InkInformationRecord ink = {};
  Show("BiGetInkInformation(checks, &ink)", BiGetInkInformation(checks, &ink));
  std::printf("    level %u, code %s, cartridge type %u (%s), text %s\n", ink.inkLevel, ink.code, ink.cartridgeType,
              ink.modelName, ink.cartridgeText);
  Show("BiCloseMonPrinter(checks)", BiCloseMonPrinter(checks));
  ShowTrace();
}

} // namespace demo
