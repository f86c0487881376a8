// The module's entry routine. On Windows the loader calls DllMain after the process-wide
// objects are constructed and before they are destroyed; on Linux the shared library runs the
// same start and stop from the last of its process-wide objects (module_globals.cpp).
#include "api/Module.h"

#ifdef _WIN32
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  switch (reason) {
  case DLL_PROCESS_ATTACH:
    ::DisableThreadLibraryCalls(module);
    krv::ProcessAttach(module);
    break;
  case DLL_PROCESS_DETACH:
    // A detach with `reserved` set comes at the process's exit, after every other thread was
    // ended wherever it was; one without it is an unload (FreeLibrary), which stops in order.
    if (reserved != nullptr) {
      krv::ProcessExit();
    } else {
      krv::ProcessDetach();
    }
    break;
  default:
    break;
  }
  return TRUE;
}
#else
namespace krv {
bool ModuleStartsItself() { return true; }
} // namespace krv
#endif
