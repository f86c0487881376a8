// The library under test, loaded by path the way an application loads it, with the exports
// it has resolved by name. Each test that holds one has the library's start and stop around it.
#pragma once

#include "KrvStmApi.h"
#include "platform/platform.h"

#include <string>

namespace krv::test {

class ApiLibrary {
public:
  // Loads the built library (LibraryUnderTestPath) and resolves every export listed in
  // Exports.inc (made from the module-definition file: every export that is live); Error()
  // tells what failed.
  ApiLibrary();
  explicit ApiLibrary(const std::string& path);
  ~ApiLibrary();
  ApiLibrary(const ApiLibrary&) = delete;
  ApiLibrary& operator=(const ApiLibrary&) = delete;

  bool Loaded() const { return module_ != nullptr && error_.empty(); }
  const std::string& Error() const { return error_; }
  // Frees the library now (its stop runs); the export pointers are cleared.
  void Unload();

#define KRV_EXPORT(name) decltype(&::name) name = nullptr;
#include "support/Exports.inc"
#undef KRV_EXPORT

private:
  void Load(const std::string& path);

  platform::ModuleHandle module_ = nullptr;
  std::string error_;
};

} // namespace krv::test
