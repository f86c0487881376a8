// Queue names to driver and port, and port names to the driver of a printer that uses them,
// through the spooler stand-in: what each spooler failure gives, with or without its line.
#include "names_fixture.h"

// Linux only: the failures are the spooler stand-in's, which Windows does not have.
#ifndef _WIN32

#include "KrvStmApi.h"

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace krv {
namespace {

namespace standin = platform::spooler::standin;
using standin::Call;
using test::ErrorLines;
using test::kAtLineInFile;

constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kSpoolerDown = platform::spooler::kErrorRpcUnavailable;

class SpoolerLookup : public test::NamesTest {
protected:
  void SetUp() override {
    NamesTest::SetUp();
    platform::SetTestHostAddress("srv5", "10.0.0.5");
    platform::SetTestHostAddress("till5", "10.0.0.5"); // another name of the same machine
    platform::SetTestHostAddress("nohost", "");
    standin::UseTable({{
        {"First", "DRV-A", "USB002", ""},
        {"Second", "DRV-B", "usb002", ""}, // the same port, listed last
        {"Pool", "DRV-P", "COM5,COM6", ""},
        {"PoolSemicolon", "DRV-S", "LPT1:;LPT2:", ""},
        {"\\\\srv5\\Kitchen", "DRV-C", "X", "srv5"},
        {"\\\\10.0.0.9\\Bar", "DRV-D", "Y", "\\\\10.0.0.9"},
        {"LocalZ", "DRV-L", "Z", ""},
    }});
  }

  std::int32_t ByQueue(const char* queue) {
    driver_[0] = port_[0] = 0;
    return GetPrinterDriverAndPort(queue, driver_, kMaxPath, port_, kMaxPath);
  }
  std::int32_t ByPort(const char* port) {
    driver_[0] = 0;
    return FindPrinterDriverByPort(port, driver_, kMaxPath);
  }

  char driver_[kMaxPath] = {};
  char port_[kMaxPath] = {};
};

TEST_F(SpoolerLookup, QueueGivesDriverAndPort) {
  struct Case {
    const char* queue;
    const char* driver;
    const char* port;
  } cases[] = {
      {"First", "DRV-A", "USB002"},
      {"\\\\srv5\\Kitchen", "DRV-C", "\\\\srv5\\X"},        // a connected printer: server, "\", port
      {"\\\\010.000.000.009\\Bar", "DRV-D", "\\\\10.0.0.9\\Y"}, // found under its normal name
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ByQueue(c.queue), 0) << c.queue;
    EXPECT_STREQ(driver_, c.driver) << c.queue;
    EXPECT_STREQ(port_, c.port) << c.queue;
  }
  EXPECT_EQ(ByQueue("Nobody"), KRV_ERR_NO_PRINTER);
  EXPECT_TRUE(ErrorLines(capture_).empty()) << "an unknown queue writes no line";
}

TEST_F(SpoolerLookup, QueueLookupFailures) {
  const std::string hex16 = "[0-9A-F]{16}";
  struct Case {
    Call call;
    std::uint32_t error;
    unsigned skip; // for GetPrinter: 0 the size query, 1 the fetch
    std::int32_t result;
    std::string line; // "" for none
  } cases[] = {
      {Call::OpenPrinter, kSpoolerDown, 0, KRV_ERR_SPOOLER, ""},
      {Call::OpenPrinter, 1801, 0, KRV_ERR_NO_PRINTER, ""},
      {Call::OpenPrinter, kAccessDenied, 0, KRV_ERR_NO_PRINTER, "OpenPrinterA,First," + hex16 + ",0,<00000005>"},
      {Call::GetPrinter, kSpoolerDown, 0, KRV_ERR_SPOOLER, ""},
      {Call::GetPrinter, kAccessDenied, 0, KRV_ERR_NO_PRINTER, ""},
      {Call::GetPrinter, kSpoolerDown, 1, KRV_ERR_SPOOLER, ""},
      {Call::GetPrinter, kAccessDenied, 1, KRV_ERR_NO_PRINTER,
       "GetPrinterA," + hex16 + ",2," + hex16 + ",000000[0-9a-f]{2},00000000,<00000005>"},
  };
  for (const Case& c : cases) {
    test::TraceCapture capture;
    standin::FailCall(c.call, c.error, c.skip);
    EXPECT_EQ(ByQueue("First"), c.result) << c.error << "/" << c.skip;
    const auto lines = ErrorLines(capture);
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty()) << c.error << "/" << c.skip << ": " << (lines.empty() ? "" : lines[0]);
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.error << "/" << c.skip;
      EXPECT_TRUE(std::regex_match(lines[0], std::regex(c.line + kAtLineInFile))) << lines[0];
    }
    EXPECT_EQ(standin::OpenPrinterCount(), 0u) << "closed on every path";
  }
  standin::SetSpoolerRunning(false);
  EXPECT_EQ(ByQueue("First"), KRV_ERR_SPOOLER) << "a stopped spooler";
}

