// The trace stand-in's own entry point for tests, which no real trace library has: it names the
// file the records go to, so that a test never has to change the environment while threads run.
#pragma once

// Makes the UTF-8 path the file every record goes to from now on; null or "" gives the choice
// back to TRACEWELL_FILE as the stand-in found it when it was loaded. Answers 0.
#define TRACEWELL_SET_FILE "TwSim_SetFile"
using TracewellSetFileProc = int (*)(const char* path);
