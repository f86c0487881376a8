// Printer-queue and port names through the print spooler, and network hosts to dotted IPv4
// addresses. Two opens may resolve at the same time: everything here works on the caller's
// stack and buffers only.
#include "api/NameResolution.h"

#include "KrvStmApi.h"
#include "trace/CLogLibraryWrapper.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace krv {
namespace {

namespace spooler = platform::spooler;

constexpr std::size_t kNone = std::string_view::npos;
constexpr std::uint32_t kRecordSize = sizeof(spooler::PrinterInfo2);
constexpr std::uint32_t kEnumFlags = spooler::kEnumLocal | spooler::kEnumConnections;
// How often a listing of the printers is asked again when the list grew between its size
// query and the listing itself.
constexpr int kListingAttempts = 3;

template <typename Char>
std::basic_string_view<Char> ViewOf(const Char* text) {
  if (text == nullptr) return {};
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return {text, n};
}

// Copies `text` with its terminator into `out`; when it does not fit, out is left empty and
// the result is false.
template <typename Char>
bool CopyBounded(Char* out, std::size_t capacity, std::basic_string_view<Char> text) {
  if (out == nullptr || capacity == 0) return false;
  if (text.size() >= capacity) {
    out[0] = 0;
    return false;
  }
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  return true;
}

// Where the host of a network name ("\\" host "\" rest) ends: the index of the backslash after
// it, or kNone when the name is not of that form.
template <typename Char>
std::size_t HostEnd(std::basic_string_view<Char> name) {
  if (name.size() < 2 || name[0] != Char('\\') || name[1] != Char('\\')) return kNone;
  return name.find(Char('\\'), 2);
}

// The first three dot-separated parts of a host, each of at most three characters and each
// followed by a dot: where the text after the third dot begins, or kNone.
template <typename Char>
std::size_t AfterThreeShortParts(std::basic_string_view<Char> host, std::basic_string_view<Char> (*parts)[3]) {
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = host.find(Char('.'), at);
    if (dot == kNone || dot - at > 3) return kNone;
    if (parts != nullptr) (*parts)[i] = host.substr(at, dot - at);
    at = dot + 1;
  }
  return at;
}

// A part of a dotted host read as atoi reads it: blanks, a sign, the leading digits; no digits
// give 0.
int ReadDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  return negative ? -value : value;
}

void AppendDecimal(std::string& out, int value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// getaddrinfo on a host, with the level-0 line of a failing look-up.
bool LookUpHost(const char* host, char (&dotted)[platform::kDottedAddressCapacity]) {
  if (host[0] == '\\' && host[1] == '\\') host += 2;
  platform::HostLookup lookup;
  if (platform::ResolveHostIPv4(host, dotted, lookup)) return true;
  KRV_TRACE_ERROR("getaddrinfo,%S,0,%p,%p,<%.8X> at %d in %S", host, lookup.hints, lookup.results, lookup.status);
  return false;
}

std::int32_t SpoolerFailure(std::uint32_t error) {
  return error == spooler::kErrorRpcUnavailable ? KRV_ERR_SPOOLER : KRV_ERR_NO_PRINTER;
}

std::unique_ptr<unsigned char[]> Allocate(std::uint32_t size) {
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[size]());
}

// Closes an open printer on every path.
class PrinterCloser {
public:
  explicit PrinterCloser(spooler::PrinterHandle printer) : printer_(printer) {}
  ~PrinterCloser() { spooler::ClosePrinter(printer_); }
  PrinterCloser(const PrinterCloser&) = delete;
  PrinterCloser& operator=(const PrinterCloser&) = delete;

private:
  spooler::PrinterHandle printer_;
};

