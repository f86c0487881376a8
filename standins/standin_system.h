// What the stand-ins need from the system, for both targets: how an entry point is exported,
// environment variables, files by UTF-8 path, the thread id and the local time of day.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#ifdef _WIN32
#include <windows.h>
#define KRV_STANDIN_EXPORT extern "C" __declspec(dllexport)
#else
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#define KRV_STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace standin {

#ifdef _WIN32
inline std::wstring Wide(const std::string& utf8) {
  std::wstring out;
  if (utf8.empty()) return out;
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<std::size_t>(n));
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

inline std::string Utf8(const std::wstring& wide) {
  std::string out;
  if (wide.empty()) return out;
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<std::size_t>(n));
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}
#endif

// The variable's value as UTF-8, or "" when it is not set.
inline std::string Environment(const char* name) {
#ifdef _WIN32
  const std::wstring wideName = Wide(name);
  const DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  if (length == 0 || length >= size) return {};
  value.resize(length);
  return Utf8(value);
#else
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
#endif
}

// The system's folder for temporary files, with no separator at its end.
inline std::string TemporaryFolder() {
#ifdef _WIN32
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  std::string folder = length > 0 && length <= MAX_PATH ? Utf8(std::wstring(buffer, length)) : ".";
  if (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
#else
  const std::string folder = Environment("TMPDIR");
  return folder.empty() ? "/tmp" : folder;
#endif
}

// std::fopen with a UTF-8 path.
inline std::FILE* OpenFile(const std::string& path, const char* mode) {
#ifdef _WIN32
  return ::_wfopen(Wide(path).c_str(), Wide(mode).c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

inline unsigned long ThreadId() {
#ifdef _WIN32
  return ::GetCurrentThreadId();
#else
  return static_cast<unsigned long>(::syscall(SYS_gettid));
#endif
}

inline std::tm LocalTime(std::time_t seconds) {
  std::tm parts{};
#ifdef _WIN32
  ::localtime_s(&parts, &seconds);
#else
  ::localtime_r(&seconds, &parts);
#endif
  return parts;
}

} // namespace standin
