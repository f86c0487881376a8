#include "api/HandleRegistry.h"

namespace krv {

int g_LastHandle = 0;

void CloseAllPrinters() {
  // No printer object can be opened yet; the map only has to be left empty.
  g_HandleMap.clear();
}

} // namespace krv
