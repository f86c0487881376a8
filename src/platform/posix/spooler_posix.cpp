// Linux side of the spooler block of the platform layer: the print spooler's stand-in with its
// table of printers, the state of its service, and the ANSI case rules for UTF-8 text.
#include "platform/posix/spooler_standin.h"

#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

namespace krv::platform {

void AnsiUpperCase(char* text, std::size_t capacity) {
  if (text == nullptr) return;
  for (std::size_t i = 0; i < capacity && text[i] != 0; ++i) {
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
  }
}

bool AnsiEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

namespace spooler {
namespace {

constexpr std::uint32_t kErrorServiceDoesNotExist = 1060; // ERROR_SERVICE_DOES_NOT_EXIST
constexpr std::size_t kLargestPrinterFile = 1u << 20;

struct OpenedPrinter {
  standin::Printer printer;
};

struct Fault {
  bool armed = false;
  std::uint32_t error = 0;
  unsigned skip = 0;
};

// Everything the stand-in holds, behind one lock.
struct StandIn {
  std::mutex lock;
  bool useTestTable = false;
  standin::Table testTable;
  bool fileRead = false;
  std::string fileText;
  standin::Table fileTable;
  std::optional<bool> running;
  std::array<Fault, 3> faults;
  std::set<OpenedPrinter*> opened;

  // The table now in force; the printers file is read again when its text has changed.
  const standin::Table& Current() {
    if (useTestTable) return testTable;
    std::string text;
    ReadPrinterFile(text);
    if (!fileRead || text != fileText) {
      fileTable = standin::ParsePrinterFile(text);
      fileText = std::move(text);
      fileRead = true;
    }
    return fileTable;
  }

  bool Running(const standin::Table& table) const { return running.has_value() ? *running : table.running; }

  // The table a call of this kind answers from, or null when the call fails: a failure is armed
  // for it or the spooler does not run. LastError() then tells why.
  const standin::Table* Admit(standin::Call call) {
    Fault& fault = faults[static_cast<std::size_t>(call)];
    if (fault.armed) {
      if (fault.skip > 0) {
        --fault.skip;
      } else {
        fault.armed = false;
        SetLastError(fault.error);
        return nullptr;
      }
    }
    const standin::Table& table = Current();
    if (!Running(table)) {
      SetLastError(kErrorRpcUnavailable);
      return nullptr;
    }
    return &table;
  }

