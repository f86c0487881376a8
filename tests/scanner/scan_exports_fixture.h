// A printer with a scanner driven through the exports of the built library: an RP-Q5400V on
// USB004, opened, with a scanner notification whose deliveries a test collects, and helpers to
// read what the simulated printer was sent.
#pragma once

#include "support/PrinterSetup.h"
#include "support/Received.h"
#include "support/ScannerCommands.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace krv::test {

using pmsim::Bytes;

inline const std::string kChecksPort = "USB004";

// What a scanner target saw, one entry per delivery.
struct ScanResult {
  Bytes image;              // the buffer up to the size variable (at most the capacity)
  std::uint32_t size = 0;   // the size variable
  std::uint8_t value = 0;
  std::uint8_t status = 0;
  std::uint8_t detail = 0;
  std::string portName;     // what an Ex target received
};

// The variables a scanner notification is registered with, and the deliveries seen. One per
// test program: the targets are plain functions.
struct ScanInbox : Received<ScanResult> {
  std::uint32_t size = 0;
  std::vector<std::uint8_t> buffer;
  std::uint8_t value = 0;
  std::uint8_t status = 0;
  std::uint8_t detail = 0;
  std::uint32_t capacity = 0;

  void Reset(std::uint32_t registeredSize);
  void Record(const char* portName);
};
extern ScanInbox g_scans;

int KRV_CALLBACK OnScan();
int KRV_CALLBACK OnScanEx(char* portName);

class ScannerExports : public PrinterTest {
public:
  static std::u16string Port() { return PipeAddress(kChecksPort); }

  // Adds the printer, loads the library and opens it.
  int OpenChecks();
  // Registers the function form with a buffer of `capacity` bytes.
  void Register(int handle, std::uint32_t capacity = 4u << 20);

  std::uint32_t LockDepth() { return sim_->Port(Port()).lockDepth; }
  // Waits until the printer's port is no longer locked (a delivery ends its scan last).
  bool WaitUnlocked(int ms = 5000);
  // What the printer was sent since the last Mark().
  void Mark() { mark_ = sim_->Sent(Port()).size(); }
  std::vector<Bytes> Sent();

  std::size_t mark_ = 0;
};

// A scanner data block: the 46-byte header with this status, detail, value source and image
// length, then `image`.
Bytes ScanBlockOf(const Bytes& image, std::uint8_t status = 0, std::uint8_t detail = 0, std::int32_t valueSource = 0,
                  std::uint32_t declaredLength = 0xFFFFFFFFu);

} // namespace krv::test
