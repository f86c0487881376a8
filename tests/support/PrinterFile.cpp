// A test's own program-files folder with the printers file of the spooler stand-in.
#include "support/PrinterFile.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace krv::test {

namespace {

namespace fs = std::filesystem;

constexpr char kPortManager[] = "KARVO/Storefront Kit/DeviceConsole/KRTPrtMgr.dll";
constexpr char kTraceLibrary[] = "KARVO/RelayHost/Tracewell.dll";

fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// Links `from` to `to`, or copies it where links are not to be had.
void Place(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_directories(to.parent_path(), error);
#ifndef _WIN32
  fs::create_symlink(from, to, error);
  if (!error) return;
#endif
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
}

} // namespace

ProgramFilesWithPrinters::ProgramFilesWithPrinters() : programFiles_(folder_.Path()) {
  for (const char* standIn : {kPortManager, kTraceLibrary}) {
    Place(PathOf(staged_) / standIn, PathOf(folder_.Path()) / standIn);
  }
  std::error_code ignored;
  std::filesystem::create_directories(folder_.Path() + "/Spooler", ignored);
}

std::string ProgramFilesWithPrinters::PrinterFilePath() const { return folder_.Path() + "/Spooler/printers.txt"; }

std::string ProgramFilesWithPrinters::PortManagerPath() const { return folder_.Path() + "/" + kPortManager; }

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
