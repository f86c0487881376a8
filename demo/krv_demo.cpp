// Loads KrvStmApi the way an application does and shows what its start did: which outside
// libraries it loaded (the port manager, the resource library, the trace library), what it
// wrote to the trace, and that its stop frees them again.
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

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

void ShowOutsideLibraries(const char* when) {
  std::cout << when << ":\n";
  bool any = false;
  for (const auto& name : LoadedObjects()) {
    if (name.find("KrvStmApi") != std::string::npos || name.find(".dll") != std::string::npos) {
      std::cout << "  " << name << "\n";
      any = true;
    }
  }
  if (!any) std::cout << "  (none)\n";
}

} // namespace

int main() {
  // The folder the library takes as the program-files folder, and where the trace stand-in
  // writes; both may be set from outside.
  ::setenv("ProgramFiles", KRV_DEMO_PROGRAM_FILES, 0);
  ::setenv("TRACEWELL_FILE", KRV_DEMO_TRACE_FILE, 0);
  std::remove(std::getenv("TRACEWELL_FILE"));

  std::cout << "Program-files folder: " << std::getenv("ProgramFiles") << "\n";
  ShowOutsideLibraries("Before loading the library");

  void* library = ::dlopen(KRV_DEMO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::cerr << "cannot load " << KRV_DEMO_LIBRARY << ": " << ::dlerror() << "\n";
    return 1;
  }
  ShowOutsideLibraries("After loading the library (module start)");
  ::dlclose(library);
  ShowOutsideLibraries("After unloading it (module stop)");

  std::cout << "Trace written (" << std::getenv("TRACEWELL_FILE") << "):\n";
  std::ifstream trace(std::getenv("TRACEWELL_FILE"));
  std::string line;
  bool any = false;
  while (std::getline(trace, line)) {
    std::cout << "  " << line << "\n";
    any = true;
  }
  if (!any) std::cout << "  (nothing: the start traces only failing system calls)\n";
  return 0;
}