TEST_F(SpoolerLookup, QueueRecordThatDoesNotFit) {
  standin::UseTable({{
      {"Long", "DRV", "P" + std::string(100, 'p'), std::string(200, 's')},
      {"Empty", "", "", ""}, // the record's driver and port are null
  }});
  EXPECT_EQ(ByQueue("Long"), KRV_ERR_NO_PRINTER) << "server, \"\\\" and port over 259 characters";
  EXPECT_EQ(GetPrinterDriverAndPort("Long", driver_, 3, port_, kMaxPath), KRV_ERR_NO_PRINTER)
      << "a driver longer than its buffer";
  EXPECT_EQ(ByQueue("Empty"), 0);
  EXPECT_STREQ(driver_, "");
  EXPECT_STREQ(port_, "");
}

TEST_F(SpoolerLookup, PortGivesTheDriverOfTheLastPrinterUsingIt) {
  struct Case {
    const char* port;
    std::int32_t result;
    const char* driver;
  } cases[] = {
      {"USB002", 0, "DRV-B"},              // the last of two, ignoring case
      {"COM6", 0, "DRV-P"},                // a pooled printer, commas
      {"LPT2:", 0, "DRV-S"},               // and semicolons
      {"\\\\10.0.0.5\\X", 0, "DRV-C"},     // a connected printer through its server's address
      {"\\\\srv5\\X", 0, "DRV-C"},
      {"\\\\till5\\X", 0, "DRV-C"},        // any name of that machine
      {"\\\\10.0.0.9\\Y", 0, "DRV-D"},     // the system resolver for a dotted server
      {"\\\\10.0.0.5\\Z", 0, "DRV-L"},     // a local printer matches on the port alone
      {"X", KRV_ERR_NO_PRINTER, ""},        // but a connected one never without a host
      {"\\\\10.0.0.6\\X", KRV_ERR_NO_PRINTER, ""},
      {"COM", KRV_ERR_NO_PRINTER, ""},
      {"", KRV_ERR_NO_PRINTER, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ByPort(c.port), c.result) << c.port;
    EXPECT_STREQ(driver_, c.driver) << c.port;
  }
  EXPECT_TRUE(ErrorLines(capture_).empty());

  EXPECT_EQ(ByPort("\\\\nohost\\X"), KRV_ERR_NO_PRINTER);
  const auto lines = ErrorLines(capture_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("getaddrinfo,nohost,0,", 0), 0u) << lines[0];
}

TEST_F(SpoolerLookup, PortLookupFailures) {
  const std::string prefix = "EnumPrinters,PRINTER_ENUM_LOCAL\\|PRINTER_ENUM_CONNECTIONS,0,2,";
  struct Case {
    std::uint32_t error;
    unsigned skip; // 0 the size query, 1 the listing
    std::int32_t result;
    std::string line;
  } cases[] = {
      {kSpoolerDown, 0, KRV_ERR_SPOOLER, ""},
      {kAccessDenied, 0, KRV_ERR_NO_PRINTER, prefix + "0,0,\\[00000000\\],\\[00000000\\],<00000005>"},
      {kSpoolerDown, 1, KRV_ERR_SPOOLER, ""},
      {kAccessDenied, 1, KRV_ERR_NO_PRINTER,
       prefix + "[0-9A-F]{16},[0-9a-f]{8},\\[00000000\\],\\[00000000\\],<00000005>"},
      // A printer added between the size query and the listing: asked again.
      {platform::kErrorInsufficientBuffer, 1, 0, ""},
  };
  for (const Case& c : cases) {
    test::TraceCapture capture;
    standin::FailCall(Call::EnumPrinters, c.error, c.skip);
    EXPECT_EQ(ByPort("USB002"), c.result) << c.error << "/" << c.skip;
    const auto lines = ErrorLines(capture);
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty()) << c.error << "/" << c.skip;
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.error << "/" << c.skip;
      EXPECT_TRUE(std::regex_match(lines[0], std::regex(c.line + kAtLineInFile))) << lines[0];
    }
  }
  standin::SetSpoolerRunning(false);
  EXPECT_EQ(ByPort("USB002"), KRV_ERR_SPOOLER);
}

TEST_F(SpoolerLookup, EightThreadsLookUpAtOnce) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 200; ++i) {
        char driver[kMaxPath] = {};
        char port[kMaxPath] = {};
        bool right;
        if (t % 2 == 0) {
          right = GetPrinterDriverAndPort("\\\\srv5\\Kitchen", driver, kMaxPath, port, kMaxPath) == 0 &&
                  std::string(driver) == "DRV-C" && std::string(port) == "\\\\srv5\\X";
        } else {
          right = FindPrinterDriverByPort("\\\\till5\\X", driver, kMaxPath) == 0 && std::string(driver) == "DRV-C";
        }
        if (!right) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace krv

#endif
