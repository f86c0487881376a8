// Trace output through the optional trace library. One process-wide wrapper, g_LogLibrary,
// loads the library when the module is loaded; WriteTraceLog and WriteTraceData format and
// hand over a line or a block of bytes. Without the library every trace call does nothing.
#pragma once

#include "platform/platform.h"
#include "trace/TraceFormat.h"

#include <cstdint>

namespace krv {

// Size of a trace line, terminator included: longer lines are cut to 2047 characters.
inline constexpr std::size_t kTraceLineCapacity = 2048;
// The most bytes one data record carries: a longer buffer is shown by its first bytes, its
// length standing in the line before it. So no record's size follows a caller's capacity.
inline constexpr std::uint32_t kTraceDataLimit = 4096;
// The most '*' that stand for a buffer of scanned image data, whose length the line shows.
inline constexpr std::uint32_t kImageTraceLimit = 256;

// Trace levels the library writes.
inline constexpr int kTraceLevelError = 0; // failing system and library calls, tag "!!!"
inline constexpr int kTraceLevelApi = 1;   // export and notification lines, tag "API"

// The tag a level is written with.
const WChar* TraceTagForLevel(int level);

class CLogLibraryWrapper {
public:
  using InitializeProc = int (*)();
  using TerminateProc = int (*)();
  using LogProc = int (*)(const WChar* tag, const WChar* text);
  using LogDataProc = int (*)(const WChar* tag, std::uint32_t length, const void* data, const WChar* separator);

  // Loads the trace library from <program files>\KARVO\RelayHost\Tracewell.dll.
  CLogLibraryWrapper();
  // Loads the trace library from the given full path (used by the tests).
  explicit CLogLibraryWrapper(const WChar* libraryPath);
  virtual ~CLogLibraryWrapper();
  CLogLibraryWrapper(const CLogLibraryWrapper&) = delete;
  CLogLibraryWrapper& operator=(const CLogLibraryWrapper&) = delete;

  bool IsLoaded() const { return loaded_ != 0; }

  // Formats and writes one text line; see WriteTraceLog.
  void Log(int level, const WChar* format, const TraceArg* args, std::size_t argCount) const;
  // Writes one data record; see WriteTraceData.
  void LogData(const void* data, std::uint32_t length) const;

private:
  void LoadFrom(const WChar* path);

  std::uint32_t loaded_ = 0;
  platform::ModuleHandle module_ = nullptr;
  InitializeProc initialize_ = nullptr;
  TerminateProc terminate_ = nullptr;
  LogProc log_ = nullptr;
  LogDataProc logData_ = nullptr;
};

extern CLogLibraryWrapper g_LogLibrary;

// Writes one trace line at `level`, formatted from `format` (the Windows wide-format rules of
// TraceFormat.h) and the values that follow it.
template <typename... Args>
void WriteTraceLog(int level, const WChar* format, Args... values) {
  if (!g_LogLibrary.IsLoaded()) return;
  const TraceArg args[sizeof...(Args) + 1] = {TraceArg::From(values)..., TraceArg{}};
  g_LogLibrary.Log(level, format, args, sizeof...(Args));
}

// Writes one data record of `length` bytes. The level is not used: data records always carry
// the tag "API".
inline void WriteTraceData(int /*level*/, const void* data, std::uint32_t length) { g_LogLibrary.LogData(data, length); }

// The file name part of a source path, for the "at <line> in <file>" of error lines.
constexpr const char* TraceSourceFile(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != 0; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

} // namespace krv

// Writes the level-0 line of a failing system or library call. The format names the call and
// its arguments and ends in " at %d in %S", which this fills with the source line and file:
//   KRV_TRACE_ERROR("SetEvent,%x,<%.8X> at %d in %S", event, platform::LastError());
#define KRV_TRACE_ERROR(format, ...)                                                                 \
  ::krv::WriteTraceLog(::krv::kTraceLevelError, KRV_W(format), __VA_ARGS__, __LINE__,               \
                       ::krv::TraceSourceFile(__FILE__))
