#include "support/TraceCapture.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace krv::test {

namespace {
std::atomic<int> g_captureNumber{0};
}

TraceCapture::TraceCapture() {
  const char* tmp = std::getenv("TMPDIR");
  path_ = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/krv-trace-" + std::to_string(::getpid()) + "-" +
          std::to_string(g_captureNumber++) + ".log";
  std::remove(path_.c_str());
  ::setenv("TRACEWELL_FILE", path_.c_str(), 1);
}

TraceCapture::~TraceCapture() { std::remove(path_.c_str()); }

std::vector<TraceRecord> TraceCapture::Records() const {
  std::vector<TraceRecord> records;
  std::ifstream in(path_);
  std::string line;
  while (std::getline(in, line)) {
    // <date> <time> <thread> <tag> <text>
    std::size_t at = 0;
    for (int field = 0; field < 3 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
    if (at == std::string::npos) continue;
    const std::size_t tagEnd = line.find(' ', at + 1);
    if (tagEnd == std::string::npos) continue;
    records.push_back({line.substr(at + 1, tagEnd - at - 1), line.substr(tagEnd + 1)});
  }
  return records;
}

WString W(const std::string& text) {
  WString out;
  platform::Utf8ToUtf16(text, out);
  return out;
}

WString StagedPath(const std::string& relative) { return W(std::string(KRV_TEST_BINARY_DIR) + "/" + relative); }

} // namespace krv::test
