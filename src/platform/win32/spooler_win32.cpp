// Windows side of the spooler block of the platform layer: the print spooler, the service
// control manager, and the ANSI case rules of the C runtime.
#include "platform/platform.h"

#include <windows.h>
#include <winspool.h>

#include <cstddef>
#include <cstring>

namespace krv::platform {

// Passes printer queries to the ANSI spooler functions and reads a service's state from the
// service control manager. The spooler fills the caller's buffer with PRINTER_INFO_2A records, so
// these checks stop the build if PrinterInfo2 drifts from that layout. A printer handle lasts from
// OpenPrinterByName to ClosePrinter, while ServiceStatus closes its own handles.
static_assert(sizeof(spooler::PrinterInfo2) == sizeof(PRINTER_INFO_2A));
static_assert(offsetof(spooler::PrinterInfo2, pPortName) == offsetof(PRINTER_INFO_2A, pPortName));
static_assert(offsetof(spooler::PrinterInfo2, pDriverName) == offsetof(PRINTER_INFO_2A, pDriverName));
static_assert(offsetof(spooler::PrinterInfo2, pSecurityDescriptor) == offsetof(PRINTER_INFO_2A, pSecurityDescriptor));
static_assert(offsetof(spooler::PrinterInfo2, AveragePPM) == offsetof(PRINTER_INFO_2A, AveragePPM));

// `capacity` counts the terminator, which must lie within it.
void AnsiUpperCase(char* text, std::size_t capacity) {
  if (text != nullptr && capacity != 0) ::_strupr_s(text, capacity);
}

bool AnsiEqualNoCase(std::string_view a, std::string_view b) {
  // Comparing sizes first keeps the comparison inside both views, and the empty case avoids
  // passing on a null data pointer.
  return a.size() == b.size() && (a.empty() || ::_strnicmp(a.data(), b.data(), a.size()) == 0);
}

namespace spooler {

bool OpenPrinterByName(const char* printerName, PrinterHandle* printer) {
  HANDLE handle = nullptr;
  const BOOL opened = ::OpenPrinterA(const_cast<char*>(printerName), &handle, nullptr);
  *printer = opened ? handle : nullptr;
  return opened != FALSE;
}

bool GetPrinter2(PrinterHandle printer, void* buffer, std::uint32_t size, std::uint32_t* needed) {
  DWORD need = 0;
  // With too small a buffer this fails but still reports the bytes needed, so callers ask once for
  // the size and again with the room. The strings lie in the same buffer as the record, which must
  // outlive their use.
  const BOOL ok = ::GetPrinterA(static_cast<HANDLE>(printer), 2, static_cast<BYTE*>(buffer), size, &need);
  *needed = need;
  return ok != FALSE;
}

bool EnumPrinters2(std::uint32_t flags, void* buffer, std::uint32_t size, std::uint32_t* needed,
                   std::uint32_t* returned) {
  DWORD need = 0;
  DWORD count = 0;
  const BOOL ok = ::EnumPrintersA(flags, nullptr, 2, static_cast<BYTE*>(buffer), size, &need, &count);
  *needed = need;
  *returned = count;
  return ok != FALSE;
}

bool ClosePrinter(PrinterHandle printer) { return ::ClosePrinter(static_cast<HANDLE>(printer)) != FALSE; }

} // namespace spooler

namespace service {

ServiceStatus::ServiceStatus(const WChar* serviceName) {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return;
  SC_HANDLE service = ::OpenServiceW(manager, serviceName, SERVICE_QUERY_STATUS);
  if (service == nullptr) {
    // Closing the manager could overwrite the reason the open failed, so it is kept and put back.
    const DWORD error = ::GetLastError();
    ::CloseServiceHandle(manager);
    ::SetLastError(error);
    return;
  }
  manager_ = manager;
  service_ = service;
}

ServiceStatus::~ServiceStatus() {
  if (service_ != nullptr) ::CloseServiceHandle(static_cast<SC_HANDLE>(service_));
  if (manager_ != nullptr) ::CloseServiceHandle(static_cast<SC_HANDLE>(manager_));
}

// Asks afresh on each call. A service that is paused or still starting counts as not running, and
// so does a failed query.
bool ServiceStatus::IsRunning() const {
  if (service_ == nullptr) return false;
  SERVICE_STATUS status{};
  return ::QueryServiceStatus(static_cast<SC_HANDLE>(service_), &status) != FALSE &&
         status.dwCurrentState == SERVICE_RUNNING;
}

} // namespace service
} // namespace krv::platform
