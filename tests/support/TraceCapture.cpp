/*
 * Gives a test a trace file of its own and turns the lines found there into records. The
 * constructor names the file and puts its path in the environment; Records() rereads it on each
 * call, and Lines() and CallLines() build on that result.
 */
#include "support/TraceCapture.h"

#include "support/TestSystem.h"

#include <atomic>
#include <fstream>
#include <system_error>

namespace krv::test {

namespace {
// Together with the process id, keeps the file names of several captures apart.
std::atomic<int> g_captureNumber{0};
}

TraceCapture::TraceCapture() {
  path_ = Utf8Path(FilePath(TemporaryFolder()) / ("krv-trace-" + std::to_string(ProcessId()) + "-" +
                                                  std::to_string(g_captureNumber++) + ".log"));
  std::error_code ignored;
  // Removes a leftover of the same name before the path is published; a missing file is no failure
  // here.
  std::filesystem::remove(FilePath(path_), ignored);
  SetEnv("TRACEWELL_FILE", path_);
}

TraceCapture::~TraceCapture() {
  std::error_code ignored;
  std::filesystem::remove(FilePath(path_), ignored);
}

std::vector<TraceRecord> TraceCapture::Records() const {
  std::vector<TraceRecord> records;
  std::ifstream in(FilePath(path_));
  std::string line;
  while (std::getline(in, line)) {
    // <date> <time> <thread> <tag> <text>
    std::size_t at = 0;
    // Finds the third space: in "d t 7 tag hi" at becomes 1, 3, 5, the tag starts at 6 and the
    // text after the space at 9. Lines with fewer fields are skipped.
    for (int field = 0; field < 3 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
    if (at == std::string::npos) continue;
    const std::size_t tagEnd = line.find(' ', at + 1);
    if (tagEnd == std::string::npos) continue;
    records.push_back({line.substr(at + 1, tagEnd - at - 1), line.substr(tagEnd + 1)});
  }
  return records;
}

std::vector<std::string> TraceCapture::Lines() const {
  std::vector<std::string> lines;
  for (const TraceRecord& r : Records()) lines.push_back(r.text);
  return lines;
}

std::size_t TraceCapture::CallLines() const {
  std::size_t n = 0;
  for (const TraceRecord& r : Records()) n += r.text.rfind("-> ", 0) == 0 || r.text.rfind("<- ", 0) == 0;
  return n;
}

WString W(const std::string& text) {
  WString out;
  platform::Utf8ToUtf16(text, out);
  return out;
}

WString StagedPath(const std::string& relative) { return LibraryPath(BinaryDir() + "/" + relative); }

} // namespace krv::test
