// Start and stop of the module: what the module's entry routine does when the library is
// attached to a process and detached from it.
#pragma once

#include "platform/platform.h"

namespace krv {

// The library's own module handle, set while attached.
extern platform::ModuleHandle g_hModule;

// Process attach: the registry lock, sockets, the port manager, the resource library and the
// command definitions. Never fails: a missing library shows up later as failing calls.
void ProcessAttach(platform::ModuleHandle module);
// Process detach: every open printer closed and deleted, the spooler watcher stopped, the
// command definitions freed, sockets ended.
void ProcessDetach();
// Process exit: the other threads were ended wherever they were, holding what they held, so
// nothing is waited for, locked or stopped. The printer objects are let go undestroyed (their
// teardown would wait for their threads); the system takes back what the process held.
void ProcessExit();

#ifndef _WIN32
// True in the shared library, which runs its start and stop at load and unload; the library's
// objects linked into a program of their own leave that to the program.
bool ModuleStartsItself();
// The handle of the module that holds this code.
platform::ModuleHandle ThisModuleHandle();
#endif

} // namespace krv
