// Test printers: a private program-files folder with the stand-ins, the spooler's queues, the
// simulated devices, and the library under test loaded on top of them.
#include "support/PrinterSetup.h"

namespace krv::test {

std::u16string PipeAddress(const std::string& port) {
  std::u16string address = u"pipe://RP/" + std::u16string(port.begin(), port.end());
  if (!port.empty() && port.back() == ':') address.pop_back(); // the library drops one trailing colon
  return address;
}

void PrinterTest::SetUp() {
  programFiles_ = std::make_unique<ProgramFilesWithPrinters>();
  sim_ = std::make_unique<pmsim::Control>(programFiles_->PortManagerPath());
  ASSERT_TRUE(sim_->Loaded()) << sim_->Error();
  sim_->Reset();
  if (takesSpoolerService_) programFiles_->TakeSpoolerService();
}

void PrinterTest::TearDown() {
  if (api_) api_->Unload();
  api_.reset();
  if (sim_) {
    EXPECT_EQ(sim_->OpenHandles(), 0u) << "the library left ports open";
    // Read after the unload, so the closes' own breaches count too; the reset forgets them.
    for (const pmsim::Violation& v : sim_->Violations()) ADD_FAILURE() << "port manager saw: " << v.text;
    sim_->Reset();
  }
  sim_.reset();
  programFiles_.reset();
}

void PrinterTest::Restart() {
  TearDown();
  devices_.clear();
  queues_.clear();
  spoolerRunning_ = true;
  SetUp();
}

pmsim::Device& PrinterTest::AddPrinter(const std::string& queue, const std::string& model, const std::string& port) {
  queues_.push_back({queue, DriverOf(model), port, {}});
  std::u16string modelName(model.begin(), model.end());
  devices_.push_back(pmsim::Device{PipeAddress(port)}.Model(modelName));
  return devices_.back();
}

void PrinterTest::Load() {
  for (const pmsim::Device& device : devices_) ASSERT_EQ(sim_->Add(device), 0u);
  programFiles_->SetPrinters(queues_, spoolerRunning_);
  api_ = std::make_unique<ApiLibrary>();
  ASSERT_TRUE(api_->Loaded()) << api_->Error();
}

int PrinterTest::OpenQueue(const std::string& queue) {
  const int handle = api_->BiOpenMonPrinter(KRV_TYPE_PRINTER, queue.c_str());
  EXPECT_GT(handle, 0) << "opening " << queue;
  return handle;
}

void PrinterTest::WaitPortUnlocked(const std::u16string& address, std::uint32_t timeoutMs) {
  for (std::uint32_t waited = 0; waited < timeoutMs && sim_->Port(address).lockDepth != 0; waited += 5) platform::SleepMs(5);
}

void PrinterTest::TakeSpoolerService() {
  takesSpoolerService_ = true;
  if (programFiles_) programFiles_->TakeSpoolerService();
}

} // namespace krv::test
