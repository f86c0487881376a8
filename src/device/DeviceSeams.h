// Test seams of the device agent: points where a test runs code of its own to reach a window
// that timing alone does not open. The library never sets any of them.
#pragma once

namespace krv::seams {

// Called by a direct exchange that waited for a reply, once the wait is over and the caller's
// read length is written, before the reply's registrations go. Null (the start value): nothing
// is called.
using DirectIoWaitEnded = void (*)(void* context);
void SetDirectIoWaitEnded(DirectIoWaitEnded observer, void* context);

} // namespace krv::seams
