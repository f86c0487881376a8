// A test's printers, set up the way an application finds them: a program-files folder of the
// test's own holding the stand-ins and the spooler's printers file, simulated printers in the
// port manager, and the library under test loaded last, so it sees all of it.
#pragma once

#include "portmgr/pmsim_control.h"
#include "support/ApiLibrary.h"
#include "support/PrinterFile.h"
#include "support/TestSystem.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

// Skips the test on Windows: there the printers are the queues of the system's spooler, which
// the tests cannot set up yet; the printers file is the Linux spooler stand-in's.
#ifdef _WIN32
#define KRV_SKIP_WITHOUT_TEST_QUEUES() \
  GTEST_SKIP() << "Linux only for now: test printer queues are the spooler stand-in's printers file"
#else
#define KRV_SKIP_WITHOUT_TEST_QUEUES() static_cast<void>(0)
#endif

namespace krv::test {

// A spooler queue of a test printer.
struct Queue {
  std::string name;   // the printer-queue name
  std::string driver; // the driver name, which chooses the model
  std::string ports;  // the port (or ports, comma-separated)
  std::string server; // the host of a connected printer, empty for a local one
};
// The printers file naming these queues, with the spooler's service state.
std::string PrintersFileText(const std::vector<Queue>& queues, bool spoolerRunning);

// The simulated port-manager address of a local port name.
std::u16string PipeAddress(const std::string& port);
// The driver name a queue of `model` ("RP-Q300") has.
std::string DriverOf(const std::string& model);

// Base of tests that drive the library through its exports against simulated printers.
class PrinterTest : public ::testing::Test {
public:
  void SetUp() override;
  void TearDown() override;

  // A simulated printer of `model` on `port` and a spooler queue `queue` for it; returns the
  // device to adjust before Load().
  pmsim::Device& AddPrinter(const std::string& queue, const std::string& model, const std::string& port);
  // Adds the simulated printers, writes the printers file and loads the library.
  void Load();
  // Unloads everything and starts again with no printers, for the next case of a table.
  void Restart();
  // Opens a queue through the export; fails the test unless a handle comes back.
  int OpenQueue(const std::string& queue);

  std::unique_ptr<ProgramFilesWithPrinters> programFiles_;
  std::unique_ptr<pmsim::Control> sim_;
  std::unique_ptr<ApiLibrary> api_;
  std::vector<Queue> queues_;
  std::deque<pmsim::Device> devices_; // stable references for AddPrinter
  bool spoolerRunning_ = true;        // what the printers file says of the spooler service

private:
  // While a test is skipped (on Windows, see SetUp): what the fixtures built on this one still
  // report as they set up and tear down, without the printers they expected, is kept from the
  // test's result.
  ::testing::TestPartResultArray unheard_;
  std::unique_ptr<::testing::ScopedFakeTestPartResultReporter> quiet_;
};

} // namespace krv::test
