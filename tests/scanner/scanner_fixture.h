// A printer with a scanner, opened by a printer object in this program against the simulated
// port manager, for the scanner's device operations and the scanning exports' bodies; and a
// stand-in for the scanner notification that delivers each block the printer sends for the scan
// busy at that moment, as the notification does.
#pragma once

#include "imaging/ScanBlock.h"
#include "support/InProcessPrinter.h"
#include "support/ScannerCommands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace krv::test {

using Bytes = std::vector<std::uint8_t>;
using Read = CExScanData::Read;

inline const std::u16string kScannerPort = u"pipe://RP/USB002";

// Opens printers of a model of its choice; each test starts with a fresh simulation.
class ScannerTest : public InProcessPrinterTest {
protected:
  void TearDown() override {
    if (delivery_ != 0) {
      EXPECT_EQ(sim_.Api().Close(delivery_), 0u);
    }
    InProcessPrinterTest::TearDown();
  }

  CPosAgent& Agent() { return *agents_.front()->Device(); }
  CExScanData& Scan() { return agents_.front()->ScanData(); }

  // What the printer received from now on.
  void Mark() { mark_ = sim_.Sent(kScannerPort).size(); }
  std::vector<Bytes> Sent() {
    std::vector<Bytes> all = sim_.Sent(kScannerPort);
    return std::vector<Bytes>(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark_, all.size())), all.end());
  }
  std::uint32_t LockDepth() { return sim_.Port(kScannerPort).lockDepth; }
  // Answers `command` with `reply` from now on.
  void Answer(const Bytes& command, const Bytes& reply) {
    ASSERT_EQ(sim_.Script(kScannerPort, pmsim::Rule::Exact(command).Reply(reply)), 0u);
  }

  // From now on each scanner block is delivered for the scan then pending (once its start
  // resolved): its request takes the image and the read ends. (The agent's own event handler sees each block first; with no
  // scanner notification registered it ejects the document and leaves the scan to this one.)
  void DeliverBlocks() {
    ASSERT_EQ(sim_.Api().Open(kScannerPort.c_str(), &delivery_, 1), 0u);
    ASSERT_EQ(sim_.Api().RegisterCallback(delivery_, 0x2004A, &ScannerTest::OnBlock, this), 0u);
  }
  static void OnBlock(void* context, std::uint32_t, const void* data, std::uint64_t size) {
    auto* self = static_cast<ScannerTest*>(context);
    CExScanData& scan = self->agents_.front()->ScanData();
    if (!scan.AwaitStart(Read::Scan)) return;
    const CExScanData::Ticket ticket = scan.BeginDelivery(Read::Scan);
    if (ticket == 0) return;
    ScanBlock block;
    ParseScanBlock(static_cast<const std::uint8_t*>(data), size, block);
    // Counted before TakeDelivery, which already lets a waiting re-read return.
    ++self->delivered_;
    scan.TakeDelivery(ticket, block);
    scan.EndRead(Read::Scan, ticket);
  }

  std::size_t mark_ = 0;
  std::uint64_t delivery_ = 0;
  std::atomic<int> delivered_{0};
};

} // namespace krv::test
