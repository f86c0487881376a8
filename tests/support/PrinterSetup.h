// A test's printers, set up the way an application finds them: a program-files folder of the
// test's own holding the stand-ins, the spooler's queues of the test (the stand-in's printers
// file on Linux, the system spooler's queues on Windows), simulated printers in the port
// manager, and the library under test loaded last, so it sees all of it.
#pragma once

#include "portmgr/pmsim_control.h"
#include "support/ApiLibrary.h"
#include "support/PrinterFile.h"
#include "support/TestSystem.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace krv::test {

// The simulated port-manager address of a local port name.
std::u16string PipeAddress(const std::string& port);

// "<prefix><i>": the queue and port names of tests with several printers. Appended rather than
// prepended, which GCC 12 at -O3 misreads.
inline std::string Numbered(const char* prefix, int i) {
  std::string name(prefix);
  name += std::to_string(i);
  return name;
}

// Base of tests that drive the library through its exports against simulated printers. Its
// TearDown fails the test on every breach of the port manager's contract the simulation recorded.
class PrinterTest : public ::testing::Test {
public:
  void SetUp() override;
  void TearDown() override;

  // A simulated printer of `model` on `port` and a spooler queue `queue` for it; returns the
  // device to adjust before Load().
  pmsim::Device& AddPrinter(const std::string& queue, const std::string& model, const std::string& port);
  // Adds the simulated printers, sets up the spooler's queues and loads the library.
  void Load();
  // Unloads everything and starts again with no printers, for the next case of a table.
  void Restart();
  // Opens a queue through the export; fails the test unless a handle comes back.
  int OpenQueue(const std::string& queue);
  // Waits, up to `timeoutMs`, until no client holds the lock of the simulated port `address`:
  // a read that delivered its result gives its port back just after its target returned.
  void WaitPortUnlocked(const std::u16string& address, std::uint32_t timeoutMs = 1000);
  // The test stops the print spooler service (ProgramFilesWithPrinters::TakeSpoolerService),
  // from now on and after every Restart(). Called before any printer is opened.
  void TakeSpoolerService();

  std::unique_ptr<ProgramFilesWithPrinters> programFiles_;
  std::unique_ptr<pmsim::Control> sim_;
  std::unique_ptr<ApiLibrary> api_;
  std::vector<Queue> queues_;
  std::deque<pmsim::Device> devices_; // stable references for AddPrinter
  bool spoolerRunning_ = true;        // the spooler service's state Load() sets up

private:
  bool takesSpoolerService_ = false;
};

} // namespace krv::test
