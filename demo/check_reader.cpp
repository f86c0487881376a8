// Step: a check read. The application registers its check-reader function and starts a read;
// a check goes into the simulated printer, and its magnetic-ink line comes back through the
// function. The trace carries the line masked: every digit but the last four.
#include "demo.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace demo {
namespace {

std::uint8_t g_size = 0;
std::uint8_t g_buffer[80] = {};
std::uint8_t g_status = 0;
std::uint8_t g_detail = 0;
Notification g_read;

int KRV_CALLBACK CheckRead() {
  g_read.Arrived();
  return 0;
}

// The text of the data record that follows the delivery's entry line in the trace: the line as
// the trace holds it.
std::string TracedLine() {
  const char* path = std::getenv("TRACEWELL_FILE");
  std::ifstream trace(path != nullptr ? path : "");
  std::string line;
  bool next = false;
  std::string text;
  while (std::getline(trace, line)) {
    if (line.find("-> ") != std::string::npos && line.find(":CallbackMicr,") != std::string::npos) {
      next = true;
      continue;
    }
    if (!next) continue;
    next = false;
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::istringstream bytes(line.substr(colon + 2));
    std::string hex;
    text.clear();
    while (bytes >> hex) text.push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
  }
  return text;
}

} // namespace

void CheckReading() {
  Step("Reading a check: the magnetic-ink line through a notification");
  const int handle = Show("BiOpenMonPrinter(KRV_TYPE_PRINTER, \"Checks\")", BiOpenMonPrinter(KRV_TYPE_PRINTER, "Checks"));
  g_size = sizeof g_buffer;
  Show("BiMICRSetReadBackFunction(handle, CheckRead, &size, buffer, &status, &detail)",
       BiMICRSetReadBackFunction(handle, CheckRead, &g_size, g_buffer, &g_status, &g_detail));
  Show("BiMICRReadCheck(handle, 0, 15)", BiMICRReadCheck(handle, 0, 15));
  const std::string line = "T021000021T 4429837123O 1042";
  std::cout << "  (the customer's check goes in: " << line << ")\n";
  Simulator().InsertCheck(u"pipe://RP/USB004", line, 0x00, 0, 300);
  g_read.Wait();
  std::cout << "  the application received: \"" << std::string(reinterpret_cast<char*>(g_buffer), g_size)
            << "\" (size " << int(g_size) << ", status " << int(g_status) << ")\n";
  Show("BiMICRCancelReadBack(handle)", BiMICRCancelReadBack(handle));
  Show("BiCloseMonPrinter(handle)", BiCloseMonPrinter(handle));
  ShowTrace();
  std::cout << "  the application received \"" << std::string(reinterpret_cast<char*>(g_buffer), g_size)
            << "\"; the trace holds \"" << TracedLine() << "\"\n";
}

} // namespace demo
