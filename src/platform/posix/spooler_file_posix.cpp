// Reader of the printers file, where the print spooler's stand-in on Linux finds its printers:
//   <program files>/Spooler/printers.txt   (program files: $ProgramFiles, or /opt/programfiles)
// The file plays the part of the printers Windows keeps in the system, so that an application
// sets up its printers outside itself. It is read again whenever its text changes.
//
// UTF-8 text, one setting per line; blank lines and lines beginning with '#' are ignored, and
// blanks around names and values do not count. A line "[printer]" begins a printer; the
// "key = value" lines after it, up to the next line in brackets, describe it:
//   name = <printer-queue name>     the name applications open by (type 2); a printer
//                                   connected from another machine is usually "\\host\queue"
//   driver = <driver name>          chooses the printer model
//   port = <port>[,<port>...]       the port; a pooled printer lists several
//   server = <host>                 only for a printer connected from another machine
// A printer without a name, a driver or a port is left out. A line "[spooler]" begins the
// setting of the spooler service: "state = running" (the default) or "state = stopped"; a
// stopped spooler answers every call with error 1722. Lines that fit none of these are left
// out; a file larger than 1 MiB, or one that is not a regular file, counts as no file.
//
//   [printer]
//   name = Receipt
//   driver = KARVO RP-Q5400V Receipt
//   port = USB002
#include "platform/posix/spooler_standin.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace krv::platform::spooler::standin {
namespace {

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

enum class Section { None, Printer, Spooler };

void Finish(Table& table, Printer& printer, Section section) {
  if (section == Section::Printer && !printer.name.empty() && !printer.driver.empty() && !printer.ports.empty()) {
    table.printers.push_back(printer);
  }
  printer = Printer{};
}

} // namespace

std::string PrinterFilePath() {
  WChar folder[kMaxPath];
  std::string path;
  if (!ProgramFilesFolder(folder) || !Utf16ToUtf8(WStringView(folder, WideLength(folder)), path)) return {};
  return path + kPrinterFileSubPath;
}

Table ParsePrinterFile(std::string_view text) {
  Table table;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  Section section = Section::None;
  Printer printer;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      Finish(table, printer, section);
      section = line == "[printer]" ? Section::Printer : line == "[spooler]" ? Section::Spooler : Section::None;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string value(Trim(line.substr(equals + 1)));
    if (section == Section::Printer) {
      if (key == "name") printer.name = value;
      else if (key == "driver") printer.driver = value;
      else if (key == "port") printer.ports = value;
      else if (key == "server") printer.server = value;
    } else if (section == Section::Spooler && key == "state") {
      if (value == "running") table.running = true;
      else if (value == "stopped") table.running = false;
    }
  }
  Finish(table, printer, section);
  return table;
}

} // namespace krv::platform::spooler::standin
