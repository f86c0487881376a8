// A program-files folder of a test's own with the stand-ins, and the spooler's printers of the
// test: on Linux the printers file of the spooler stand-in in that folder, on Windows the queues
// of the system's spooler, which lie in a registry of the test's own (see SetSpoolerQueues), so
// that tests running at the same time never share printers. The stand-ins staged in the build
// tree are linked (or copied) into it, each on its own, so a test may remove one; it is the
// library's program-files folder for the object's life (ScopedProgramFiles).
#pragma once

#include "support/SpoolerQueues.h"
#include "support/TestSystem.h"

#include <memory>
#include <string>
#include <vector>

namespace krv::test {

class SpoolerServiceHold;

class ProgramFilesWithPrinters {
public:
  ProgramFilesWithPrinters();
  ~ProgramFilesWithPrinters();
  ProgramFilesWithPrinters(const ProgramFilesWithPrinters&) = delete;
  ProgramFilesWithPrinters& operator=(const ProgramFilesWithPrinters&) = delete;

  // Makes these queues the spooler's printers, with its service running or stopped; a failure
  // fails the test.
  void SetPrinters(const std::vector<Queue>& queues, bool spoolerRunning);
  // Says that the test stops the print spooler service. On Windows the service is the machine's,
  // shared by every test that runs at the same time: this waits until no other test with
  // printers runs, none starts until this object goes, and the service runs again at its end.
  // Taken before any printer is opened. On Linux the service is the printers file's: nothing to do.
  void TakeSpoolerService();

#ifndef _WIN32
  // The printers file itself (the spooler stand-in's): written with this text, or removed.
  void WritePrinters(const std::string& text) const;
  void RemovePrinters() const;
  std::string PrinterFilePath() const;
#endif
  const std::string& Path() const { return folder_.Path(); }
  // Where the port-manager stand-in lies below it.
  std::string PortManagerPath() const;

private:
  std::unique_ptr<SpoolerServiceHold> service_; // Windows: shared while the object lives
  ScratchFolder folder_;
  std::string staged_ = StagedProgramFiles(); // taken before programFiles_ points elsewhere
  ScopedProgramFiles programFiles_;
};

} // namespace krv::test
