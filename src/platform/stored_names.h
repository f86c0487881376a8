// What both sides of the platform layer share of the names of stored-image files, beside what
// platform.h gives everyone.
#pragma once

#include "platform/platform.h"

namespace krv::platform::names {

// The rules of IsCleanFileName that hold on both targets (Windows asks its shell as well).
bool IsPortableFileName(WStringView name);

} // namespace krv::platform::names