// The spooler's local and connected printers at level 2: 0 with the records in `buffer`, or
// the result code of the failure.
std::int32_t ListPrinters(std::unique_ptr<unsigned char[]>& buffer, std::uint32_t& count) {
  for (int attempt = 1;; ++attempt) {
    std::uint32_t needed = 0;
    std::uint32_t returned = 0;
    const bool sized = spooler::EnumPrinters2(kEnumFlags, nullptr, 0, &needed, &returned);
    if (!sized || std::uint64_t{needed} < std::uint64_t{returned} * kRecordSize) {
      const std::uint32_t error = platform::LastError();
      if (error == spooler::kErrorRpcUnavailable) return KRV_ERR_SPOOLER;
      if (error != platform::kErrorInsufficientBuffer) {
        KRV_TRACE_ERROR("EnumPrinters,PRINTER_ENUM_LOCAL|PRINTER_ENUM_CONNECTIONS,0,2,0,0,[%08x],[%08x],<%.8X> at %d in %S",
                        needed, returned, error);
        return KRV_ERR_NO_PRINTER;
      }
    }
    const std::uint32_t size = needed;
    buffer = Allocate(size);
    if (!buffer) return SpoolerFailure(platform::LastError());
    if (spooler::EnumPrinters2(kEnumFlags, buffer.get(), size, &needed, &returned)) {
      // Only records that lie wholly in the buffer are read.
      count = returned < size / kRecordSize ? returned : size / kRecordSize;
      return 0;
    }
    const std::uint32_t error = platform::LastError();
    if (error == spooler::kErrorRpcUnavailable) return KRV_ERR_SPOOLER;
    if (error == platform::kErrorInsufficientBuffer && attempt < kListingAttempts) continue;
    KRV_TRACE_ERROR("EnumPrinters,PRINTER_ENUM_LOCAL|PRINTER_ENUM_CONNECTIONS,0,2,%p,%08x,[%08x],[%08x],<%.8X> at %d in %S",
                    static_cast<const void*>(buffer.get()), size, needed, returned, error);
    return KRV_ERR_NO_PRINTER;
  }
}

// Whether a printer's port list names `port` (ignoring case). Pooled printers separate their
// ports with commas; a semicolon separates them as well.
bool ListsPort(std::string_view ports, std::string_view port) {
  while (true) {
    const std::size_t end = ports.find_first_of(";,");
    const std::string_view entry = ports.substr(0, end);
    if (!entry.empty() && platform::AnsiEqualNoCase(entry, port)) return true;
    if (end == kNone) return false;
    ports.remove_prefix(end + 1);
  }
}

} // namespace

void NormalizePortName(char* out, std::size_t capacity, const char* portName) {
  const std::string_view name = ViewOf(portName);
  if (!CopyBounded(out, capacity, name)) return;
  const std::size_t hostEnd = HostEnd(name);
  const std::size_t from = hostEnd == kNone ? 0 : hostEnd;
  platform::AnsiUpperCase(out + from, capacity - from);
}

void NormalizePrinterName(char* out, std::size_t capacity, const char* queueName) {
  const std::string_view name = ViewOf(queueName);
  if (!CopyBounded(out, capacity, name)) return;
  const std::size_t hostEnd = HostEnd(name);
  if (hostEnd == kNone) return;
  const std::string_view host = name.substr(2, hostEnd - 2);
  std::string_view parts[3];
  const std::size_t last = AfterThreeShortParts(host, &parts);
  if (last == kNone || host.size() - last > 3) return;
  std::string normal = "\\\\";
  for (const std::string_view part : parts) {
    AppendDecimal(normal, ReadDecimal(part));
    normal += '.';
  }
  AppendDecimal(normal, ReadDecimal(host.substr(last)));
  normal += name.substr(hostEnd);
  CopyBounded(out, capacity, std::string_view(normal));
}

std::int32_t GetPrinterDriverAndPort(const char* queueName, char* driver, std::size_t driverCapacity, char* port,
                                     std::size_t portCapacity) {
  char name[kMaxPath] = {};
  NormalizePrinterName(name, kMaxPath, queueName);
  spooler::PrinterHandle printer = nullptr;
  if (!spooler::OpenPrinterByName(name, &printer)) {
    const std::uint32_t error = platform::LastError();
    if (error == spooler::kErrorRpcUnavailable) return KRV_ERR_SPOOLER;
    if (error != spooler::kErrorInvalidPrinterName) {
      KRV_TRACE_ERROR("OpenPrinterA,%S,%p,0,<%.8X> at %d in %S", name, static_cast<const void*>(&printer), error);
    }
    return KRV_ERR_NO_PRINTER;
  }
  const PrinterCloser closer(printer);

  std::uint32_t needed = 0;
  spooler::GetPrinter2(printer, nullptr, 0, &needed);
  if (needed == 0) return SpoolerFailure(platform::LastError());
  // Never less than one record, so that the record read below lies in the buffer.
  const std::uint32_t size = needed < kRecordSize ? kRecordSize : needed;
  const auto buffer = Allocate(size);
  if (!buffer) return SpoolerFailure(platform::LastError());
  if (!spooler::GetPrinter2(printer, buffer.get(), size, &needed) || needed == 0) {
    const std::uint32_t error = platform::LastError();
    if (error == spooler::kErrorRpcUnavailable) return KRV_ERR_SPOOLER;
    KRV_TRACE_ERROR("GetPrinterA,%p,2,%p,%08x,%08x,<%.8X> at %d in %S", printer, static_cast<const void*>(buffer.get()),
                    size, needed, error);
    return KRV_ERR_NO_PRINTER;
  }

  spooler::PrinterInfo2 record;
  std::memcpy(&record, buffer.get(), sizeof record);
  std::string portText;
  if (!ViewOf(record.pServerName).empty()) {
    portText = ViewOf(record.pServerName);
    portText += '\\';
  }
  portText += ViewOf(record.pPortName);
  if (!CopyBounded(driver, driverCapacity, ViewOf(record.pDriverName)) ||
      !CopyBounded(port, portCapacity, std::string_view(portText))) {
    return KRV_ERR_NO_PRINTER;
  }
  return 0;
}

