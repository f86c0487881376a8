// What the name-resolution tests share: a clean host table and spooler stand-in around each
// test, and the level-0 lines a test wrote.
#pragma once

#include "api/NameResolution.h"
#include "platform/platform.h"
#include "support/TraceCapture.h"

#ifndef _WIN32
#include "platform/posix/spooler_standin.h"
#endif

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace krv::test {

// The texts of the level-0 ("!!!") lines among the records.
inline std::vector<std::string> ErrorLines(const TraceCapture& capture) {
  std::vector<std::string> lines;
  for (const TraceRecord& record : capture.Records()) {
    if (record.tag == "!!!") lines.push_back(record.text);
  }
  return lines;
}

// The line's ending as KRV_TRACE_ERROR writes it from this library's name-resolution source.
inline const char* kAtLineInFile = " at [0-9]+ in NameResolution\\.cpp";

class NamesTest : public ::testing::Test {
protected:
  void SetUp() override {
    platform::SocketsStartup(); // the system resolver needs it on Windows
    platform::ClearTestHostAddresses();
#ifndef _WIN32
    platform::spooler::standin::Reset();
#endif
  }
  void TearDown() override {
    platform::ClearTestHostAddresses();
#ifndef _WIN32
    EXPECT_EQ(platform::spooler::standin::OpenPrinterCount(), 0u) << "every printer opened is closed again";
    platform::spooler::standin::Reset();
#endif
    platform::SocketsCleanup();
  }

  TraceCapture capture_;
};

} // namespace krv::test
