// What both sides of the platform layer share: the settings tests make through platform.h
// (SetTickCountOffset, SetLibraryLoadObserver, SetThreadStartRefusal,
// SetStoredFolderOpenedHook), read here by the side
// that acts on them.
#pragma once

#include "platform/platform.h"

#include <cstdint>

namespace krv::platform::seams {

// The offset TickCount() adds to the system's count; 0 unless a test set one.
std::uint32_t TickCountOffset();
// The error Thread::Start fails with, 0 unless a test set one.
int ThreadStartRefusal();
// Tells the observer a test set, if any, which library is about to be loaded.
void TellLoadObserver(const WChar* pathOrName);
// Calls the hook a test set, if any, on a stored-image folder just opened and checked.
void TellStoredFolderOpened();

} // namespace krv::platform::seams
