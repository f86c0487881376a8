// What the status tests share: a printer model of their own that has every status export (its
// masks chosen per test), the printer "Lane" on USB002 with it, and a record of what the
// notification targets received.
#pragma once

#include "support/PrinterSetup.h"
#include "support/Received.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace krv::test {

// One delivery as a target saw it.
struct Delivery {
  Delivery(std::uint32_t v = 0, std::uint32_t s = 0, std::string p = {}) : value(v), second(s), port(std::move(p)) {}
  std::uint32_t value = 0;
  std::uint32_t second = 0; // the battery kind's second byte
  std::string port;         // what an Ex target received, or the battery window form's name buffer
  std::uintptr_t wParam = 0; // the window form's WM_COMMAND
  std::intptr_t lParam = 0;
};

// What the targets of a test received, in the order it came.
class Deliveries : public Received<Delivery> {
public:
  using Received::Add;
  void Add(std::uint32_t value) { Add(Delivery{value}); }
  // The values alone.
  std::vector<std::uint32_t> Values() const;
};

// A model document of the tests' own ("RP-QSTAT") with every status export, the real-time
// status queries of `realTime` (XML elements; by default the plain status byte queries) and
// the two masks.
std::string StatusModel(std::uint32_t statusMask = 0xFFFFFFFFu, std::uint32_t inkMask = 0xFFFF,
                        const std::string& realTime = "", std::uint32_t customBits = 0);

class StatusTest : public PrinterTest {
public:
  void SetUp() override;
  // Serves `document` as the model of the printer "Lane" (before the open).
  void UseModel(const std::string& document);
  // The printer "Lane" on USB002 with the model above; returns the device to adjust.
  pmsim::Device& AddLane();
  // AddLane, Load and the open: the handle.
  int OpenLane();
  // Waits until the simulated port delivered what was sent to it.
  void Settle() { sim_->WaitIdle(Port()); }
  static std::u16string Port() { return PipeAddress("USB002"); }
  std::uint32_t Status(int handle);

  std::unique_ptr<ScratchFolder> documents_;
  std::unique_ptr<ScopedEnv> served_;
};

} // namespace krv::test
