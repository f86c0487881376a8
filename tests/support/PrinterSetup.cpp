// Test printers: a private program-files folder with the stand-ins and the printers file, the
// simulated devices, and the library under test loaded on top of them.
#include "support/PrinterSetup.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace krv::test {
namespace {

namespace fs = std::filesystem;

fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// Links `from` to `to`, or copies it where links are not to be had.
void Place(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  std::error_code error;
#ifndef _WIN32
  fs::create_symlink(from, to, error);
  if (!error) return;
#endif
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
}

const char* const kStandIns[] = {
    "KARVO/Storefront Kit/DeviceConsole/KRTPrtMgr.dll",
    "KARVO/RelayHost/Tracewell.dll",
};

} // namespace

TestProgramFiles::TestProgramFiles() {
  for (const char* relative : kStandIns) {
    Place(PathOf(StagedProgramFiles()) / relative, PathOf(folder_.Path()) / relative);
  }
  env_ = std::make_unique<ScopedEnv>("ProgramFiles", folder_.Path());
}

std::string TestProgramFiles::PortManagerPath() const { return Path() + "/" + kStandIns[0]; }

void TestProgramFiles::AddQueue(const Queue& queue) { queues_.push_back(queue); }

void TestProgramFiles::WritePrinters(bool spoolerRunning) {
  const fs::path file = PathOf(Path()) / "Spooler" / "printers.txt";
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << "# printers of this test\n[spooler]\nstate = " << (spoolerRunning ? "running" : "stopped") << "\n";
  for (const Queue& q : queues_) {
    out << "[printer]\nname = " << q.name << "\ndriver = " << q.driver << "\nport = " << q.ports << "\n";
    if (!q.server.empty()) out << "server = " << q.server << "\n";
  }
}

std::u16string PipeAddress(const std::string& port) {
  std::u16string address = u"pipe://RP/" + std::u16string(port.begin(), port.end());
  if (!port.empty() && port.back() == ':') address.pop_back(); // the library drops one trailing colon
  return address;
}

std::string DriverOf(const std::string& model) { return "KRV " + model + " Receipt"; }

void PrinterTest::SetUp() {
  programFiles_ = std::make_unique<TestProgramFiles>();
  sim_ = std::make_unique<pmsim::Control>(programFiles_->PortManagerPath());
  ASSERT_TRUE(sim_->Loaded()) << sim_->Error();
  sim_->Reset();
}

void PrinterTest::TearDown() {
  if (api_) api_->Unload();
  api_.reset();
  if (sim_) {
    EXPECT_EQ(sim_->OpenHandles(), 0u) << "the library left ports open";
    sim_->Reset();
  }
  sim_.reset();
  programFiles_.reset();
}

void PrinterTest::Restart() {
  TearDown();
  devices_.clear();
  spoolerRunning_ = true;
  SetUp();
}

pmsim::Device& PrinterTest::AddPrinter(const std::string& queue, const std::string& model, const std::string& port) {
  programFiles_->AddQueue({queue, DriverOf(model), port, {}});
  std::u16string modelName(model.begin(), model.end());
  devices_.push_back(pmsim::Device{PipeAddress(port)}.Model(modelName));
  return devices_.back();
}

void PrinterTest::Load() {
  for (const pmsim::Device& device : devices_) ASSERT_EQ(sim_->Add(device), 0u);
  programFiles_->WritePrinters(spoolerRunning_);
  api_ = std::make_unique<ApiLibrary>();
  ASSERT_TRUE(api_->Loaded()) << api_->Error();
}

int PrinterTest::OpenQueue(const std::string& queue) {
  const int handle = api_->BiOpenMonPrinter(KRV_TYPE_PRINTER, queue.c_str());
  EXPECT_GT(handle, 0) << "opening " << queue;
  return handle;
}

} // namespace krv::test