std::int32_t FindPrinterDriverByPort(const char* portName, char* driver, std::size_t driverCapacity) {
  std::string_view port = ViewOf(portName);
  char wanted[kMaxPath] = {};
  const std::size_t hostEnd = HostEnd(port);
  if (hostEnd != kNone) {
    char host[kMaxPath];
    if (!CopyBounded(host, kMaxPath, port.substr(2, hostEnd - 2)) || ResolveHostToIPv4(host, wanted, kMaxPath) != 0) {
      return KRV_ERR_NO_PRINTER;
    }
    port.remove_prefix(hostEnd + 1);
  }

  std::unique_ptr<unsigned char[]> buffer;
  std::uint32_t count = 0;
  if (const std::int32_t listed = ListPrinters(buffer, count); listed != 0) return listed;

  std::int32_t result = KRV_ERR_NO_PRINTER;
  for (std::uint32_t i = 0; i < count; ++i) {
    spooler::PrinterInfo2 record;
    std::memcpy(&record, buffer.get() + std::size_t{i} * kRecordSize, sizeof record);
    if (!ListsPort(ViewOf(record.pPortName), port)) continue;
    // A connected printer matches only through the address of its server; a local printer
    // matches on its port alone.
    if (!ViewOf(record.pServerName).empty()) {
      char address[kMaxPath];
      if (ResolveHostToIPv4(record.pServerName, address, kMaxPath) != 0 || std::strcmp(address, wanted) != 0) continue;
    }
    // A driver name that does not fit is not taken; it leaves an earlier match in place.
    const std::string_view driverName = ViewOf(record.pDriverName);
    if (driverName.size() < driverCapacity && CopyBounded(driver, driverCapacity, driverName)) result = 0;
  }
  return result;
}

std::int32_t ResolveHostToIPv4(const char* host, char* out, std::size_t capacity) {
  char dotted[platform::kDottedAddressCapacity];
  if (host == nullptr || !LookUpHost(host, dotted)) return 1;
  return CopyBounded(out, capacity, std::string_view(dotted)) ? 0 : 1;
}

std::int32_t ResolveHostAddress(const WChar* host, WChar* out, std::size_t capacity) {
  std::string narrow;
  char dotted[platform::kDottedAddressCapacity];
  if (!platform::WideToAnsi(host, narrow) || !LookUpHost(narrow.c_str(), dotted)) return 1;
  WString wide;
  if (!platform::AnsiToWide(dotted, wide)) return 1;
  return CopyBounded(out, capacity, WStringView(wide)) ? 0 : 1;
}

void ResolveTargetName(WChar* out, std::size_t capacity, const WChar* portName) {
  const WStringView name = ViewOf(portName);
  if (!CopyBounded(out, capacity, name)) return;
  const std::size_t hostEnd = HostEnd(name);
  if (hostEnd == kNone) return;
  const WStringView host = name.substr(2, hostEnd - 2);
  if (AfterThreeShortParts<WChar>(host, nullptr) != kNone) return; // already a dotted address
  const WString hostText(host);
  WChar address[kMaxPath];
  if (ResolveHostAddress(hostText.c_str(), address, kMaxPath) != 0) return;
  WString target = KRV_W("\\\\");
  target += address;
  target += name.substr(hostEnd);
  if (target.size() < capacity) CopyBounded(out, capacity, WStringView(target));
}

} // namespace krv
