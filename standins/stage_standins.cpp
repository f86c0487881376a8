// Windows: copies the stand-ins that the build staged in its programfiles/ folder (beside the
// bin/ folder of this program) into the program-files folder the library looks up, keeping
// their sub-paths, and prints where they went. Run once in each new Wine prefix before the tests.
#include "platform/platform.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

std::string Text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

} // namespace

int main() {
  namespace fs = std::filesystem;
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  const fs::path source = fs::path(self).parent_path().parent_path() / "programfiles";

  krv::WChar folder[krv::kMaxPath];
  if (!krv::platform::ProgramFilesFolder(folder)) {
    std::fprintf(stderr, "stage_standins: the system names no program-files folder\n");
    return 1;
  }
  const fs::path target(folder);
  std::error_code error;
  fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
  if (error) {
    std::fprintf(stderr, "stage_standins: copying %s to %s failed: %s\n", Text(source).c_str(), Text(target).c_str(),
                 error.message().c_str());
    return 1;
  }
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    if (entry.is_regular_file()) std::printf("staged %s\n", Text(target / fs::relative(entry.path(), source)).c_str());
  }
  return 0;
}
