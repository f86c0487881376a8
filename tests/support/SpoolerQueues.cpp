// Spooler queues of simulated printers: the stand-in's printers file on Linux, printer drivers,
// queues and the print spooler service of the system on Windows.
#include "support/SpoolerQueues.h"

#ifdef _WIN32
#include <windows.h>
#include <winspool.h>

#include <vector>
#else
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#endif

namespace krv::test {

std::string DriverOf(const std::string& model) { return "KRV " + model + " Receipt"; }

#ifdef _WIN32
namespace {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string Failed(const std::string& what) { return what + " failed with error " + std::to_string(::GetLastError()); }

// Installs a printer driver of this name. Wine wants the three files named; it copies those it
// finds and needs none of them for the queue calls. Its own printer driver is named, which is in
// every prefix. Installing a driver again only writes it again.
bool InstallDriver(const std::wstring& name) {
  std::wstring driverName = name;
  wchar_t file[] = L"wineps.drv";
  wchar_t dataType[] = L"RAW";
  DRIVER_INFO_3W info{};
  info.cVersion = 3;
  info.pName = driverName.data();
  info.pDriverPath = file;
  info.pDataFile = file;
  info.pConfigFile = file;
  info.pDefaultDataType = dataType;
  return ::AddPrinterDriverExW(nullptr, 3, reinterpret_cast<BYTE*>(&info), APD_COPY_NEW_FILES) != FALSE;
}

bool AddQueue(const Queue& queue) {
  std::wstring name = Wide(queue.name);
  std::wstring driver = Wide(queue.driver);
  std::wstring ports = Wide(queue.ports);
  wchar_t processor[] = L"WinPrint";
  wchar_t dataType[] = L"RAW";
  PRINTER_INFO_2W info{};
  info.pPrinterName = name.data();
  info.pDriverName = driver.data();
  info.pPortName = ports.data();
  info.pPrintProcessor = processor;
  info.pDatatype = dataType;
  const HANDLE printer = ::AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
  if (printer == nullptr) return false;
  ::ClosePrinter(printer);
  return true;
}

bool DeleteQueue(const wchar_t* name) {
  PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  if (!::OpenPrinterW(const_cast<wchar_t*>(name), &printer, &access)) return false;
  const bool deleted = ::DeletePrinter(printer) != FALSE;
  ::ClosePrinter(printer);
  return deleted;
}

// The local queues as the spooler lists them at level 2 (empty when it lists none).
std::vector<BYTE> LocalQueues(DWORD& count) {
  DWORD needed = 0;
  count = 0;
  ::EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed);
  if (needed == 0 || !::EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &count)) count = 0;
  return buffer;
}

bool Lists(const std::vector<Queue>& queues, const PRINTER_INFO_2W& record) {
  for (const Queue& queue : queues) {
    if (Wide(queue.name) == record.pPrinterName && record.pDriverName != nullptr && Wide(queue.driver) == record.pDriverName &&
        record.pPortName != nullptr && Wide(queue.ports) == record.pPortName) {
      return true;
    }
  }
  return false;
}

class ServiceHandle {
public:
  explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ServiceHandle() {
    if (handle_ != nullptr) ::CloseServiceHandle(handle_);
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  SC_HANDLE Get() const { return handle_; }

private:
  SC_HANDLE handle_;
};

// Starts or stops the print spooler service, and waits (up to 10 s) until it runs or has stopped.
std::string SetSpoolerService(bool running) {
  const ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.Get() == nullptr) return Failed("OpenSCManagerW");
  const ServiceHandle service(::OpenServiceW(manager.Get(), L"Spooler", SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (service.Get() == nullptr) return Failed("OpenServiceW Spooler");
  const DWORD wanted = running ? SERVICE_RUNNING : SERVICE_STOPPED;
  for (int i = 0; i < 1000; ++i) {
    SERVICE_STATUS status{};
    if (!::QueryServiceStatus(service.Get(), &status)) return Failed("QueryServiceStatus");
    if (status.dwCurrentState == wanted) return {};
    // Asked once the service is at rest; another process may be asking at the same time.
    if (running && status.dwCurrentState == SERVICE_STOPPED) ::StartServiceW(service.Get(), 0, nullptr);
    if (!running && status.dwCurrentState == SERVICE_RUNNING) ::ControlService(service.Get(), SERVICE_CONTROL_STOP, &status);
    ::Sleep(10);
  }
  return running ? "the print spooler service did not start" : "the print spooler service did not stop";
}

} // namespace

std::string SetSpoolerQueues(const std::string& /*programFiles*/, const std::vector<Queue>& queues, bool spoolerRunning) {
  DWORD count = 0;
  const std::vector<BYTE> listed = LocalQueues(count);
  const auto* records = reinterpret_cast<const PRINTER_INFO_2W*>(listed.data());
  std::vector<std::wstring> kept;
  for (DWORD i = 0; i < count; ++i) {
    if (Lists(queues, records[i])) {
      kept.emplace_back(records[i].pPrinterName);
    } else if (!DeleteQueue(records[i].pPrinterName)) {
      return Failed("DeletePrinter");
    }
  }
  for (const Queue& queue : queues) {
    if (!queue.server.empty()) return "connected printer " + queue.name + ": Wine's spooler has no printers of other machines";
    bool there = false;
    for (const std::wstring& name : kept) there = there || name == Wide(queue.name);
    if (there) continue;
    if (!InstallDriver(Wide(queue.driver))) return Failed("AddPrinterDriverExW " + queue.driver);
    if (!AddQueue(queue)) return Failed("AddPrinterW " + queue.name);
    kept.push_back(Wide(queue.name));
  }
  return SetSpoolerService(spoolerRunning);
}

#else

namespace {

// The printers file naming these queues, with the spooler's service state.
std::string PrintersFileText(const std::vector<Queue>& queues, bool spoolerRunning) {
  std::ostringstream out;
  out << "# printers of this program\n[spooler]\nstate = " << (spoolerRunning ? "running" : "stopped") << "\n";
  for (const Queue& q : queues) {
    out << "[printer]\nname = " << q.name << "\ndriver = " << q.driver << "\nport = " << q.ports << "\n";
    if (!q.server.empty()) out << "server = " << q.server << "\n";
  }
  return out.str();
}

} // namespace

std::string PrintersFilePath(const std::string& programFiles) { return programFiles + "/Spooler/printers.txt"; }

std::string WritePrintersFile(const std::string& programFiles, const std::string& text) {
  namespace fs = std::filesystem;
  const fs::path file(std::u8string(reinterpret_cast<const char8_t*>(PrintersFilePath(programFiles).c_str())));
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  // Written beside and renamed into place.
  fs::path part = file;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return "writing " + part.string() + " failed";
  }
  fs::rename(part, file, error);
  return error ? "renaming " + part.string() + " failed: " + error.message() : std::string();
}

std::string SetSpoolerQueues(const std::string& programFiles, const std::vector<Queue>& queues, bool spoolerRunning) {
  return WritePrintersFile(programFiles, PrintersFileText(queues, spoolerRunning));
}

#endif

} // namespace krv::test