  // Only a regular file is read: anything else (a folder, a pipe that would block) reads as
  // no file.
  static void ReadPrinterFile(std::string& text) {
    text.clear();
    const std::string path = standin::PrinterFilePath();
    if (path.empty()) return;
    const int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return;
    struct stat about {};
    if (::fstat(file, &about) == 0 && S_ISREG(about.st_mode) && about.st_size <= static_cast<off_t>(kLargestPrinterFile)) {
      char chunk[4096];
      ssize_t got;
      while ((got = ::read(file, chunk, sizeof chunk)) > 0 && text.size() <= kLargestPrinterFile) {
        text.append(chunk, static_cast<std::size_t>(got));
      }
      if (got < 0 || text.size() > kLargestPrinterFile) text.clear();
    }
    ::close(file);
  }
};

// Constructed before, and destroyed after, every other object of the module with a default
// priority, so that the module's stop (and a watcher thread it waits for) still finds it.
__attribute__((init_priority(101))) StandIn g_standIn;

// The record's strings: "\\host" for a connected printer's server, null for what is empty.
struct RecordStrings {
  std::string server;
  const std::string* fields[4];
};

RecordStrings StringsOf(const standin::Printer& printer) {
  RecordStrings strings;
  if (!printer.server.empty()) {
    std::string_view host = printer.server;
    while (!host.empty() && host.front() == '\\') host.remove_prefix(1);
    strings.server = "\\\\" + std::string(host);
  }
  strings.fields[0] = &strings.server;
  strings.fields[1] = &printer.name;
  strings.fields[2] = &printer.ports;
  strings.fields[3] = &printer.driver;
  return strings;
}

std::size_t RecordSize(const standin::Printer& printer) {
  const RecordStrings strings = StringsOf(printer);
  std::size_t size = sizeof(PrinterInfo2);
  for (const std::string* field : strings.fields) {
    if (!field->empty()) size += field->size() + 1;
  }
  return size;
}

// Writes the records of `printers` at the start of `buffer` and their strings after them, as
// the Windows spooler packs a level-2 answer. The caller has checked the size.
void Pack(const std::vector<const standin::Printer*>& printers, unsigned char* buffer) {
  unsigned char* strings = buffer + printers.size() * sizeof(PrinterInfo2);
  const auto place = [&](const std::string& text) -> char* {
    if (text.empty()) return nullptr;
    char* at = reinterpret_cast<char*>(strings);
    std::memcpy(at, text.c_str(), text.size() + 1);
    strings += text.size() + 1;
    return at;
  };
  for (std::size_t i = 0; i < printers.size(); ++i) {
    const RecordStrings text = StringsOf(*printers[i]);
    PrinterInfo2 record{};
    record.pServerName = place(text.server);
    record.pPrinterName = place(printers[i]->name);
    record.pPortName = place(printers[i]->ports);
    record.pDriverName = place(printers[i]->driver);
    std::memcpy(buffer + i * sizeof(PrinterInfo2), &record, sizeof record);
  }
}

// The two-call protocol: packs when `size` suffices, else fails with 122.
bool Answer(const std::vector<const standin::Printer*>& printers, void* buffer, std::uint32_t size,
            std::uint32_t* needed) {
  std::size_t need = 0;
  for (const standin::Printer* printer : printers) need += RecordSize(*printer);
  *needed = static_cast<std::uint32_t>(need);
  if (size < need || (need > 0 && buffer == nullptr)) {
    SetLastError(kErrorInsufficientBuffer);
    return false;
  }
  Pack(printers, static_cast<unsigned char*>(buffer));
  return true;
}

} // namespace

bool OpenPrinterByName(const char* printerName, PrinterHandle* printer) {
  *printer = nullptr;
  std::lock_guard guard(g_standIn.lock);
  const standin::Table* table = g_standIn.Admit(standin::Call::OpenPrinter);
  if (table == nullptr) return false;
  if (printerName == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  for (const standin::Printer& known : table->printers) {
    if (!AnsiEqualNoCase(known.name, printerName)) continue;
    auto* opened = new (std::nothrow) OpenedPrinter{known};
    if (opened == nullptr) {
      SetLastError(kErrorNotEnoughMemory);
      return false;
    }
    g_standIn.opened.insert(opened);
    *printer = opened;
    return true;
  }
  SetLastError(kErrorInvalidPrinterName);
  return false;
}

bool GetPrinter2(PrinterHandle printer, void* buffer, std::uint32_t size, std::uint32_t* needed) {
  *needed = 0;
  std::lock_guard guard(g_standIn.lock);
  auto* opened = static_cast<OpenedPrinter*>(printer);
  if (g_standIn.opened.count(opened) == 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (g_standIn.Admit(standin::Call::GetPrinter) == nullptr) return false;
  return Answer({&opened->printer}, buffer, size, needed);
}

bool EnumPrinters2(std::uint32_t flags, void* buffer, std::uint32_t size, std::uint32_t* needed,
                   std::uint32_t* returned) {
  *needed = 0;
  *returned = 0;
  std::lock_guard guard(g_standIn.lock);
  const standin::Table* table = g_standIn.Admit(standin::Call::EnumPrinters);
  if (table == nullptr) return false;
  std::vector<const standin::Printer*> listed;
  for (const standin::Printer& printer : table->printers) {
    const bool connected = !printer.server.empty();
    if ((flags & (connected ? kEnumConnections : kEnumLocal)) != 0) listed.push_back(&printer);
  }
  if (!Answer(listed, buffer, size, needed)) return false;
  *returned = static_cast<std::uint32_t>(listed.size());
  return true;
}

bool ClosePrinter(PrinterHandle printer) {
  std::lock_guard guard(g_standIn.lock);
  auto* opened = static_cast<OpenedPrinter*>(printer);
  if (g_standIn.opened.erase(opened) == 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  delete opened;
  return true;
}

namespace standin {

void UseTable(Table table) {
  std::lock_guard guard(g_standIn.lock);
  g_standIn.testTable = std::move(table);
  g_standIn.useTestTable = true;
}

void UseFile() {
  std::lock_guard guard(g_standIn.lock);
  g_standIn.useTestTable = false;
}

void SetSpoolerRunning(bool running) {
  std::lock_guard guard(g_standIn.lock);
  g_standIn.running = running;
}

void FollowTable() {
  std::lock_guard guard(g_standIn.lock);
  g_standIn.running.reset();
}

void FailCall(Call call, std::uint32_t error, unsigned skip) {
  std::lock_guard guard(g_standIn.lock);
  g_standIn.faults[static_cast<std::size_t>(call)] = Fault{true, error, skip};
}

std::size_t OpenPrinterCount() {
  std::lock_guard guard(g_standIn.lock);
  return g_standIn.opened.size();
}

void Reset() {
  std::lock_guard guard(g_standIn.lock);
  g_standIn.useTestTable = false;
  g_standIn.testTable = Table{};
  g_standIn.running.reset();
  g_standIn.faults = {};
}

} // namespace standin
} // namespace spooler

namespace service {

ServiceStatus::ServiceStatus(const WChar* serviceName) {
  std::string name;
  if (serviceName == nullptr || !Utf16ToUtf8(WStringView(serviceName, WideLength(serviceName)), name) ||
      !AnsiEqualNoCase(name, "Spooler")) {
    SetLastError(spooler::kErrorServiceDoesNotExist);
    return;
  }
  manager_ = &spooler::g_standIn;
  service_ = &spooler::g_standIn;
}

ServiceStatus::~ServiceStatus() = default;

bool ServiceStatus::IsRunning() const {
  if (service_ == nullptr) return false;
  std::lock_guard guard(spooler::g_standIn.lock);
  return spooler::g_standIn.Running(spooler::g_standIn.Current());
}

} // namespace service
} // namespace krv::platform
