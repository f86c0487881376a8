// Loads KrvStmApi the way an application does and shows what its start did: which outside
// libraries it loaded (the port manager, the resource library, the trace library), what it
// wrote to the trace, and that its stop frees them again.
#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#include <shlobj.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// ---- The few system calls the demonstration makes, on each target -------------------------

#ifdef _WIN32
std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Environment(const char* name) {
  wchar_t value[32768];
  const DWORD n = ::GetEnvironmentVariableW(Wide(name).c_str(), value, 32768);
  return n > 0 && n < 32768 ? Utf8(std::wstring(value, n)) : std::string();
}

void SetDefault(const char* name, const std::string& value) {
  if (Environment(name).empty()) ::SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
}

// The folder of this program: an application keeps the library (and the resource library)
// beside itself.
std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n < MAX_PATH ? n : 0);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

std::string LibraryPath() { return Utf8(ProgramFolder() + L"KrvStmApi.dll"); }

std::string ProgramFilesFolder() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, folder))) return "(none)";
  return Utf8(folder);
}

std::string TraceFileDefault() {
  wchar_t folder[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
  return Utf8(std::wstring(folder, n <= MAX_PATH ? n : 0)) + "krv_demo_trace.log";
}

void* Load(const std::string& path) { return ::LoadLibraryW(Wide(path).c_str()); }
void Unload(void* library) { ::FreeLibrary(static_cast<HMODULE>(library)); }
std::string LoadError() { return "error " + std::to_string(::GetLastError()); }

std::vector<std::string> LoadedObjects() {
  std::vector<std::string> names;
  HMODULE modules[1024];
  DWORD bytes = 0;
  if (!::EnumProcessModules(::GetCurrentProcess(), modules, sizeof modules, &bytes)) return names;
  for (DWORD i = 0; i < bytes / sizeof(HMODULE) && i < 1024; ++i) {
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(modules[i], path, MAX_PATH);
    if (n > 0 && n < MAX_PATH) names.push_back(Utf8(std::wstring(path, n)));
  }
  return names;
}

std::ifstream OpenText(const std::string& path) { return std::ifstream(std::filesystem::path(Wide(path))); }
void RemoveFile(const std::string& path) { ::DeleteFileW(Wide(path).c_str()); }
#else
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void SetDefault(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 0); }
std::string LibraryPath() { return KRV_DEMO_LIBRARY; }
// The program-files folder is the ProgramFiles variable; the build's staging folder unless set.
std::string ProgramFilesFolder() {
  SetDefault("ProgramFiles", KRV_DEMO_PROGRAM_FILES);
  return Environment("ProgramFiles");
}
std::string TraceFileDefault() { return KRV_DEMO_TRACE_FILE; }

void* Load(const std::string& path) { return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void Unload(void* library) { ::dlclose(library); }
std::string LoadError() { return ::dlerror(); }

std::vector<std::string> LoadedObjects() {
  std::vector<std::string> names;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        if (info->dlpi_name != nullptr && *info->dlpi_name != 0) static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
        return 0;
      },
      &names);
  return names;
}

std::ifstream OpenText(const std::string& path) { return std::ifstream(path); }
void RemoveFile(const std::string& path) { std::remove(path.c_str()); }
#endif

// ---- The demonstration ---------------------------------------------------------------------

void ShowOutsideLibraries(const char* when) {
  std::cout << when << ":\n";
  bool any = false;
  for (const auto& name : LoadedObjects()) {
    if (name.find("KrvStmApi") != std::string::npos || name.find("KRTPrtMgr.dll") != std::string::npos ||
        name.find("KRTApiData.dll") != std::string::npos || name.find("Tracewell.dll") != std::string::npos) {
      std::cout << "  " << name << "\n";
      any = true;
    }
  }
  if (!any) std::cout << "  (none)\n";
}

} // namespace

int main() {
  // Where the trace stand-in writes; may be set from outside.
  SetDefault("TRACEWELL_FILE", TraceFileDefault());
  const std::string traceFile = Environment("TRACEWELL_FILE");
  RemoveFile(traceFile);

  std::cout << "Program-files folder: " << ProgramFilesFolder() << "\n";
  ShowOutsideLibraries("Before loading the library");

  const std::string path = LibraryPath();
  void* library = Load(path);
  if (library == nullptr) {
    std::cerr << "cannot load " << path << ": " << LoadError() << "\n";
    return 1;
  }
  ShowOutsideLibraries("After loading the library (module start)");
  Unload(library);
  ShowOutsideLibraries("After unloading it (module stop)");

  std::cout << "Trace written (" << traceFile << "):\n";
  std::ifstream trace = OpenText(traceFile);
  std::string line;
  bool any = false;
  while (std::getline(trace, line)) {
    std::cout << "  " << line << "\n";
    any = true;
  }
  if (!any) std::cout << "  (nothing: the start traces only failing system calls)\n";
  return 0;
}
