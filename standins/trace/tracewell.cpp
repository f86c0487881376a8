// Stand-in for the maker's trace library. Every record becomes one line of a text file:
//   <date> <time> <thread id> <tag> <text>            for a text record
//   <date> <time> <thread id> <tag> <length>: <bytes> for a data record, the bytes in hex
// The file is the one a test named through TwSim_SetFile (tracewell_control.h), else the one
// the environment variable TRACEWELL_FILE named when the stand-in was loaded, else Tracewell.log
// in the temporary folder. The environment is read at the load only, never while threads of the
// library may be writing records and a test changing variables. A record is one
// TwRec_Initialize ... TwRec_Terminate bracket; brackets from several threads at once each
// collect their own line, which is written whole at the end of the bracket. (The open
// brackets are kept in a table rather than in thread-local strings, so that the stand-in can
// be unloaded again.)
// Built with TRACEWELL_DISCARD, the stand-in takes each record and drops it at once, with no
// lock and no file: what the library's own side of tracing costs is then all that is left.
#include "standin_system.h"
#include "tracewell_control.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <map>
#include <string>
#include <thread>
#include <type_traits>

#define TRACEWELL_EXPORT KRV_STANDIN_EXPORT

#ifdef TRACEWELL_DISCARD

namespace {
// Reads a record's text as a library that keeps it would, and keeps nothing (nor anything
// shared between threads).
void Take(const char16_t* text) {
  std::size_t n = 0;
  while (text != nullptr && text[n] != 0) ++n;
  volatile std::size_t length = n;
  (void)length;
}
} // namespace

TRACEWELL_EXPORT int TwRec_Initialize() { return 0; }
TRACEWELL_EXPORT int TwRec_Log(const char16_t* tag, const char16_t* text) {
  Take(tag);
  Take(text);
  return 0;
}
TRACEWELL_EXPORT int TwRec_LogData(const char16_t* tag, std::uint32_t, const void*, const char16_t*) {
  Take(tag);
  return 0;
}
TRACEWELL_EXPORT int TwRec_Terminate() { return 0; }

#else

namespace {

std::string EnvironmentFileName() {
  if (std::string configured = standin::Environment("TRACEWELL_FILE"); !configured.empty()) return configured;
  return standin::TemporaryFolder() + "/Tracewell.log";
}

std::mutex g_fileLock;
std::FILE* g_file = nullptr;
std::string g_fileName;
const std::string g_environmentFile = EnvironmentFileName(); // taken at the load
std::string g_testFile;                                      // set through TwSim_SetFile

// The line each thread is collecting between TwRec_Initialize and TwRec_Terminate.
std::mutex g_bracketLock;
std::map<std::thread::id, std::string> g_brackets;

// The open bracket of the calling thread, or null.
std::string* OpenLine() {
  std::lock_guard lock(g_bracketLock);
  auto it = g_brackets.find(std::this_thread::get_id());
  return it == g_brackets.end() ? nullptr : &it->second;
}

void AppendUtf8(std::string& out, const char16_t* text) {
  if (text == nullptr) return;
  for (std::size_t i = 0; text[i] != 0; ++i) {
    std::uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    // One record is one line: line breaks inside a record are written as \n and \r.
    if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}

void StartLine(std::string& line, const char16_t* tag) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::tm parts = standin::LocalTime(seconds);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d %lu ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis),
                standin::ThreadId());
  line += stamp;
  AppendUtf8(line, tag);
  line.push_back(' ');
}

} // namespace

TRACEWELL_EXPORT int TwRec_Initialize() {
  std::lock_guard lock(g_bracketLock);
  // Brackets do not nest.
  return g_brackets.try_emplace(std::this_thread::get_id()).second ? 0 : 1;
}

TRACEWELL_EXPORT int TwRec_Log(const char16_t* tag, const char16_t* text) {
  std::string* line = OpenLine();
  if (line == nullptr) return 1;
  StartLine(*line, tag);
  AppendUtf8(*line, text);
  line->push_back('\n');
  return 0;
}

#ifndef TRACEWELL_WITHOUT_LOGDATA
TRACEWELL_EXPORT int TwRec_LogData(const char16_t* tag, std::uint32_t length, const void* data, const char16_t* separator) {
  std::string* line = OpenLine();
  if (line == nullptr) return 1;
  StartLine(*line, tag);
  *line += std::to_string(length) + ":";
  std::string sep;
  AppendUtf8(sep, separator);
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::uint32_t i = 0; i < length && bytes != nullptr; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
    *line += sep;
    *line += hex;
  }
  line->push_back('\n');
  return 0;
}
#endif

TRACEWELL_EXPORT int TwRec_Terminate() {
  std::string line;
  {
    std::lock_guard lock(g_bracketLock);
    auto it = g_brackets.find(std::this_thread::get_id());
    if (it == g_brackets.end()) return 1;
    line = std::move(it->second);
    g_brackets.erase(it);
  }
  if (line.empty()) return 0;
  std::lock_guard lock(g_fileLock);
  const std::string& wanted = g_testFile.empty() ? g_environmentFile : g_testFile;
  if (g_file == nullptr || wanted != g_fileName) {
    if (g_file != nullptr) std::fclose(g_file);
    g_file = standin::OpenFile(wanted, "a");
    g_fileName = wanted;
  }
  if (g_file != nullptr) {
    std::fwrite(line.data(), 1, line.size(), g_file);
    std::fflush(g_file);
  }
  return 0;
}

TRACEWELL_EXPORT int TwSim_SetFile(const char* path) {
  std::lock_guard lock(g_fileLock);
  g_testFile = path != nullptr ? path : "";
  // Closed now, so that the file left behind can be removed at once (on Windows too); the next
  // record opens the one now wanted.
  if (g_file != nullptr) std::fclose(g_file);
  g_file = nullptr;
  g_fileName.clear();
  return 0;
}
static_assert(std::is_same_v<decltype(&TwSim_SetFile), TracewellSetFileProc>);

namespace {
// Closes the file when the stand-in is unloaded.
struct FileCloser {
  ~FileCloser() {
    std::lock_guard lock(g_fileLock);
    if (g_file != nullptr) std::fclose(g_file);
    g_file = nullptr;
  }
} g_fileCloser;
} // namespace

#endif
