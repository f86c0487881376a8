#include "trace/CLogLibraryWrapper.h"

namespace krv {
namespace {

struct LevelTag {
  std::uint32_t level;
  const WChar* tag;
};

// Looked up by level; the closing row serves every level that is not listed.
constexpr LevelTag kLevelTags[] = {
    {0, KRV_W("!!!")}, {1, KRV_W("API")}, {2, KRV_W("PRT")}, {3, KRV_W("CLI")},      {4, KRV_W("SRV")},
    {5, KRV_W("SPL")}, {6, KRV_W("ZRB")}, {999, KRV_W("---")}, {0xFFFFFFFFu, KRV_W("QVD")},
};

constexpr WChar kDataTag[] = KRV_W("API");
constexpr WChar kDataSeparator[] = KRV_W(" ");

} // namespace

const WChar* TraceTagForLevel(int level) {
  if (level == 0) return kLevelTags[0].tag;
  const auto wanted = static_cast<std::uint32_t>(level);
  for (std::size_t i = 1; i < std::size(kLevelTags) - 1; ++i) {
    if (kLevelTags[i].level == wanted) return kLevelTags[i].tag;
  }
  return kLevelTags[std::size(kLevelTags) - 1].tag;
}

CLogLibraryWrapper::CLogLibraryWrapper() {
  // The library is looked for only where the program-files folder says; a folder that cannot
  // be had, or a path that does not fit, loads nothing (never a path relative to the drive).
  WChar path[kMaxPath] = {};
  if (!platform::ProgramFilesFolder(path)) return;
  if (!platform::AppendBounded(path, kMaxPath, KRV_W("\\KARVO\\RelayHost\\")) ||
      !platform::AppendBounded(path, kMaxPath, KRV_W("Tracewell.dll"))) {
    return;
  }
  LoadFrom(path);
}

CLogLibraryWrapper::CLogLibraryWrapper(const WChar* libraryPath) { LoadFrom(libraryPath); }

void CLogLibraryWrapper::LoadFrom(const WChar* path) {
  module_ = platform::LoadLibraryFromPath(path);
  if (module_ == nullptr) return;
  initialize_ = reinterpret_cast<InitializeProc>(platform::ResolveSymbol(module_, "TwRec_Initialize"));
  terminate_ = reinterpret_cast<TerminateProc>(platform::ResolveSymbol(module_, "TwRec_Terminate"));
  log_ = reinterpret_cast<LogProc>(platform::ResolveSymbol(module_, "TwRec_Log"));
  logData_ = reinterpret_cast<LogDataProc>(platform::ResolveSymbol(module_, "TwRec_LogData"));
  if (initialize_ && terminate_ && log_ && logData_) {
    loaded_ = 1;
    return;
  }
  platform::FreeLibrary(module_);
  module_ = nullptr;
  initialize_ = nullptr;
  terminate_ = nullptr;
  log_ = nullptr;
  logData_ = nullptr;
}

CLogLibraryWrapper::~CLogLibraryWrapper() {
  // The library's terminate entry is not called here: each record closed its own bracket.
  if (loaded_ == 1 && module_ != nullptr) {
    loaded_ = 0;
    platform::FreeLibrary(module_);
    module_ = nullptr;
  }
  loaded_ = 0;
}

void CLogLibraryWrapper::Log(int level, const WChar* format, const TraceArg* args, std::size_t argCount) const {
  if (loaded_ == 0) return;
  WChar line[kTraceLineCapacity];
  FormatTrace(line, kTraceLineCapacity, format, args, argCount);
  if (initialize_() != 0) return; // the library is not ready: the line is dropped
  log_(TraceTagForLevel(level), line);
  terminate_();
}

void CLogLibraryWrapper::LogData(const void* data, std::uint32_t length) const {
  if (loaded_ == 0) return;
  if (initialize_() != 0) return;
  logData_(kDataTag, length, data, kDataSeparator);
  terminate_();
}

} // namespace krv
