// What both sides of the platform layer share: the two settings tests make through platform.h
// (SetTickCountOffset, SetLibraryLoadObserver), read here by the side that acts on them.
#pragma once

#include "platform/platform.h"

#include <cstdint>

namespace krv::platform::seams {

// The offset TickCount() adds to the system's count; 0 unless a test set one.
std::uint32_t TickCountOffset();
// Tells the observer a test set, if any, which library is about to be loaded.
void TellLoadObserver(const WChar* pathOrName);

} // namespace krv::platform::seams
