// The demonstration's shared pieces: its simulated printers and their spooler queues, the trace
// it shows, and its output.
#include "demo.h"

#include "support/SpoolerQueues.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace demo {
namespace {

// Counts lines, not bytes, because ShowTrace reads the file from its start each time.
std::size_t g_traceShown = 0; // trace lines already shown

struct Printer {
  const char* queue;
  const char16_t* model;
  const char* port;
};
constexpr Printer kPrinters[] = {
    {"Receipt", u"RP-Q300", "USB002"},
    {"Presenter", u"RP-Q1200", "USB003"},
    {"Checks", u"RP-Q5400V", "USB004"},
};

std::string ProgramFiles() {
  const char* folder = std::getenv("ProgramFiles");
  return folder != nullptr ? folder : "/opt/programfiles";
}

} // namespace

// The flag is set under the lock and stays set, so a notification that comes before Wait is not
// lost.
void Notification::Arrived() {
  std::lock_guard lock(lock_);
  delivered_ = true;
  arrived_.notify_all();
}

// Returns on delivery or after ten seconds without telling which. Since the flag is not reset, one
// object serves one delivery.
void Notification::Wait() {
  std::unique_lock lock(lock_);
  arrived_.wait_for(lock, std::chrono::seconds(10), [this] { return delivered_; });
}

// Created on first use and shared by all callers.
pmsim::Control& Simulator() {
  static pmsim::Control control(pmsim::DefaultPath());
  return control;
}

void SetUpPrinters() {
  if (!Simulator().Loaded()) {
    std::cerr << "the simulated port manager is not there: " << Simulator().Error() << "\n";
    std::exit(1);
  }
  // The spooler's printers, as an application's installation would set them up.
  std::vector<krv::test::Queue> queues;
  for (const Printer& p : kPrinters) {
    // Plain ASCII names, so converting character by character between the two string widths is
    // lossless.
    const std::u16string model(p.model);
    queues.push_back({p.queue, krv::test::DriverOf(std::string(model.begin(), model.end())), p.port, {}});
    const std::string port(p.port);
    Simulator().Add(pmsim::Device{u"pipe://RP/" + std::u16string(port.begin(), port.end())}.Model(p.model));
  }
  // An empty string means success; otherwise it holds the reason.
  const std::string failure = krv::test::SetSpoolerQueues(ProgramFiles(), queues, true);
  if (!failure.empty()) {
    std::cerr << "the spooler's printers could not be set up: " << failure << "\n";
    std::exit(1);
  }
}

void Step(const std::string& title) { std::cout << "\n== " << title << "\n"; }

// Passes the result through, so a step can print a call and keep its handle in one expression.
int Show(const std::string& call, int result) {
  std::cout << "  " << call << " -> " << result << "\n";
  return result;
}

void ShowTrace() {
  const char* path = std::getenv("TRACEWELL_FILE");
  std::ifstream trace(path != nullptr ? path : "");
  std::string line;
  std::size_t number = 0;
  bool any = false;
  while (std::getline(trace, line)) {
    // With 12 lines already shown and 15 in the file, the first 12 are skipped and the last 3
    // printed.
    if (number++ < g_traceShown) continue;
    if (!any) std::cout << "  trace:\n";
    std::cout << "    " << line << "\n";
    any = true;
  }
  g_traceShown = number;
}

} // namespace demo
