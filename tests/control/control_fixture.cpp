// The three printers of the device-operation tests.
#include "control_fixture.h"

#include <algorithm>
#include <cstdio>

namespace krv::test {

// Opens three simulated printers and reports what each was sent since a mark. AddPrinters must run
// before LoadAndOpen, which ends with a mark so that tests don't see the opening traffic. Mark
// stores a command count per port in marks_; Sent skips that many, and WasSent searches the rest.
std::string Hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

void DeviceOperations::AddPrinters() {
  AddPrinter("Receipt", "RP-Q300", kReceiptPort);
  AddPrinter("Presenter", "RP-Q1200", kPresenterPort);
  AddPrinter("Checks", "RP-Q5400V", kChecksPort);
}

void DeviceOperations::LoadAndOpen() {
  Load();
  receipt_ = OpenQueue("Receipt");
  presenter_ = OpenQueue("Presenter");
  checks_ = OpenQueue("Checks");
  sim_->ClearCalls();
  Mark();
}

void DeviceOperations::OpenPrinters() {
  AddPrinters();
  LoadAndOpen();
}

void DeviceOperations::TearDown() {
  if (api_) {
    for (int handle : {receipt_, presenter_, checks_}) {
      if (handle > 0) api_->BiCloseMonPrinter(handle);
    }
  }
  receipt_ = presenter_ = checks_ = 0;
  PrinterTest::TearDown();
}

std::vector<Bytes> DeviceOperations::Sent(const std::string& port) const {
  std::vector<Bytes> sent = sim_->Sent(PipeAddress(port));
  const auto mark = marks_.find(port);
  // The cap keeps the start inside the list: a mark of 5 with 3 commands gives an empty result.
  const std::size_t from = mark == marks_.end() ? 0 : std::min(mark->second, sent.size());
  return std::vector<Bytes>(sent.begin() + static_cast<std::ptrdiff_t>(from), sent.end());
}

void DeviceOperations::Mark() {
  for (const std::string& port : {kReceiptPort, kPresenterPort, kChecksPort}) {
    marks_[port] = sim_->Sent(PipeAddress(port)).size();
  }
}

bool DeviceOperations::WasSent(const std::string& port, const Bytes& prefix) const {
  for (const Bytes& sent : Sent(port)) {
    // The size test keeps std::equal from reading past a shorter command.
    if (sent.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), sent.begin())) return true;
  }
  return false;
}

} // namespace krv::test
