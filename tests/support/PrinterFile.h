// A program-files folder of a test's own, holding the printers file of the print spooler's
// stand-in, so that tests running at the same time never share one. The stand-ins staged in the
// build tree are linked (or copied) into it, each on its own, so a test may remove one;
// it is the library's program-files folder for the object's life (ScopedProgramFiles).
#pragma once

#include "support/TestSystem.h"

#include <string>

namespace krv::test {

class ProgramFilesWithPrinters {
public:
  ProgramFilesWithPrinters();
  ~ProgramFilesWithPrinters() = default;
  ProgramFilesWithPrinters(const ProgramFilesWithPrinters&) = delete;
  ProgramFilesWithPrinters& operator=(const ProgramFilesWithPrinters&) = delete;

  // Writes the printers file (<folder>/Spooler/printers.txt) with this text.
  void WritePrinters(const std::string& text) const;
  // Removes the printers file.
  void RemovePrinters() const;
  const std::string& Path() const { return folder_.Path(); }
  std::string PrinterFilePath() const;
  // Where the port-manager stand-in lies below it.
  std::string PortManagerPath() const;

private:
  ScratchFolder folder_;
  std::string staged_ = StagedProgramFiles(); // taken before programFiles_ points elsewhere
  ScopedProgramFiles programFiles_;
};

} // namespace krv::test
