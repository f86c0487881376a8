// What both sides of the platform layer share: the tick-count offset, the library-load
// observer, the thread-start refusal and the stored-folder hook that tests set. Plain data,
// constant-initialised; the library never sets any of them.
#include "platform/platform_seams.h"

#include <atomic>

namespace krv::platform {
namespace {
std::atomic<std::uint32_t> g_tickOffset{0};
std::atomic<LibraryLoadObserver> g_loadObserver{nullptr};
std::atomic<int> g_threadStartRefusal{0};
std::atomic<StoredFolderHook> g_storedFolderHook{nullptr};
} // namespace

void SetThreadStartRefusal(int error) { g_threadStartRefusal.store(error); }

void SetTickCountOffset(std::uint32_t offset) { g_tickOffset.store(offset, std::memory_order_relaxed); }
void SetLibraryLoadObserver(LibraryLoadObserver observer) { g_loadObserver.store(observer); }
void SetStoredFolderOpenedHook(StoredFolderHook hook) { g_storedFolderHook.store(hook); }

namespace seams {

std::uint32_t TickCountOffset() { return g_tickOffset.load(std::memory_order_relaxed); }

int ThreadStartRefusal() { return g_threadStartRefusal.load(); }

void TellLoadObserver(const WChar* pathOrName) {
  const LibraryLoadObserver observer = g_loadObserver.load();
  if (observer != nullptr && pathOrName != nullptr) observer(pathOrName);
}

void TellStoredFolderOpened() {
  if (const StoredFolderHook hook = g_storedFolderHook.load(); hook != nullptr) hook();
}

} // namespace seams
} // namespace krv::platform
