// What both sides of the platform layer share: the tick-count offset and the library-load
// observer that tests set. Plain data, constant-initialised; the library never sets either.
#include "platform/platform_seams.h"

#include <atomic>

namespace krv::platform {
namespace {
std::atomic<std::uint32_t> g_tickOffset{0};
std::atomic<LibraryLoadObserver> g_loadObserver{nullptr};
} // namespace

void SetTickCountOffset(std::uint32_t offset) { g_tickOffset.store(offset, std::memory_order_relaxed); }
void SetLibraryLoadObserver(LibraryLoadObserver observer) { g_loadObserver.store(observer); }

namespace seams {

std::uint32_t TickCountOffset() { return g_tickOffset.load(std::memory_order_relaxed); }

void TellLoadObserver(const WChar* pathOrName) {
  const LibraryLoadObserver observer = g_loadObserver.load();
  if (observer != nullptr && pathOrName != nullptr) observer(pathOrName);
}

} // namespace seams
} // namespace krv::platform
