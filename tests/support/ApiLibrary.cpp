// Loads the library under test and resolves its exports by name, as an application would.
#include "support/ApiLibrary.h"

#include "support/TestSystem.h"
#include "support/TraceCapture.h"

namespace krv::test {

// Fills one function pointer per entry of Exports.inc at construction and clears them all on
// unload, the same list being expanded with a different KRV_EXPORT each time.
ApiLibrary::ApiLibrary() { Load(LibraryUnderTestPath()); }
ApiLibrary::ApiLibrary(const std::string& path) { Load(path); }
ApiLibrary::~ApiLibrary() { Unload(); }

void ApiLibrary::Load(const std::string& path) {
  module_ = LoadLibraryAt(path);
  if (module_ == nullptr) {
    error_ = "cannot load " + path + " (error " + std::to_string(platform::LastError()) + ")";
    return;
  }
  PointLoadedTraceAtCapture();
#define KRV_EXPORT(name)                                                                     \
  name = reinterpret_cast<decltype(name)>(platform::ResolveSymbol(module_, #name));          \
  if (name == nullptr) error_ += std::string(error_.empty() ? "missing export " : ", ") + #name;
#include "support/Exports.inc"
#undef KRV_EXPORT
}

void ApiLibrary::Unload() {
#define KRV_EXPORT(name) name = nullptr;
#include "support/Exports.inc"
#undef KRV_EXPORT
  // The null check lets the destructor follow an explicit Unload without freeing twice.
  if (module_ != nullptr) {
    platform::FreeLibrary(module_);
    module_ = nullptr;
  }
}

} // namespace krv::test
