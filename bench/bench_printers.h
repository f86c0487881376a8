// Simulated printers for the benchmarks: a program-files folder of the benchmark's own holding
// the port-manager stand-in and a printers file with one queue per printer ("Lane<n>" on port
// USB<100 + n>), the library's start in this program, the printers opened by queue name, and all
// of it ended again.
#pragma once

#include "KrvStmApi.h"
#include "api/Module.h"
#include "device/CPortHandlerInterface.h"
#include "portmgr/pmsim_abi.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

inline std::string LaneQueue(int lane) { return "Lane" + std::to_string(lane); }
inline std::string LanePort(int lane) { return "USB" + std::to_string(100 + lane); }

// Sets up `count` printers of `model` in `folder` (emptied first) and opens them; false when one
// cannot be opened. The library stays started (CloseSimulatedPrinters ends it).
inline bool OpenSimulatedPrinters(const std::filesystem::path& folder, int count, const char* model, std::vector<int>& handles) {
  namespace fs = std::filesystem;
  fs::remove_all(folder);
  const fs::path staged = fs::path(KRV_BENCH_BINARY_DIR) / "programfiles" / "KARVO" / "Storefront Kit";
  fs::create_directories(folder / "KARVO");
  fs::create_directory_symlink(staged, folder / "KARVO" / "Storefront Kit");
  fs::create_directories(folder / "Spooler");
  {
    std::ofstream printers(folder / "Spooler" / "printers.txt");
    for (int i = 0; i < count; ++i) {
      printers << "[printer]\nname = " << LaneQueue(i) << "\ndriver = KRV " << model << " Receipt\nport = " << LanePort(i) << "\n";
    }
  }
  ::setenv("ProgramFiles", folder.c_str(), 1);
  krv::ProcessAttach(nullptr);

  using AddDevice = decltype(&PmSim_AddDevice);
  auto add = reinterpret_cast<AddDevice>(krv::platform::ResolveSymbol(krv::CPortHandlerInterface::Module(), "PmSim_AddDevice"));
  if (add == nullptr) return false;
  const std::u16string modelName(model, model + std::char_traits<char>::length(model));
  handles.clear();
  for (int i = 0; i < count; ++i) {
    const std::string port = LanePort(i);
    const std::u16string address = u"pipe://RP/" + std::u16string(port.begin(), port.end());
    PmSimDeviceConfig config{};
    config.address = address.c_str();
    config.modelName = modelName.c_str();
    config.portType = u"USB";
    config.connectionState = 1;
    if (add(&config) != 0) return false;
    const int handle = BiOpenMonPrinter(KRV_TYPE_PRINTER, LaneQueue(i).c_str());
    if (handle <= 0) return false;
    handles.push_back(handle);
  }
  return true;
}

// Closes the printers OpenSimulatedPrinters opened, ends the library's start and removes `folder`.
inline void CloseSimulatedPrinters(const std::vector<int>& handles, const std::filesystem::path& folder) {
  for (const int handle : handles) BiCloseMonPrinter(handle);
  krv::ProcessDetach();
  std::filesystem::remove_all(folder);
}

} // namespace bench
