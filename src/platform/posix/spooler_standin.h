// The print spooler's stand-in on Linux: a table of printers answered through the spooler
// calls of platform.h with the Windows two-call protocol and error codes, and the state of its
// service. The table comes from the printers file (see spooler_file_posix.cpp) or, in tests,
// straight from the test; the control functions below are for tests only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace krv::platform::spooler::standin {

// One printer as the spooler knows it.
struct Printer {
  std::string name;   // the printer-queue name
  std::string driver; // the driver name
  std::string ports;  // the port, or a pooled printer's ports separated by commas
  std::string server; // the host of a connected printer, empty for a local one
};

// What the spooler holds: its printers, and whether its service runs.
struct Table {
  std::vector<Printer> printers;
  bool running = true;
};

// The printers file below the program-files folder, and its full path (empty when there is no
// program-files folder).
inline constexpr char kPrinterFileSubPath[] = "/Spooler/printers.txt";
std::string PrinterFilePath();

// Reads the text of a printers file. Never fails: what it does not understand it leaves out.
Table ParsePrinterFile(std::string_view text);

// ---- Test-only control ---------------------------------------------------------------------

// Answers from `table` in place of the printers file, until UseFile.
void UseTable(Table table);
// Answers from the printers file again (the default).
void UseFile();

// Stops or starts the spooler service whatever the table says, until FollowTable.
void SetSpoolerRunning(bool running);
void FollowTable();

// Makes a spooler call fail with `error` (and no size needed): the first `skip` calls of that
// kind go through, the next one fails, and the ones after it go through again.
enum class Call { OpenPrinter, GetPrinter, EnumPrinters };
void FailCall(Call call, std::uint32_t error, unsigned skip = 0);

// How many printers are open now.
std::size_t OpenPrinterCount();

// Back to the start: the printers file, the service as the table says, no failures armed.
void Reset();

} // namespace krv::platform::spooler::standin
