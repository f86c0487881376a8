// The printers the device-operation tests drive through the built library: one of each shipped
// model, open, with helpers to read what the simulated printers were sent.
#pragma once

#include "support/PrinterSetup.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace krv::test {

using pmsim::Bytes;

// The ports of the three printers.
inline const std::string kReceiptPort = "USB002";   // RP-Q300: drawer
inline const std::string kPresenterPort = "USB003"; // RP-Q1200: presenter, power
inline const std::string kChecksPort = "USB004";    // RP-Q5400V: stamp, ink, check reader

// A number as the trace lines show it with "%.8X".
std::string Hex8(std::uint32_t value);

class DeviceOperations : public PrinterTest {
public:
  void TearDown() override;

  // Adds the three printers (AddPrinter's devices may be adjusted before), loads the library
  // and opens them.
  void OpenPrinters();
  void AddPrinters();
  void LoadAndOpen();

  // What the printer on `port` was sent, command by command, since the last Mark() (or the open).
  std::vector<Bytes> Sent(const std::string& port) const;
  void Mark();
  // Whether a command sent to `port` since the mark begins with `prefix`.
  bool WasSent(const std::string& port, const Bytes& prefix) const;
  pmsim::PortInfo PortOf(const std::string& port) const { return sim_->Port(PipeAddress(port)); }

  std::map<std::string, std::size_t> marks_;
  int receipt_ = 0;
  int presenter_ = 0;
  int checks_ = 0;
};

} // namespace krv::test
