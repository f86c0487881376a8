// The print spooler's queues of simulated printers, set up as an installation sets them up: on
// Linux the printers file of the library's spooler stand-in, on Windows the system's spooler.
#pragma once

#include <string>
#include <vector>

namespace krv::test {

// A spooler queue of a printer.
struct Queue {
  std::string name;   // the printer-queue name
  std::string driver; // the driver name, which chooses the model
  std::string ports;  // the port (or ports, comma-separated)
  std::string server; // the host of a connected printer, empty for a local one
};

// The driver name a queue of `model` ("RP-Q300") has.
std::string DriverOf(const std::string& model);

// Makes `queues` the spooler's printers and its service running or stopped: "" when done, else
// what failed.
//   Linux: writes the printers file below the program-files folder `programFiles`.
//   Windows: installs each queue's printer driver and adds the queue in the system's spooler
//   (removing every other local queue), then starts or stops the print spooler service and
//   waits until it has done so. `programFiles` is not used. Wine's spooler keeps its queues in
//   HKEY_LOCAL_MACHINE as the calling process sees it, so a process that stands a key of its
//   own in for that one (ScopedProgramFiles) has queues no other process sees. Connected
//   printers (a server) cannot be added: Wine's spooler refuses every name with a server.
std::string SetSpoolerQueues(const std::string& programFiles, const std::vector<Queue>& queues, bool spoolerRunning);

#ifndef _WIN32
// Writes the printers file below `programFiles` with this text; a reader never sees half of it.
std::string WritePrintersFile(const std::string& programFiles, const std::string& text);
// Where the printers file lies below `programFiles`.
std::string PrintersFilePath(const std::string& programFiles);
#endif

} // namespace krv::test
