#include "support/TraceCapture.h"

#include "support/TestSystem.h"
#include "trace/tracewell_control.h"

#include <atomic>
#include <fstream>
#include <system_error>

namespace krv::test {

namespace {
std::atomic<int> g_captureNumber{0};
// The file of the newest capture still alive ("" for none): one that goes gives the trace back
// to the one made before it. Captures are made and ended on the test's own thread.
std::string g_currentFile;

constexpr char kTraceLibrary[] = "/KARVO/RelayHost/Tracewell.dll";

// Points the stand-in loaded from `library` at `file`, without loading one that is not loaded.
void PointLoaded(const std::string& library, const std::string& file) {
  if (!IsLoaded(library)) return;
  platform::ModuleHandle module = LoadLibraryAt(library);
  if (module == nullptr) return;
  if (auto setFile = reinterpret_cast<TracewellSetFileProc>(platform::ResolveSymbol(module, TRACEWELL_SET_FILE))) {
    setFile(file.c_str());
  }
  platform::FreeLibrary(module);
}

// The stand-in the test program's own library objects loaded from the staged folder, and the one
// the library under test finds in the program-files folder now (a copy of its own, on Windows).
void PointTraceAt(const std::string& file) {
  const std::string staged = StagedProgramFiles() + kTraceLibrary;
  const std::string current = ProgramFilesFolder() + kTraceLibrary;
  PointLoaded(staged, file);
  if (current != staged) PointLoaded(current, file);
}
} // namespace

TraceCapture::TraceCapture() : previous_(g_currentFile) {
  path_ = Utf8Path(FilePath(TemporaryFolder()) / ("krv-trace-" + std::to_string(ProcessId()) + "-" +
                                                  std::to_string(g_captureNumber++) + ".log"));
  std::error_code ignored;
  std::filesystem::remove(FilePath(path_), ignored);
  g_currentFile = path_;
  PointTraceAt(path_);
}

TraceCapture::~TraceCapture() {
  g_currentFile = previous_;
  PointTraceAt(previous_);
  std::error_code ignored;
  std::filesystem::remove(FilePath(path_), ignored);
}

void PointLoadedTraceAtCapture() {
  if (!g_currentFile.empty()) PointTraceAt(g_currentFile);
}

void TraceCapture::AlsoFrom(const std::string& library) const { PointLoaded(library, path_); }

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
