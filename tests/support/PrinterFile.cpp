// A test's own program-files folder with the printers file of the spooler stand-in.
#include "support/PrinterFile.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace krv::test {

ProgramFilesWithPrinters::ProgramFilesWithPrinters() : programFiles_("ProgramFiles", folder_.Path()) {
  // The maker's stand-ins live below <program files>/KARVO: linked, not copied.
  std::error_code ignored;
  std::filesystem::create_directory_symlink(StagedProgramFiles() + "/KARVO", folder_.Path() + "/KARVO", ignored);
  std::filesystem::create_directories(folder_.Path() + "/Spooler", ignored);
}

std::string ProgramFilesWithPrinters::PrinterFilePath() const { return folder_.Path() + "/Spooler/printers.txt"; }

void ProgramFilesWithPrinters::WritePrinters(const std::string& text) const {
  // Written beside and renamed into place, so a reader never sees half a file.
  const std::string part = PrinterFilePath() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::error_code ignored;
  std::filesystem::rename(part, PrinterFilePath(), ignored);
}

void ProgramFilesWithPrinters::RemovePrinters() const {
  std::error_code ignored;
  std::filesystem::remove(PrinterFilePath(), ignored);
}

} // namespace krv::test
